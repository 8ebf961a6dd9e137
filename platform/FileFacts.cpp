#include "platform/FileFacts.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QDateTime FromTimestamp(const struct statx_timestamp& stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000, Qt::UTC);
}

// Who we are, asked once per listing: readability then follows from each
// entry's mode bits, as the kernel decides it without ACLs, at one status
// query per entry instead of two.
struct Identity {
    uid_t User = ::geteuid();
    gid_t Group = ::getegid();
    QList<gid_t> Groups = [] {
        QList<gid_t> groups(NGROUPS_MAX);
        groups.resize(qMax(0, ::getgroups(NGROUPS_MAX, groups.data())));
        return groups;
    }();

    bool CanRead(const struct statx& status) const
    {
        if (User == 0)
            return true;
        if (status.stx_uid == User)
            return status.stx_mode & S_IRUSR;
        if (status.stx_gid == Group || Groups.contains(status.stx_gid))
            return status.stx_mode & S_IRGRP;
        return status.stx_mode & S_IROTH;
    }
};

// One statx per entry gives kind, length, both dates and the mode; a dangling
// link falls back to the link's own facts. Entries of a folder are looked up
// relative to the folder's descriptor: one name to resolve, not the whole path.
FileFacts ReadFacts(const Identity& identity, int folder, const char* path, const QString& name)
{
    FileFacts facts;
    facts.Name = name;
    struct statx status {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(folder, path, AT_STATX_SYNC_AS_STAT, kWanted, &status) != 0 &&
        ::statx(folder, path, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kWanted, &status) != 0)
        return facts;
    facts.Exists = true;
    facts.IsFolder = S_ISDIR(status.stx_mode);
    facts.IsReadable = identity.CanRead(status);
    facts.Length = facts.IsFolder ? 0 : status.stx_size;
    facts.Modified = FromTimestamp(status.stx_mtime);
    facts.Created = (status.stx_mask & STATX_BTIME) ? FromTimestamp(status.stx_btime) : facts.Modified;
    facts.Permissions = int(status.stx_mode & 07777);
    facts.Links = status.stx_nlink;
    return facts;
}

// The folder's own record says so on most file systems; others are asked.
bool IsLink(int folder, const struct dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_LNK;
    struct stat status {};
    return ::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// An ASCII name, as most are, decodes as Latin-1 at a fraction of the cost of
// the general decoder, which was a third of a large listing's instructions.
QString NameText(const char* name)
{
    const qsizetype length = qsizetype(std::strlen(name));
    if (std::all_of(name, name + length, [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(name, length);
    return QFile::decodeName(name);
}

} // namespace

QString FileFacts::NameText() const
{
    return Name.isEmpty() && !RawName.isEmpty() ? ::NameText(RawName.constData()) : Name;
}

FileFacts FactsOf(const FileItem& item)
{
    return ReadFacts(Identity(), AT_FDCWD, QFile::encodeName(item.AbsolutePath()).constData(), item.Name());
}

struct FolderReader::State {
    DIR* Directory = nullptr;
    bool WithFacts = true;
    Identity Who;
    std::function<bool(const QString&)> Admits;
};

FolderReader::FolderReader(const FileItem& folder, bool withFacts) : mState(std::make_unique<State>())
{
    mState->Directory = ::opendir(QFile::encodeName(folder.AbsolutePath()).constData());
    mState->WithFacts = withFacts;
}

void FolderReader::SetNameFilter(std::function<bool(const QString&)> admits) { mState->Admits = std::move(admits); }

FolderReader::~FolderReader()
{
    if (mState->Directory)
        ::closedir(mState->Directory);
}

// readdir hands out the names in the file system's order; the facts come
// from the open folder, so the path is never walked again.
QList<FileFacts> FolderReader::Next(int count)
{
    QList<FileFacts> entries;
    if (!mState->Directory)
        return entries;
    entries.reserve(count);
    const int descriptor = ::dirfd(mState->Directory);
    while (entries.size() < count) {
        const struct dirent* entry = ::readdir(mState->Directory);
        if (!entry) {
            ::closedir(mState->Directory);
            mState->Directory = nullptr;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Only a filter needs the name as text before it is shown.
        const QString decoded = mState->Admits ? NameText(name) : QString();
        if (mState->Admits && !mState->Admits(decoded))
            continue;
        FileFacts facts;
        if (mState->WithFacts) {
            facts = ReadFacts(mState->Who, descriptor, name, decoded);
        } else {
            facts.Name = decoded;
            facts.Exists = true;
        }
        facts.RawName = QByteArray(name);
        facts.IsLink = IsLink(descriptor, *entry);
        entries.append(std::move(facts));
    }
    return entries;
}
