#include "FileFacts.h"

#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QDateTime FromTimestamp(const struct statx_timestamp& stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000, Qt::UTC);
}

// One statx per entry gives kind, length, both dates and the mode; a dangling
// link falls back to the link's own facts.
FileFacts ReadFacts(const QString& path, const QString& name)
{
    FileFacts facts;
    facts.Name = name;
    const QByteArray native = QFile::encodeName(path);
    struct statx status {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, kWanted, &status) != 0 &&
        ::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kWanted, &status) != 0)
        return facts;
    facts.Exists = true;
    facts.IsFolder = S_ISDIR(status.stx_mode);
    facts.IsReadable = ::access(native.constData(), R_OK) == 0;
    facts.Length = facts.IsFolder ? 0 : status.stx_size;
    facts.Modified = FromTimestamp(status.stx_mtime);
    facts.Created = (status.stx_mask & STATX_BTIME) ? FromTimestamp(status.stx_btime) : facts.Modified;
    facts.Permissions = int(status.stx_mode & 07777);
    return facts;
}

} // namespace

FileFacts FactsOf(const FileItem& item) { return ReadFacts(item.AbsolutePath(), item.Name()); }

QList<FileFacts> FolderEntries(const FileItem& folder)
{
    QList<FileFacts> entries;
    QDirIterator iterator(folder.AbsolutePath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        entries.append(ReadFacts(path, iterator.fileName()));
    }
    return entries;
}
