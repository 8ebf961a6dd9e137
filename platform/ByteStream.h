#pragma once

#include "platform/FileItem.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// A binary file stream. Opening or creating failures throw IOError; creating
// never replaces anything that already exists under the name. Every open
// goes through one call that never waits, not even for the other end of a
// FIFO; only reading for facts (Kinds::Any) takes anything but regular files.
class ByteStream {
public:
    enum class Kinds { RegularFilesOnly, Any };
    static std::unique_ptr<ByteStream> OpenForReading(const FileItem& item, Kinds kinds = Kinds::RegularFilesOnly);
    static std::unique_ptr<ByteStream> OpenForReadingAndWriting(const FileItem& item);
    static std::unique_ptr<ByteStream> Create(const FileItem& item);
    // Opens a regular file for writing at its start, creating it when missing;
    // nothing is cut off until Truncate.
    static std::unique_ptr<ByteStream> OpenForWriting(const FileItem& item);
    // A new hidden file beside the target, with the target's permissions,
    // that takes the target's name at Commit; until then the target stays
    // as it was, and a replacement never committed is removed.
    static std::unique_ptr<ByteStream> CreateReplacement(const FileItem& target);
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // A stream opened for reading only answers the length the file had when
    // it was opened, as its open learnt it; the others ask each time.
    quint64 Length() const;
    void SetPosition(quint64 position);
    // At most count bytes from the current position; fewer at the end. Throws IOError on a read failure.
    QByteArray Read(qint64 count);
    // Throws IOError unless every byte was written.
    void Write(const QByteArray& bytes);
    void Write(const char* bytes, qint64 count);
    quint64 Position() const { return mPosition; }
    // The open file's descriptor, for sending it from the kernel (which
    // leaves Position as it was).
    int Descriptor() const { return mDescriptor; }
    // Cuts the file off at the current position; throws IOError.
    void Truncate();
    void Close();
    // Closes; a replacement then takes its target's name. Throws IOError,
    // and the replacement is gone then.
    void Commit();
    // Closes; a replacement is removed, the target left as it was.
    void Discard();
    bool IsReplacement() const { return mReplaces.has_value(); }
    // The local path the stream stands for: a replacement's target.
    QString Path() const { return mReplaces ? mReplaces->AbsolutePath() : mPath; }

private:
    // Takes over a descriptor opened for the item.
    ByteStream(int descriptor, const FileItem& item, std::optional<quint64> fixedLength = std::nullopt);
    // Removes the replacement's name and closes it.
    void RemoveReplacement();
    int mDescriptor = -1;
    quint64 mPosition = 0;
    std::optional<quint64> mFixedLength;
    QString mPath;
    // The file a replacement takes the name of once it is committed.
    std::optional<FileItem> mReplaces;
};
