#include "platform/FileLock.h"

#include <QLockFile>

FileLock::FileLock(std::unique_ptr<QLockFile> file) : mFile(std::move(file)) {}

FileLock::~FileLock() = default;

std::unique_ptr<FileLock> FileLock::TryTake(const QString& lockedFile, qint64& holderPid)
{
    holderPid = 0;
    auto file = std::make_unique<QLockFile>(lockedFile + QStringLiteral(".lock"));
    // Only a holder that has ended frees the file: one that has run for
    // weeks still holds it.
    file->setStaleLockTime(0);
    if (file->tryLock(0))
        return std::unique_ptr<FileLock>(new FileLock(std::move(file)));
    QString host;
    QString application;
    if (file->error() == QLockFile::LockFailedError)
        file->getLockInfo(&holderPid, &host, &application);
    return nullptr;
}
