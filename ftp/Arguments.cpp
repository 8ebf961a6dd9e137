#include "ftp/Arguments.h"

#include <QRegularExpression>

namespace FTP {

std::optional<qint64> ParseRestOffset(const QString& argument)
{
    bool isNumber = false;
    const qint64 offset = argument.trimmed().toLongLong(&isNumber);
    return isNumber ? std::optional<qint64>(offset) : std::nullopt;
}

QString WithoutListOptions(const QString& argument)
{
    qsizetype at = 0;
    while (at < argument.size() && argument[at] == u'-') {
        at = argument.indexOf(u' ', at);
        if (at < 0)
            return {};
        while (at < argument.size() && argument[at] == u' ')
            ++at;
    }
    return argument.mid(at);
}

bool IsAnonymousName(const QString& user)
{
    return user.compare(QStringLiteral("anonymous"), Qt::CaseInsensitive) == 0
        || user.compare(QStringLiteral("ftp"), Qt::CaseInsensitive) == 0;
}

std::optional<QDateTime> ParseMachineTime(const QString& text)
{
    static const QRegularExpression kForm(
        QStringLiteral("^([0-9]{4})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})(?:\\.([0-9]{1,9}))?$"));
    const QRegularExpressionMatch match = kForm.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto field = [&](int index) { return match.captured(index).toInt(); };
    const int milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QDate date(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace FTP
