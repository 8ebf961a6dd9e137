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

    // The child of that name. A symbolic link is followed: the item then
    // stands for the link's target.
    FileItem Child(const QString& name) const;
    // The child of that name itself: a symbolic link stays the link.
    FileItem Entry(const QString& name) const;
    std::optional<FileItem> Parent() const;
    // Where the path leads once every link on it is followed, also a last link
    // whose target does not exist yet (what creating a file through it would
    // make); none when a loop or a missing folder stops the walk.
    std::optional<FileItem> Resolved() const;

    QString Name() const;
    QString AbsolutePath() const { return mPath; }

    bool Exists() const;
    bool IsFolder() const;
    bool IsSymbolicLink() const;
    // What the name itself is, a link not followed, from one status query.
    enum class Kind { Missing, Link, Folder, Other };
    Kind KindOfEntry() const;
    quint64 Length() const;
    QDateTime ModificationDate() const; // UTC
    // Whether a folder holds at least one entry (hidden ones count); false for
    // a file. Stops at the first entry, however large the folder.
    bool HasEntries() const;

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
