#include "platform/ByteStream.h"

#include "platform/IOError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ByteStream::ByteStream(const FileItem& item, QIODevice::OpenMode mode) : mFile(item.AbsolutePath()), mPath(item.AbsolutePath())
{
    if (!mFile.open(mode | QIODevice::Unbuffered))
        throw IOError(mFile.errorString());
}

namespace {

// SECURITY: opened without waiting: opening a FIFO would wait for its other end and
// hold the whole event loop. Kept only when it is of the kinds asked for.
int OpenWithoutWaiting(const FileItem& item, int flags, ByteStream::Kinds kinds)
{
    const int descriptor = ::open(QFile::encodeName(item.AbsolutePath()).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw IOError(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || (kinds == ByteStream::Kinds::RegularFilesOnly && !S_ISREG(facts.st_mode))) {
        ::close(descriptor);
        throw IOError(QStringLiteral("Not a regular file"));
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

} // namespace

std::unique_ptr<ByteStream> ByteStream::OpenForReading(const FileItem& item, Kinds kinds)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_RDONLY, kinds), QIODevice::ReadOnly, item));
}

std::unique_ptr<ByteStream> ByteStream::OpenForWriting(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_WRONLY | O_CREAT, Kinds::RegularFilesOnly), QIODevice::WriteOnly, item));
}

ByteStream::ByteStream(int descriptor, QIODevice::OpenMode mode, const FileItem& item) : mPath(item.AbsolutePath())
{
    if (!mFile.open(descriptor, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        throw IOError(mFile.errorString());
    }
}

std::unique_ptr<ByteStream> ByteStream::OpenForReadingAndWriting(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(item, QIODevice::ReadWrite | QIODevice::ExistingOnly));
}

std::unique_ptr<ByteStream> ByteStream::Create(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(item, QIODevice::WriteOnly | QIODevice::NewOnly));
}

quint64 ByteStream::Length() const { return quint64(mFile.size()); }

void ByteStream::SetPosition(quint64 position)
{
    // Devices such as /dev/full cannot seek; staying where they are is no move.
    if (mFile.pos() == qint64(position))
        return;
    if (!mFile.seek(qint64(position)))
        throw IOError(mFile.errorString());
}

QByteArray ByteStream::Read(qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    const qint64 got = mFile.read(bytes.data(), count);
    if (got < 0)
        throw IOError(mFile.errorString());
    bytes.truncate(got);
    return bytes;
}

void ByteStream::Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }

void ByteStream::Write(const char* bytes, qint64 count)
{
    if (mFile.write(bytes, count) != count)
        throw IOError(mFile.errorString());
}

void ByteStream::Truncate()
{
    if (!mFile.resize(mFile.pos()))
        throw IOError(mFile.errorString());
}

void ByteStream::Close()
{
    mFile.close();
}
