// Paths and the root jail: virtual paths map to items inside the session's
// root, and ".." never climbs above it.
#include "ftp/Server.h"

#include "ftp/VirtualPath.h"

namespace FTP {

FileItem Server::RootDirectory()
{
    if (!mRootDirectory)
        mRootDirectory = FileItem::ExecutableFolder();
    return *mRootDirectory;
}

void Server::SetRootDirectory(const FileItem& root)
{
    mRootDirectory = root;
    mWorkingDirectory = root;
}

QString Server::WorkingDirectory()
{
    if (!mWorkingDirectory)
        return QStringLiteral("/");
    const QString path = mWorkingDirectory->AbsolutePath();
    const QString root = RootDirectory().AbsolutePath();
    if (!IsWithinRoot(path, root))
        return path;
    // The root's path gives way to "/": the folder docs reads //docs, which
    // path resolution and PWD both take in their stride.
    return u'/' + path.mid(root == QStringLiteral("/") ? 1 : root.size());
}

void Server::SetWorkingDirectory(const QString& path)
{
    const FileItem item = FindFile(path, false).value_or(RootDirectory());
    mWorkingDirectory = ChildOfParent(item, RootDirectory()) ? item : mRootDirectory;
}

std::optional<FileItem> Server::FindFile(const QString& path, bool allowMissing)
{
    FileItem current = RootDirectory();
    if (!path.startsWith(u'/')) {
        for (const QString& piece : WorkingDirectory().split(u'/')) {
            const QString name = piece.trimmed();
            if (!name.isEmpty())
                current = current.Child(name);
        }
    }
    const QString rootPath = RootDirectory().AbsolutePath();
    // Names are taken literally: FTP paths are not URLs, and no client escapes them.
    for (const QString& name : path.split(u'/')) {
        if (name.isEmpty())
            continue;
        const QString trimmed = name.trimmed();
        if (trimmed == QStringLiteral("..")) {
            const std::optional<FileItem> parent = current.Parent();
            if (!parent || !IsWithinRoot(parent->AbsolutePath(), rootPath))
                return std::nullopt;
            current = *parent;
        } else if (trimmed == QStringLiteral(".") || trimmed.isEmpty()) {
            continue;
        } else {
            // SECURITY: a CR or LF in a name would end up inside reply lines
            // (PWD, STAT, MLST) and forge replies of the client's choosing.
            if (name.contains(QChar(0)) || name.contains(u'\r') || name.contains(u'\n'))
                return std::nullopt;
            current = current.Child(name);
            if (!allowMissing && !current.Exists())
                return std::nullopt;
        }
    }
    return current;
}

QString Server::FindPath(const FileItem& item)
{
    const QString rootPath = RootDirectory().AbsolutePath();
    QStringList names;
    std::optional<FileItem> current = item;
    while (current && current->AbsolutePath() != rootPath) {
        names.prepend(current->Name());
        current = current->Parent();
    }
    return names.join(u'/');
}

bool Server::ChildOfParent(const FileItem& child, const FileItem& parent) const
{
    if (!parent.IsFolder())
        return false;
    const QString parentPath = parent.AbsolutePath();
    if (child.AbsolutePath() == parentPath)
        return true;
    for (std::optional<FileItem> up = child.Parent(); up; up = up->Parent()) {
        if (up->AbsolutePath() == parentPath)
            return true;
    }
    return false;
}

void Server::DoVerb_CWD(const QString&, const QString& argument)
{
    const std::optional<FileItem> item = FindFile(argument, false);
    if (!item) {
        DoResponse(553, Text::NameNotRecognized);
    } else if (item->IsFolder()) {
        mWorkingDirectory = *item;
        DoResponse(250);
    } else {
        DoResponse(553, Text::NotADirectory);
    }
}

void Server::DoVerb_CDUP(const QString&, const QString&)
{
    const FileItem working = mWorkingDirectory.value_or(RootDirectory());
    const std::optional<FileItem> parent = working.Parent();
    const FileItem root = RootDirectory();
    if (!parent || !(parent->AbsolutePath() == root.AbsolutePath() || ChildOfParent(*parent, root))) {
        DoResponse(550);
        return;
    }
    mWorkingDirectory = *parent;
    DoResponse(250);
}

void Server::DoVerb_PWD(const QString&, const QString&)
{
    QString path = WorkingDirectory();
    if (path.endsWith(u'\\') || (path.endsWith(u'/') && path.size() > 1))
        path.chop(1);
    while (path.contains(QStringLiteral("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(u'\\', u'/');
    DoResponse(257, u'"' + path + u'"');
}

} // namespace FTP
