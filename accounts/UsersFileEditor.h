#pragma once

#include "ftp/SessionGrant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Changes accounts of a users file from outside the server (the daemon's
// "user" command): every line it does not change stays byte for byte, and the
// file is replaced atomically. It refuses to open a file that the server
// could not read entirely, as the server refuses to save over one.
class UsersFileEditor {
public:
    struct Entry {
        QString UserName;
        QString RootPath;
        FTP::Permissions Allowed;
    };

    // A missing file opens empty. The reason when the file cannot be used.
    std::optional<QString> Open(const QString& path);

    QList<Entry> Entries() const;
    // Whether an account has this name in any letter case.
    bool Has(const QString& userName) const;

    // The caller checks that the cells can be held (AccountTable::CanHold).
    // The permissions are written as a fourth field only when they are not
    // every one, so that older versions read the line as before.
    void Add(const QString& userName, const QString& passwordHash, const QString& rootPath,
             FTP::Permissions allowed = FTP::Permissions::Everything());
    // The account that logon takes (the first of the name in any letter
    // case); false when none has the name.
    bool SetPasswordHash(const QString& userName, const QString& passwordHash);
    // Every account of the name in any letter case; how many were removed.
    int Remove(const QString& userName);

    // The file layer's message on failure; the old file is then as it was.
    std::optional<QString> Save() const;

private:
    // The line's fields; none for an empty line.
    static QStringList Fields(const QByteArray& line);
    static bool SameName(const QByteArray& line, const QString& userName);

    QString mPath;
    QList<QByteArray> mLines; // each with its line end, as read
};
