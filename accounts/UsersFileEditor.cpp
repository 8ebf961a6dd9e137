/*
 * Keeps the users file as raw byte lines, line ends included, and decodes a line into
 * TAB-separated fields only to look at it or to change its password. Open fills the lines, the
 * edits work on them in memory, and nothing reaches the disk until Save writes them all to the
 * path Open was given.
 */
#include "accounts/UsersFileEditor.h"

#include "accounts/AccountTable.h"
#include "platform/IOError.h"
#include "platform/TextFile.h"

std::optional<QString> UsersFileEditor::Open(const QString& path)
{
    mPath = path;
    mLines.clear();
    // SECURITY: the server's own reading decides what counts as readable:
    // saving over lines it could not read would destroy accounts.
    {
        AccountTable table;
        if (const std::optional<QString> failure = table.LoadUsersFromFile(path))
            return failure;
    }
    const FileItem file = FileItem::ForPath(path);
    if (!file.Exists())
        return std::nullopt;
    try {
        TextFileReader reader(file);
        while (!reader.AtEnd())
            mLines.append(reader.ReadLineBytes());
        reader.Close();
    } catch (const IOError& error) {
        return error.Message();
    }
    return std::nullopt;
}

QStringList UsersFileEditor::Fields(const QByteArray& line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    // Tested after the LF is gone, so a CRLF loses both; a CR left behind would stick to the last
    // field, the root or the permission letters.
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return {};
    return QString::fromUtf8(text).split(u'\t');
}

bool UsersFileEditor::SameName(const QByteArray& line, const QString& userName)
{
    const QStringList fields = Fields(line);
    // An empty line has no fields and so matches no name, not even an empty one.
    return !fields.isEmpty() && fields.first().compare(userName, Qt::CaseInsensitive) == 0;
}

QList<UsersFileEditor::Entry> UsersFileEditor::Entries() const
{
    QList<Entry> entries;
    for (const QByteArray& line : mLines) {
        const QStringList fields = Fields(line);
        // Empty or short lines are left out of the list but stay in mLines, so Save still writes
        // them back.
        if (fields.size() < AccountTable::ColumnCount)
            continue;
        // The file was read whole on opening: a fourth field holds letters.
        const std::optional<FTP::Permissions> allowed = fields.size() == AccountTable::ColumnCount
            ? FTP::Permissions::Everything()
            : FTP::Permissions::FromLetters(fields.value(AccountTable::ColumnCount));
        if (allowed)
            entries.append({fields[AccountTable::UserNameColumn], fields[AccountTable::RootColumn], *allowed});
    }
    return entries;
}

bool UsersFileEditor::Has(const QString& userName) const
{
    return std::any_of(mLines.begin(), mLines.end(), [&](const QByteArray& line) { return SameName(line, userName); });
}

void UsersFileEditor::Add(const QString& userName, const QString& passwordHash, const QString& rootPath,
                          FTP::Permissions allowed)
{
    // Without this, a file whose last line has no line end would get the new account glued to that
    // line's last field.
    if (!mLines.isEmpty() && !mLines.last().endsWith('\n'))
        mLines.last().append('\n');
    QString line = userName + u'\t' + passwordHash + u'\t' + rootPath;
    if (allowed != FTP::Permissions::Everything())
        line += u'\t' + allowed.Letters();
    mLines.append(line.toUtf8() + '\n');
}

bool UsersFileEditor::SetPasswordHash(const QString& userName, const QString& passwordHash)
{
    for (QByteArray& line : mLines) {
        if (!SameName(line, userName))
            continue;
        QStringList fields = Fields(line);
        fields[AccountTable::PasswordColumn] = passwordHash;
        // Fields cut the line end off, so it is taken from the old line and put back: CRLF stays
        // CRLF, and a last line without one stays without.
        const QByteArray end = line.endsWith("\r\n") ? "\r\n" : line.endsWith('\n') ? "\n" : "";
        line = fields.join(u'\t').toUtf8() + end;
        return true;
    }
    return false;
}

int UsersFileEditor::Remove(const QString& userName)
{
    return int(mLines.removeIf([&](const QByteArray& line) { return SameName(line, userName); }));
}

std::optional<QString> UsersFileEditor::Save() const
{
    try {
        // SECURITY: the hashes are for the owner's eyes only.
        AtomicTextFileWriter writer(FileItem::ForPath(mPath), AtomicTextFileWriter::Readers::OwnerOnly);
        for (const QByteArray& line : mLines)
            writer.Write(line);
        // Commit comes last, so a write that throws skips it and the old file is not replaced.
        writer.Commit();
    } catch (const IOError& error) {
        return error.Message();
    }
    return std::nullopt;
}
