#pragma once

#include <QIODevice>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>

// Random-access devices that misbehave in the ways real storage does.

// Yields `good` bytes, then either fails (-1) or stops yielding (0) although
// its size says there is more.
class BrokenDevice : public QIODevice
{
public:
    enum class Failure { ReadError, Stall };

    BrokenDevice(qint64 good, Failure failure)
        : _good(good)
        , _failure(failure)
    {
    }

    qint64 size() const override { return _good + 1000; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 left = _good - _served;
        if (left <= 0)
            return _failure == Failure::ReadError ? -1 : 0;
        const qint64 n = qMin(left, maxSize);
        std::memset(data, 'x', static_cast<size_t>(n));
        _served += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 _good;
    Failure _failure;
    qint64 _served = 0;
};

// Serves fixed content but holds its first read until released, so a test
// controls when a computation on the thread pool may finish. Tells a flag when
// it is deleted.
class GatedDevice : public QIODevice
{
public:
    GatedDevice(QByteArray content, std::atomic<bool> *gateOpen, std::atomic<bool> *deleted = nullptr)
        : _content(std::move(content))
        , _gateOpen(gateOpen)
        , _deleted(deleted)
    {
    }
    ~GatedDevice() override
    {
        if (_deleted)
            *_deleted = true;
    }

    qint64 size() const override { return _content.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        while (!*_gateOpen)
            QThread::msleep(2);
        const qint64 n = qMin<qint64>(maxSize, _content.size() - _offset);
        if (n <= 0)
            return 0;
        std::memcpy(data, _content.constData() + _offset, static_cast<size_t>(n));
        _offset += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _content;
    std::atomic<bool> *_gateOpen;
    std::atomic<bool> *_deleted;
    qint64 _offset = 0;
};
