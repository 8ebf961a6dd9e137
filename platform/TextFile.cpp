#include "platform/TextFile.h"

#include "platform/IOError.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

TextFileReader::TextFileReader(const FileItem& item) : mFile(item.AbsolutePath())
{
    // Opening a FIFO would hold the event loop until something writes to it:
    // files only, as for the TLS certificate.
    if (!QFileInfo(mFile).isFile())
        throw IOError(QStringLiteral("Not a regular file"));
    if (!mFile.open(QIODevice::ReadOnly))
        throw IOError(mFile.errorString());
}

bool TextFileReader::AtEnd() const { return mFile.atEnd(); }

QByteArray TextFileReader::ReadLineBytes()
{
    QByteArray line = mFile.readLine();
    if (line.isEmpty() && mFile.error() != QFileDevice::NoError)
        throw IOError(mFile.errorString());
    return line;
}

std::optional<QString> TextFileReader::ReadLine()
{
    QByteArray line = ReadLineBytes();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(line);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void TextFileReader::Close() { mFile.close(); }

AtomicTextFileWriter::AtomicTextFileWriter(const FileItem& item, Readers readers) : mFile(item.AbsolutePath())
{
    // Unbuffered, so that a write that fails says why (see WriteLine).
    if (!mFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw IOError(mFile.errorString());
    // The temporary file is renamed over the old one: its mode is the file's.
    if (readers == Readers::OwnerOnly && !mFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw IOError(mFile.errorString());
    // Only an administrator may give a file away; anyone else keeps theirs.
    struct stat old {};
    if (::stat(QFile::encodeName(item.AbsolutePath()).constData(), &old) == 0) {
        [[maybe_unused]] const int ignored = ::fchown(mFile.handle(), old.st_uid, old.st_gid);
    }
}

void AtomicTextFileWriter::WriteLine(const QString& line)
{
    Write(line.toUtf8() + '\n');
}

void AtomicTextFileWriter::Write(const QByteArray& bytes)
{
    // A short write (the disk filled up) comes without a reason; the write
    // of the rest then fails with the system's.
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 now = mFile.write(bytes.constData() + written, bytes.size() - written);
        if (now <= 0)
            throw IOError(mFile.errorString());
        written += now;
    }
}

void AtomicTextFileWriter::Commit()
{
    // QSaveFile::commit() ignores a failure of its final flush and renames the
    // truncated file over the old one: flush first and give up on failure.
    if (!mFile.flush())
        throw IOError(mFile.errorString());
    if (!mFile.commit())
        throw IOError(mFile.errorString());
}
