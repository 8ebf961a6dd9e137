#include "platform/ByteStream.h"

#include "platform/IOError.h"
#include "platform/LastClose.h"

#include <QFile>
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

QString SystemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct Opened {
    int Descriptor;
    quint64 Length;
};

// SECURITY: every open a client can cause comes here. Opened without waiting:
// opening a FIFO would wait for its other end, and reading or writing one
// would block the thread that moves the bytes (the event loop itself for an
// encrypted transfer). Kept only when it is of the kinds asked for.
Opened OpenWithoutWaiting(const FileItem& item, int flags, ByteStream::Kinds kinds)
{
    const int descriptor = ::open(QFile::encodeName(item.AbsolutePath()).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw IOError(SystemMessage(errno));
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || (kinds == ByteStream::Kinds::RegularFilesOnly && !S_ISREG(facts.st_mode))) {
        ::close(descriptor);
        throw IOError(QStringLiteral("Not a regular file"));
    }
    // Only O_NONBLOCK among the flags that can change was set.
    ::fcntl(descriptor, F_SETFL, 0);
    return {descriptor, quint64(facts.st_size)};
}

} // namespace

// SECURITY: a download's path was resolved inside the root a moment ago, its
// last name then no link; one put in its place since is not followed.
std::unique_ptr<ByteStream> ByteStream::OpenForReading(const FileItem& item, Kinds kinds)
{
    const Opened opened = OpenWithoutWaiting(item, O_RDONLY | O_NOFOLLOW, kinds);
    return std::unique_ptr<ByteStream>(new ByteStream(opened.Descriptor, item, opened.Length));
}

std::unique_ptr<ByteStream> ByteStream::OpenForWriting(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_WRONLY | O_CREAT, Kinds::RegularFilesOnly).Descriptor, item));
}

ByteStream::ByteStream(int descriptor, const FileItem& item, std::optional<quint64> fixedLength)
    : mDescriptor(descriptor), mFixedLength(fixedLength), mPath(item.AbsolutePath())
{
}

std::unique_ptr<ByteStream> ByteStream::OpenForReadingAndWriting(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_RDWR, Kinds::RegularFilesOnly).Descriptor, item));
}

std::unique_ptr<ByteStream> ByteStream::Create(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(OpenWithoutWaiting(item, O_WRONLY | O_CREAT | O_EXCL, Kinds::RegularFilesOnly).Descriptor, item));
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

quint64 ByteStream::Length() const
{
    if (mFixedLength)
        return *mFixedLength;
    struct stat facts {};
    return ::fstat(mDescriptor, &facts) == 0 ? quint64(facts.st_size) : 0;
}

void ByteStream::SetPosition(quint64 position)
{
    // Devices such as /dev/full cannot seek; staying where they are is no move.
    if (mPosition == position)
        return;
    if (::lseek(mDescriptor, off_t(position), SEEK_SET) < 0)
        throw IOError(SystemMessage(errno));
    mPosition = position;
}

QByteArray ByteStream::Read(qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(mDescriptor, bytes.data(), size_t(count));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw IOError(SystemMessage(errno));
    mPosition += quint64(got);
    bytes.truncate(got);
    return bytes;
}

void ByteStream::Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }

void ByteStream::Write(const char* bytes, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(mDescriptor, bytes, size_t(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw IOError(SystemMessage(written < 0 ? errno : ENOSPC));
        bytes += written;
        count -= written;
        mPosition += quint64(written);
    }
}

void ByteStream::Truncate()
{
    // A file that already ends here is left alone: ext4 marks a file cut
    // down, even to the length it has, and its last close then writes all
    // that was written since out to the disk before it returns (a new
    // 1 GiB upload took a fifth of a second to close).
    if (Length() == mPosition)
        return;
    if (::ftruncate(mDescriptor, off_t(mPosition)) != 0)
        throw IOError(SystemMessage(errno));
}

void ByteStream::Close()
{
    if (mDescriptor >= 0)
        ::close(std::exchange(mDescriptor, -1));
}

// The file a replacement takes the place of, and a replacement that fails,
// lose their last name here; their last close is the closing thread's.
void ByteStream::Commit()
{
    const std::optional<FileItem> target = std::exchange(mReplaces, std::nullopt);
    if (!target)
        return Close();
    const QByteArray replacement = QFile::encodeName(mPath);
    const QByteArray targetPath = QFile::encodeName(target->AbsolutePath());
    const int error =
        LastClose::HeldAcross(targetPath, [&] { return ::rename(replacement.constData(), targetPath.constData()); });
    if (error == 0)
        return Close();
    RemoveReplacement();
    throw IOError(SystemMessage(error));
}

void ByteStream::Discard()
{
    if (!std::exchange(mReplaces, std::nullopt))
        return Close();
    RemoveReplacement();
}

void ByteStream::RemoveReplacement()
{
    ::unlink(QFile::encodeName(mPath).constData());
    LastClose::Release(std::exchange(mDescriptor, -1));
}
