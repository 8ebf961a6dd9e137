#include "ListingFormat.h"

namespace FTP {

QString ListFacts(const FileItem& item)
{
    QString facts;
    if (item.IsReadable())
        facts += QStringLiteral("r,");
    if (item.IsFolder())
        facts += QStringLiteral("/,");
    else
        facts += u's' + QString::number(item.Length()) + u',';
    facts += u'm' + QString::number(item.ModificationDate().toSecsSinceEpoch()) + u',';
    facts += QStringLiteral("UP") + QStringLiteral("%1").arg(item.Permissions(), 3, 10, QChar(u'0')) + u',';
    facts += u'\t' + item.Name();
    return facts;
}

QString FactTime(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), clock.hour(),
                             clock.minute(), clock.second());
}

} // namespace FTP
