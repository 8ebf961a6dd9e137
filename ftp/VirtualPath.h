#pragma once

#include <QString>

#include <optional>

namespace FTP {

// Whether path is the folder root or lies below it, comparing whole path
// components with letter case counting: /srv/ftpx and /srv/FTP are not in /srv/ftp.
bool IsWithinRoot(const QString& path, const QString& root);

// What a session may reach: its root folder, named by the path it was given
// or by that path with the root's own links resolved, and, when the operator
// lets them, whatever links inside it lead to.
class RootJail {
public:
    RootJail(QString root, QString resolvedRoot, bool linksMayLeave)
        : mRoot(std::move(root)), mResolvedRoot(std::move(resolvedRoot)), mLinksMayLeave(linksMayLeave)
    {
    }

    // The path below the root without a leading "/" ("" for the root itself);
    // none for a path outside it.
    std::optional<QString> BelowRoot(const QString& path) const;
    bool Contains(const QString& path) const { return BelowRoot(path).has_value(); }
    // Whether a link may be followed to where it leads (none: nowhere the
    // file system can name, a loop or a missing folder).
    bool Admits(const std::optional<QString>& linkTarget) const
    {
        return mLinksMayLeave || (linkTarget && Contains(*linkTarget));
    }
    bool LinksMayLeave() const { return mLinksMayLeave; }
    // Whether this is the jail of that root under that links rule.
    bool Guards(const QString& root, bool linksMayLeave) const
    {
        return mRoot == root && mLinksMayLeave == linksMayLeave;
    }

private:
    QString mRoot;
    QString mResolvedRoot;
    bool mLinksMayLeave;
};

// The virtual path that path names from the virtual folder base ("/..."),
// read as path resolution reads it: empty names and "." change nothing, ".."
// (spaces around it ignored) takes the parent and never climbs above "/".
QString JoinVirtual(const QString& base, const QString& path);

// A path as a 257 reply shows it (RFC 959): between double quotes, each
// quote inside it doubled.
QString QuotedPath(const QString& path);

} // namespace FTP
