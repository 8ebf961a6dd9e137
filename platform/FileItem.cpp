/*
 * Answers questions about one absolute path and changes what it names, through QFileInfo or
 * through direct system calls where links, exact times or errno matter. Queries report failure in
 * their result, such as Missing, false or an invalid date, while the changing methods throw
 * IOError with the text for errno. The private constructor takes its path as given, so ForPath
 * makes a path absolute and clean first, and the other methods build on that form.
 */
#include "platform/FileItem.h"

#include "platform/IOError.h"
#include "platform/LastClose.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray NativePath(const QString& path) { return QFile::encodeName(path); }

} // namespace

FileItem FileItem::ForPath(const QString& path)
{
    return FileItem(QDir::cleanPath(QDir(path).absolutePath()));
}

FileItem FileItem::ExecutableFolder()
{
    return ForPath(QCoreApplication::applicationDirPath());
}

FileItem FileItem::Entry(const QString& name) const
{
    // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    return FileItem(mPath.endsWith(u'/') ? mPath + name : mPath + u'/' + name);
}

FileItem FileItem::Child(const QString& name) const
{
    const QString joined = Entry(name).mPath;
    const QFileInfo info(joined);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        // A link whose target is missing has no canonical path, so the item then keeps the link's
        // own path.
        if (!target.isEmpty())
            return FileItem(target);
    }
    return FileItem(joined);
}

std::optional<FileItem> FileItem::Resolved() const
{
    // The kernel's own bound on the links one path may pass through.
    constexpr int kMaximumLinks = 40;
    QString path = mPath;
    // Each pass follows one dangling last link. With /a/link pointing to a missing /b/new, the
    // first pass moves path to /b/new and the second returns it, as /b exists. Links that form a
    // loop use up the passes and end in none.
    for (int hop = 0; hop <= kMaximumLinks; ++hop) {
        const QFileInfo info(path);
        if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
            return FileItem(canonical);
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (folder.isEmpty())
            return std::nullopt;
        const FileItem missing = FileItem(folder).Entry(info.fileName());
        const QFileInfo last(missing.mPath);
        if (!last.isSymLink())
            return missing;
        path = QDir::cleanPath(last.symLinkTarget());
    }
    return std::nullopt;
}

std::optional<FileItem> FileItem::Parent() const
{
    if (mPath == QStringLiteral("/") || mPath.isEmpty())
        return std::nullopt;
    const qsizetype slash = mPath.lastIndexOf(u'/');
    // For /a the slash is at 0 and the parent is the root; for /a/b it is at 2, which leaves /a.
    return FileItem(slash <= 0 ? QStringLiteral("/") : mPath.left(slash));
}

QString FileItem::Name() const
{
    if (mPath == QStringLiteral("/"))
        return mPath;
    return mPath.mid(mPath.lastIndexOf(u'/') + 1);
}

bool FileItem::Exists() const { return QFileInfo::exists(mPath); }
bool FileItem::IsFolder() const { return QFileInfo(mPath).isDir(); }
bool FileItem::IsSymbolicLink() const { return QFileInfo(mPath).isSymLink(); }

FileItem::Kind FileItem::KindOfEntry() const
{
    struct stat facts {};
    // Any failure of lstat counts as Missing, not just an absent name.
    if (::lstat(NativePath(mPath).constData(), &facts) != 0)
        return Kind::Missing;
    return S_ISLNK(facts.st_mode) ? Kind::Link : S_ISDIR(facts.st_mode) ? Kind::Folder : Kind::Other;
}

quint64 FileItem::Length() const { return quint64(QFileInfo(mPath).size()); }

// Read from stat itself: QFileInfo takes a time of exactly 0 (1970-01-01
// 00:00:00) for "unknown" and answers an invalid date.
QDateTime FileItem::ModificationDate() const
{
    struct stat facts {};
    if (::stat(NativePath(mPath).constData(), &facts) != 0)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(facts.st_mtim.tv_sec), Qt::UTC)
        .addMSecs(qint64(facts.st_mtim.tv_nsec / 1000000));
}

bool FileItem::HasEntries() const
{
    if (!IsFolder())
        return false;
    // Without System, Qt passes over broken links, sockets and devices, and a folder holding just
    // those would seem empty.
    QDirIterator entries(mPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return entries.hasNext();
}

void FileItem::SetPermissions(int mode) const
{
    if (::chmod(NativePath(mPath).constData(), mode_t(mode)) != 0)
        throw IOError(SystemMessage(errno));
}

void FileItem::SetModificationDate(const QDateTime& time) const
{
    const qint64 milliseconds = time.toMSecsSinceEpoch();
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000}};
    if (::utimensat(AT_FDCWD, NativePath(mPath).constData(), times, 0) != 0)
        throw IOError(SystemMessage(errno));
}

void FileItem::Remove() const
{
    const QByteArray native = NativePath(mPath);
    // IsFolder follows links, so a link to a folder needs the second test to reach unlink; rmdir
    // would fail on it. A real folder must be empty to be removed.
    if (IsFolder() && !IsSymbolicLink()) {
        if (::rmdir(native.constData()) != 0)
            throw IOError(SystemMessage(errno));
        return;
    }
    // A file's last close, not its unlink, frees what it held.
    if (const int error = LastClose::HeldAcross(native, [&] { return ::unlink(native.constData()); }); error != 0)
        throw IOError(SystemMessage(error));
}

void FileItem::CreateAsFolder() const
{
    // The parent must exist already, a taken name is an error, and the umask narrows 0777.
    if (::mkdir(NativePath(mPath).constData(), 0777) != 0)
        throw IOError(SystemMessage(errno));
}

void FileItem::MoveTo(const FileItem& target) const
{
    // Never replaces: renameat2 with RENAME_NOREPLACE is atomic where the file
    // system supports it; the link/unlink fallback keeps the same promise.
    const QByteArray from = NativePath(mPath);
    const QByteArray to = NativePath(target.mPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    // These two errors mean the flag or the call is unsupported; any other, such as EEXIST for a
    // taken target, is final.
    if (error != EINVAL && error != ENOSYS)
        throw IOError(SystemMessage(error));
    if (QFileInfo::exists(target.mPath) || QFileInfo(target.mPath).isSymLink())
        throw IOError(SystemMessage(EEXIST));
    if (::rename(from.constData(), to.constData()) != 0)
        throw IOError(SystemMessage(errno));
}
