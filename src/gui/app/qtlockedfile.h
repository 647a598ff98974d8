#pragma once

#include <QFile>

namespace SharedTools {

/**
 * A file with an advisory fcntl record lock over its whole length. Unlocking
 * keeps the file: deleting it would let a second process lock a new file of
 * the same name while the first still holds the old one.
 */
class QtLockedFile : public QFile
{
public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    QtLockedFile() = default;
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const { return _lockMode != NoLock; }
    LockMode lockMode() const { return _lockMode; }

private:
    LockMode _lockMode = NoLock;
};

} // namespace SharedTools
