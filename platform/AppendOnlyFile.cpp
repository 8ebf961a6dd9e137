/*
 * Appends bytes to a regular file through one descriptor and tells when the path has come to name
 * another file. Open records the device and inode it opened, and WasMoved compares them with what
 * the path names now. Reopen closes before it opens, so if Open throws, mDescriptor stays -1 and
 * Append throws until a later Reopen succeeds.
 */
#include "platform/AppendOnlyFile.h"

#include "platform/IOError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

IOError SystemError() { return IOError(QString::fromLocal8Bit(std::strerror(errno))); }

} // namespace

AppendOnlyFile::AppendOnlyFile(const QString& path) : mPath(path) { Open(); }

AppendOnlyFile::~AppendOnlyFile() { CloseDescriptor(); }

void AppendOnlyFile::Open()
{
    // O_NONBLOCK: a FIFO put at the path must not stall the caller until a
    // reader comes; anything but a regular file is refused below.
    const int descriptor =
        ::open(QFile::encodeName(mPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0640);
    if (descriptor < 0)
        throw SystemError();
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        const IOError error = S_ISREG(facts.st_mode) ? SystemError() : IOError(QStringLiteral("Not a regular file"));
        ::close(descriptor);
        throw error;
    }
    mDescriptor = descriptor;
    mDevice = facts.st_dev;
    mInode = facts.st_ino;
}

void AppendOnlyFile::CloseDescriptor()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = -1;
}

void AppendOnlyFile::Append(const QByteArray& bytes)
{
    if (mDescriptor < 0)
        throw IOError(QStringLiteral("Not open"));
    qsizetype written = 0;
    // A write may take only part: if 60 of 100 bytes go, the next round offers the 40 from offset
    // 60.
    while (written < bytes.size()) {
        const ssize_t result = ::write(mDescriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            throw SystemError();
        written += result;
    }
}

void AppendOnlyFile::Reopen()
{
    CloseDescriptor();
    Open();
}

bool AppendOnlyFile::WasMoved() const
{
    struct stat facts {};
    // Any stat failure counts as moved, not only a missing path.
    if (::stat(QFile::encodeName(mPath).constData(), &facts) != 0)
        return true;
    // Inode numbers are unique only within a device, so both must match.
    return facts.st_dev != mDevice || facts.st_ino != mInode;
}
