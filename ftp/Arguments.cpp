#include "ftp/Arguments.h"

namespace FTP {

std::optional<qint64> ParseRestOffset(const QString& argument)
{
    bool isNumber = false;
    const qint64 offset = argument.trimmed().toLongLong(&isNumber);
    return isNumber ? std::optional<qint64>(offset) : std::nullopt;
}

} // namespace FTP
