#include "ftp/VirtualPath.h"

namespace FTP {

bool IsWithinRoot(const QString& path, const QString& root)
{
    if (path == root || root == QStringLiteral("/"))
        return path.startsWith(u'/');
    return path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/';
}

} // namespace FTP
