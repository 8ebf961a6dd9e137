#pragma once

#include "platform/FileItem.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <optional>

// Reads a UTF-8 text file line by line. A line ends at LF; a CR before the LF
// is not part of the line. Failures throw IOError, as does anything but a
// regular file (a FIFO would keep the reader waiting for a writer).
class TextFileReader {
public:
    explicit TextFileReader(const FileItem& item);
    bool AtEnd() const;
    // The next line; none when its bytes are not UTF-8 (it is skipped).
    std::optional<QString> ReadLine();
    // The next line's bytes as they are, its line end included.
    QByteArray ReadLineBytes();
    void Close();

private:
    QFile mFile;
};

// Writes a UTF-8 text file that replaces the old one only when Commit succeeds:
// the lines go to a temporary file beside it, which is then renamed over it.
// Failures throw IOError and leave the old file as it was.
class AtomicTextFileWriter {
public:
    enum class Readers { AsBefore, OwnerOnly };
    // OwnerOnly: the new file can be read and written by its owner alone,
    // from its first byte on. A file replaced keeps its owner where the
    // process may give it (an administrator editing a service's file).
    explicit AtomicTextFileWriter(const FileItem& item, Readers readers = Readers::AsBefore);
    void WriteLine(const QString& line); // appends the LF
    void Write(const QByteArray& bytes);
    void Commit();

private:
    QSaveFile mFile;
};
