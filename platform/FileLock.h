#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One holder at a time for a file, across processes: a lock file beside it
// (the file's name plus ".lock") names the holding process. A lock left by a
// process that has ended is taken over. Dropping the lock removes it.
class FileLock {
public:
    // Never waits. None when another holds the file: `holderPid` then names
    // it, or is 0 when the lock file could not be read or made.
    static std::unique_ptr<FileLock> TryTake(const QString& lockedFile, qint64& holderPid);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(std::unique_ptr<QLockFile> file);
    std::unique_ptr<QLockFile> mFile;
};
