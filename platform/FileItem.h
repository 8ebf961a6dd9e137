#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// A value naming one local path, which may or may not exist. Every query asks
// the file system again: nothing is cached.
class FileItem {
public:
    FileItem() = default;
    // The path is made absolute and cleaned ("/" only at the root).
    static FileItem ForPath(const QString& path);
    static FileItem ExecutableFolder();
    static FileItem TemporaryFolder();

    bool IsNull() const { return mPath.isEmpty(); }

    // The child of that name. A symbolic link is followed: the item then
    // stands for the link's target.
    FileItem Child(const QString& name) const;
    // The child of that name itself: a symbolic link stays the link.
    FileItem Entry(const QString& name) const;
    std::optional<FileItem> Parent() const;

    QString Name() const;
    QString AbsolutePath() const { return mPath; }

    bool Exists() const;
    bool IsFolder() const;
    bool IsReadable() const;
    bool IsSymbolicLink() const;
    quint64 Length() const;
    QDateTime ModificationDate() const; // UTC
    QDateTime CreationDate() const;     // UTC; the modification date where the file system keeps none
    int Permissions() const;            // POSIX mode bits (0777 and above)
    // Whether a folder holds at least one entry (hidden ones count); false for
    // a file. Stops at the first entry, however large the folder.
    bool HasEntries() const;
    // Opens the item for reading, closes it again and answers the length of
    // what it opened; throws IOError with the system's message when it cannot
    // be opened. Never waits: a FIFO without a writer answers at once.
    quint64 ReadableLength() const;

    // These throw IOError with the file system's message.
    void SetPermissions(int mode) const;
    void SetModificationDate(const QDateTime& time) const;
    void Remove() const;
    void CreateAsFolder() const;
    void MoveTo(const FileItem& target) const;

    bool operator==(const FileItem& other) const { return mPath == other.mPath; }

private:
    explicit FileItem(QString absolutePath) : mPath(std::move(absolutePath)) {}
    QString mPath;
};
