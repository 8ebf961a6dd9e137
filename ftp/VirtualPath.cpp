/*
 * Works on path text alone, without asking the file system: containment in a root, the part below
 * it, joining and quoting.
 */
#include "ftp/VirtualPath.h"

#include <QStringList>

namespace FTP {

bool IsWithinRoot(const QString& path, const QString& root)
{
    if (path == root || root == QStringLiteral("/"))
        return path.startsWith(u'/');
    return path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/';
}

std::optional<QString> RootJail::BelowRoot(const QString& path) const
{
    for (const QString& root : {mRoot, mResolvedRoot}) {
        // An empty root would pass the prefix test for every absolute path, so it is skipped.
        if (root.isEmpty() || !IsWithinRoot(path, root))
            continue;
        QString below = path.mid(root.size());
        // Root "/" leaves "a" of "/a", but "/srv" leaves "/a" of "/srv/a".
        if (below.startsWith(u'/'))
            below.remove(0, 1);
        return below;
    }
    return std::nullopt;
}

QString JoinVirtual(const QString& base, const QString& path)
{
    QStringList names;
    for (const QString& name : (path.startsWith(u'/') ? path : base + u'/' + path).split(u'/')) {
        if (name == QStringLiteral("..")) {
            // At the top nothing is left to remove: "/a" joined with "../../b" gives "/b".
            if (!names.isEmpty())
                names.removeLast();
        } else if (!name.isEmpty() && name != QStringLiteral(".")) {
            names.append(name);
        }
    }
    return u'/' + names.join(u'/');
}

QString QuotedPath(const QString& path)
{
    return u'"' + QString(path).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace FTP
