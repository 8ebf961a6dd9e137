#include "ftp/VirtualPath.h"

namespace FTP {

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<QString> PercentDecoded(const QString& name)
{
    if (!name.contains(u'%'))
        return name;
    const QByteArray bytes = name.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded.append(bytes[i]);
            continue;
        }
        const int high = i + 2 < bytes.size() ? HexValue(bytes[i + 1]) : -1;
        const int low = i + 2 < bytes.size() ? HexValue(bytes[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.append(char(high * 16 + low));
        i += 2;
    }
    return QString::fromUtf8(decoded);
}

bool IsWithinRoot(const QString& path, const QString& root)
{
    if (path == root || root == QStringLiteral("/"))
        return path.startsWith(u'/');
    return path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/';
}

} // namespace FTP
