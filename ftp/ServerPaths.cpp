// Paths and the root jail: virtual paths map to items inside the session's
// root, and ".." never climbs above it.
#include "ftp/Server.h"

#include "ftp/VirtualPath.h"

namespace FTP {

const FileItem& Server::RootDirectory() const
{
    if (!mGrant)
        throw std::logic_error("no root before logon");
    return mGrant->Root;
}

// The working folder's place below the root, as ".." and relative paths
// take it; outside the root, where only a link the operator allows leads,
// the path the client took there.
QString Server::WorkingDirectory()
{
    if (!mWorkingDirectory)
        return QStringLiteral("/");
    if (const std::optional<QString> below = Jail().BelowRoot(mWorkingDirectory->AbsolutePath()))
        return u'/' + *below;
    return mWorkingPath;
}

// The root's own links are resolved once for as long as the root and the
// links rule stay the same: that costs a query per folder on the root's path,
// and every command that names a path asks. A root that is a link pointed
// elsewhere meanwhile keeps the jail it had: its new target stays outside.
RootJail Server::Jail()
{
    const FileItem root = RootDirectory();
    if (!mJail || !mJail->Guards(root.AbsolutePath(), mPolicy.AllowLinksOutsideRoot)) {
        const std::optional<FileItem> resolved = root.Resolved();
        mJail = RootJail(root.AbsolutePath(), resolved ? resolved->AbsolutePath() : QString(), mPolicy.AllowLinksOutsideRoot);
    }
    return *mJail;
}

std::optional<FileItem> Server::FindFile(const QString& path, bool allowMissing)
{
    return Resolve(path, allowMissing, LastName::Followed);
}

std::optional<FileItem> Server::FindEntry(const QString& path)
{
    return Resolve(path, false, LastName::Itself);
}

std::optional<FileItem> Server::Resolve(const QString& path, bool allowMissing, LastName last)
{
    // Relative paths start at the working folder exactly as it is named: a
    // folder whose name begins or ends with spaces is another folder than the
    // one without them.
    FileItem current = path.startsWith(u'/') ? RootDirectory() : mWorkingDirectory.value_or(RootDirectory());
    // Names are taken literally: FTP paths are not URLs, and no client escapes them.
    const QStringList names = path.split(u'/');
    // "link/." names the link as much as "link" does.
    const qsizetype lastNamed = [&] {
        for (qsizetype i = names.size() - 1; i >= 0; --i) {
            if (!names[i].isEmpty() && names[i] != QStringLiteral(".") && names[i] != QStringLiteral(".."))
                return i;
        }
        return qsizetype(-1);
    }();
    std::optional<RootJail> jail;
    const auto jailOnce = [&]() -> const RootJail& {
        if (!jail)
            jail = Jail();
        return *jail;
    };
    for (qsizetype index = 0; index < names.size(); ++index) {
        // A name is taken exactly: " .. " or " " is a name like any other.
        const QString& name = names[index];
        if (name.isEmpty() || name == QStringLiteral("."))
            continue;
        if (name == QStringLiteral("..")) {
            const std::optional<FileItem> parent = current.Parent();
            if (!parent || !jailOnce().Contains(parent->AbsolutePath()))
                return std::nullopt;
            current = *parent;
        } else {
            // SECURITY: a CR or LF in a name would end up inside reply lines
            // (PWD, STAT, MLST) and forge replies of the client's choosing.
            if (name.contains(QChar(0)) || name.contains(u'\r') || name.contains(u'\n'))
                return std::nullopt;
            // SECURITY: removing, renaming or changing the mode of a link acts
            // on the link; following it would reach a file outside the root.
            const bool itself = last == LastName::Itself && index == lastNamed;
            const FileItem entry = current.Entry(name);
            // One status query tells a name that is not a link all there is
            // to know; a link costs more, and is rare.
            const FileItem::Kind kind = entry.KindOfEntry();
            bool present = kind != FileItem::Kind::Missing;
            if (!itself && kind == FileItem::Kind::Link) {
                // SECURITY: a link followed at any depth, to a folder or through a
                // chain of links, must not lead out of the root; the check is made
                // on the path the file system resolves, compared name by name.
                const std::optional<FileItem> target = entry.Resolved();
                if (!jailOnce().Admits(target ? std::optional<QString>(target->AbsolutePath()) : std::nullopt))
                    throw LeavesRoot();
                current = current.Child(name);
                present = current.Exists();
            } else {
                current = entry;
            }
            if (!allowMissing && !present)
                return std::nullopt;
        }
    }
    return current;
}

// Outside the root, where only a link the operator allows leads, the item
// is named by its name alone: the machine's paths are not the client's business.
QString Server::FindPath(const FileItem& item)
{
    return Jail().BelowRoot(item.AbsolutePath()).value_or(item.Name());
}

void Server::DoVerb_CWD(const QString&, const QString& argument)
{
    const std::optional<FileItem> item = FindFile(argument, false);
    const QString path = JoinVirtual(WorkingDirectory(), argument);
    if (!item || path.size() > Limits::kMaximumWorkingPath) {
        DoResponse(553, Text::NameNotRecognized);
    } else if (item->IsFolder()) {
        mWorkingPath = path;
        mWorkingDirectory = *item;
        DoResponse(250);
    } else {
        DoResponse(553, Text::NotADirectory);
    }
}

void Server::DoVerb_CDUP(const QString&, const QString&)
{
    const FileItem working = mWorkingDirectory.value_or(RootDirectory());
    const std::optional<FileItem> parent = working.Parent();
    if (!parent || !IsInsideRoot(*parent)) {
        DoResponse(550);
        return;
    }
    mWorkingDirectory = *parent;
    DoResponse(250);
}

void Server::DoVerb_PWD(const QString&, const QString&)
{
    DoResponse(257, QuotedPath(WorkingDirectory()));
}

} // namespace FTP
