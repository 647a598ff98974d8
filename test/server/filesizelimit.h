#pragma once

// Makes this process's writes fail beyond a file size, as on a full disk:
// write(2) stops at the limit and then fails with EFBIG instead of raising
// SIGXFSZ. The previous limit and signal action come back on destruction.

#include <csignal>

#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        _active = getrlimit(RLIMIT_FSIZE, &_previous) == 0;
        if (!_active)
            return;
        _previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _previous;
        lowered.rlim_cur = bytes;
        _active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (_active)
            setrlimit(RLIMIT_FSIZE, &_previous);
        if (_previousSignal != SIG_ERR)
            std::signal(SIGXFSZ, _previousSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return _active; }

private:
    rlimit _previous {};
    void (*_previousSignal)(int) = SIG_ERR;
    bool _active = false;
};
