#include "ByteStream.h"

#include "IOError.h"

ByteStream::ByteStream(const FileItem& item, QIODevice::OpenMode mode) : mFile(item.AbsolutePath())
{
    if (!mFile.open(mode | QIODevice::Unbuffered))
        throw IOError(mFile.errorString());
}

std::unique_ptr<ByteStream> ByteStream::OpenForReading(const FileItem& item)
{
    return std::unique_ptr<ByteStream>(new ByteStream(item, QIODevice::ReadOnly | QIODevice::ExistingOnly));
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

void ByteStream::Write(const QByteArray& bytes)
{
    if (mFile.write(bytes) != bytes.size())
        throw IOError(mFile.errorString());
}

void ByteStream::Close()
{
    mFile.close();
}
