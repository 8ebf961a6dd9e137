#pragma once

#include "platform/FileItem.h"

#include <QFile>
#include <memory>

// A binary file stream. Opening or creating failures throw IOError; creating
// never replaces anything that already exists under the name.
class ByteStream {
public:
    enum class Kinds { RegularFilesOnly, Any };
    // Never waits, not even for the writer of a FIFO; transfers take regular files only.
    static std::unique_ptr<ByteStream> OpenForReading(const FileItem& item, Kinds kinds = Kinds::RegularFilesOnly);
    static std::unique_ptr<ByteStream> OpenForReadingAndWriting(const FileItem& item);
    static std::unique_ptr<ByteStream> Create(const FileItem& item);
    // Opens a regular file for writing at its start, creating it when missing;
    // nothing is cut off until Truncate. Never waits: a FIFO is refused at once.
    static std::unique_ptr<ByteStream> OpenForWriting(const FileItem& item);

    quint64 Length() const;
    void SetPosition(quint64 position);
    // At most count bytes from the current position; fewer at the end. Throws IOError on a read failure.
    QByteArray Read(qint64 count);
    // Throws IOError unless every byte was written.
    void Write(const QByteArray& bytes);
    void Write(const char* bytes, qint64 count);
    quint64 Position() const { return quint64(mFile.pos()); }
    // The open file's descriptor, for sending it from the kernel.
    int Descriptor() const { return mFile.handle(); }
    // Cuts the file off at the current position; throws IOError.
    void Truncate();
    void Close();
    // The local path it was opened by.
    QString Path() const { return mPath; }

private:
    ByteStream(const FileItem& item, QIODevice::OpenMode mode);
    // Takes over a descriptor opened for the item.
    ByteStream(int descriptor, QIODevice::OpenMode mode, const FileItem& item);
    QFile mFile;
    QString mPath;
};
