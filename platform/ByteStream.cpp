#include "platform/ByteStream.h"

#include "platform/IOError.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Enough of a target's name for its replacement's name to show whose it is.
constexpr qsizetype kReplacementNameKept = 48;

// SECURITY: every open a client can cause comes here. Opened without waiting:
// opening a FIFO would wait for its other end, and reading or writing one
// would block the thread that moves the bytes (the event loop itself for an
// encrypted transfer). Kept only when it is of the kinds asked for.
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
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_RDWR, Kinds::RegularFilesOnly), QIODevice::ReadWrite, item));
}

std::unique_ptr<ByteStream> ByteStream::Create(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_WRONLY | O_CREAT | O_EXCL, Kinds::RegularFilesOnly), QIODevice::WriteOnly, item));
}

std::unique_ptr<ByteStream> ByteStream::CreateReplacement(const FileItem& target)
{
    const std::optional<FileItem> folder = target.Parent();
    if (!folder)
        throw IOError(QStringLiteral("No folder to write in"));
    // Hidden, and unlike any name a client would choose; the target's name
    // is shortened so that the whole stays within a name's length limit.
    const QString name = QStringLiteral(".%1.tavrin-upload-%2")
                             .arg(target.Name().left(kReplacementNameKept))
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    auto stream = Create(folder->Entry(name));
    stream->mReplaces = target;
    struct stat facts {};
    if (::stat(QFile::encodeName(target.AbsolutePath()).constData(), &facts) == 0)
        ::fchmod(stream->Descriptor(), facts.st_mode & 07777);
    return stream;
}

ByteStream::~ByteStream() { Discard(); }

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

void ByteStream::Commit()
{
    Close();
    const std::optional<FileItem> target = std::exchange(mReplaces, std::nullopt);
    if (!target)
        return;
    if (::rename(QFile::encodeName(mPath).constData(), QFile::encodeName(target->AbsolutePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(mPath).constData());
        throw IOError(QString::fromLocal8Bit(std::strerror(error)));
    }
}

void ByteStream::Discard()
{
    Close();
    if (std::exchange(mReplaces, std::nullopt))
        ::unlink(QFile::encodeName(mPath).constData());
}
