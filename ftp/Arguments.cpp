#include "ftp/Arguments.h"

namespace FTP {

std::optional<qint64> ParseRestOffset(const QString& argument)
{
    bool isNumber = false;
    const qint64 offset = argument.trimmed().toLongLong(&isNumber);
    return isNumber ? std::optional<qint64>(offset) : std::nullopt;
}

QString WithoutListOptions(const QString& argument)
{
    QString path = argument.trimmed();
    while (path.startsWith(u'-')) {
        const qsizetype space = path.indexOf(u' ');
        path = space < 0 ? QString() : path.mid(space + 1).trimmed();
    }
    return path;
}

} // namespace FTP
