#include "platform/WriteClaim.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace {

// Sessions live on one thread today; the lock keeps the table sound should
// a claim ever be taken or dropped elsewhere.
QMutex& ClaimsLock()
{
    static QMutex lock;
    return lock;
}

QSet<QString>& Claims()
{
    static QSet<QString> claims;
    return claims;
}

// A missing file is named through its folder's canonical path.
QString CanonicalPath(const FileItem& item)
{
    const QString itself = QFileInfo(item.AbsolutePath()).canonicalFilePath();
    if (!itself.isEmpty())
        return itself;
    const std::optional<FileItem> folder = item.Parent();
    const QString folderPath = folder ? QFileInfo(folder->AbsolutePath()).canonicalFilePath() : QString();
    return folderPath.isEmpty() ? item.AbsolutePath() : QDir::cleanPath(folderPath + u'/' + item.Name());
}

} // namespace

std::unique_ptr<WriteClaim> WriteClaim::Take(const FileItem& item)
{
    QString key = CanonicalPath(item);
    const QMutexLocker locker(&ClaimsLock());
    if (Claims().contains(key))
        return nullptr;
    Claims().insert(key);
    return std::unique_ptr<WriteClaim>(new WriteClaim(std::move(key)));
}

WriteClaim::~WriteClaim()
{
    const QMutexLocker locker(&ClaimsLock());
    Claims().remove(mKey);
}
