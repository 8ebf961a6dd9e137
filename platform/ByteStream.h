#pragma once

#include "platform/FileItem.h"

#include <QFile>
#include <memory>

// A binary file stream. Opening or creating failures throw IOError; creating
// never replaces anything that already exists under the name.
class ByteStream {
public:
    static std::unique_ptr<ByteStream> OpenForReading(const FileItem& item);
    static std::unique_ptr<ByteStream> OpenForReadingAndWriting(const FileItem& item);
    static std::unique_ptr<ByteStream> Create(const FileItem& item);

    quint64 Length() const;
    void SetPosition(quint64 position);
    // At most count bytes from the current position; fewer at the end. Throws IOError on a read failure.
    QByteArray Read(qint64 count);
    // Throws IOError unless every byte was written.
    void Write(const QByteArray& bytes);
    void Close();
    bool IsOpen() const { return mFile.isOpen(); }
    // The local path it was opened by (empty for one opened by descriptor).
    QString Path() const { return mFile.fileName(); }

private:
    ByteStream(const FileItem& item, QIODevice::OpenMode mode);
    // Takes over an open descriptor.
    ByteStream(int descriptor, QIODevice::OpenMode mode);
    QFile mFile;
};
