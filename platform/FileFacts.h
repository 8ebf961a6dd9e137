#pragma once

#include "platform/FileItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What a listing shows of one file-system entry, read with one status query.
// Symbolic links are followed; a link whose target is missing describes the
// link itself.
struct FileFacts {
    QString Name;
    bool Exists = false;
    bool IsFolder = false;
    bool IsReadable = false;
    quint64 Length = 0;
    QDateTime Modified; // UTC
    QDateTime Created;  // UTC; the modification date where the file system keeps none
    int Permissions = 0; // POSIX mode bits (07777)
    quint64 Links = 1;   // hard links to the entry
};

// The facts of one item; Exists is false when nothing is there.
FileFacts FactsOf(const FileItem& item);

// Every entry of a folder, hidden ones included, "." and ".." never, in the
// file system's own order. The folder is read once, and each entry costs one
// status query relative to it, or none when only the names are wanted.
QList<FileFacts> FolderEntries(const FileItem& folder, bool withFacts = true);
