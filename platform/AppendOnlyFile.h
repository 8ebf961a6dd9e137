#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A log file that lines are appended to, each in one write(2), so that lines
// of a file shared with another writer never interleave. Log rotation moves
// the file away; Reopen then starts a new one at the same path. Failures
// throw IOError.
class AppendOnlyFile {
public:
    // Opens (creating, readable by the owner and group) the file at path.
    explicit AppendOnlyFile(const QString& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    const QString& Path() const { return mPath; }
    void Append(const QByteArray& bytes);
    // Closes the file and opens the one at the path now.
    void Reopen();
    // Whether the path names another file than the one open (it was moved
    // or removed): one stat(2).
    bool WasMoved() const;

private:
    void Open();
    void CloseDescriptor();

    QString mPath;
    int mDescriptor = -1;
    dev_t mDevice = 0;
    ino_t mInode = 0;
};
