#pragma once

#include "platform/FileItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// What a listing shows of one file-system entry, read with one status query.
// Symbolic links are followed; a link whose target is missing describes the
// link itself.
struct FileFacts {
    // Empty for an entry read from a folder without a name filter: most
    // listings show the bytes alone, and decoding every name was a fifth of
    // a large listing's instructions. NameText() decodes it.
    QString Name;
    // The name's bytes as the file system gives them; empty where the facts
    // were not read from a folder.
    QByteArray RawName;
    bool Exists = false;
    bool IsFolder = false;
    bool IsReadable = false;
    quint64 Length = 0;
    QDateTime Modified; // UTC
    QDateTime Created;  // UTC; the modification date where the file system keeps none
    int Permissions = 0; // POSIX mode bits (07777)
    quint64 Links = 1;   // hard links to the entry
    bool IsLink = false; // the entry itself is a symbolic link

    // The name as text, decoded from its bytes where only those were kept.
    QString NameText() const;
};

// The facts of one item; Exists is false when nothing is there.
FileFacts FactsOf(const FileItem& item);

// A folder's entries, hidden ones included, "." and ".." never, in the file
// system's own order, read a batch at a time so that a folder of any size
// costs the memory of one batch. Each entry costs one status query relative
// to the open folder, or none when only the names are wanted.
class FolderReader {
public:
    FolderReader(const FileItem& folder, bool withFacts);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Up to count more entries; none once the folder has been read.
    QList<FileFacts> Next(int count);
    // Entries whose name this refuses are passed over before their status query.
    void SetNameFilter(std::function<bool(const QString&)> admits);

private:
    struct State;
    std::unique_ptr<State> mState;
};
