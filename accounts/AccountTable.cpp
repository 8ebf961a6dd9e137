#include "accounts/AccountTable.h"

#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "accounts/PasswordHash.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString AccountTexts::LogonRefusedBadRoot(const QString& userName, const QString& rootPath)
{
    return LogonRefused
        + QStringLiteral("the root folder of account \"%1\" is not an existing absolute folder: %2").arg(userName, rootPath);
}

namespace {

constexpr QChar FieldSeparator = u'\t';

// Account or const Account: the cell as a reference of the same constness.
template <typename AccountType>
auto& CellOf(AccountType& account, AccountTable::Column column)
{
    switch (column) {
    case AccountTable::UserNameColumn: return account.UserName;
    case AccountTable::PasswordColumn: return account.PasswordHash;
    default: return account.RootPath;
    }
}

// What a password field of the users file stands for in the table.
QString PasswordFieldToHash(const QString& field)
{
    if (field == AccountTexts::NoPasswordPrompt)
        return QString();
    if (field.isEmpty() || IsPasswordHash(field))
        return field;
    // A password in the clear, from a file written by hand.
    return HashPassword(field);
}

} // namespace

QString AccountTable::Cell(int row, Column column) const
{
    return CellOf(mRows.at(row), column);
}

bool AccountTable::IsNamed(const Account& account)
{
    return !account.UserName.trimmed().isEmpty() && account.UserName != AccountTexts::NewUserNamePrompt;
}

bool AccountTable::CanHold(Column column, const QString& text)
{
    // The users file separates cells by TAB and rows by LF; a CR would be taken
    // for part of a CR LF line end.
    for (const QChar c : text) {
        if (c == u'\t' || c == u'\r' || c == u'\n')
            return false;
    }
    return column != PasswordColumn || text.isEmpty() || IsPasswordHash(text);
}

bool AccountTable::Append(const Account& account)
{
    if (!CanHold(UserNameColumn, account.UserName) || !CanHold(PasswordColumn, account.PasswordHash)
        || !CanHold(RootColumn, account.RootPath))
        return false;
    mRows.append(account);
    RaiseChanged();
    return true;
}

bool AccountTable::Remove(int row)
{
    if (row < 0 || row >= Count())
        return false;
    mRows.removeAt(row);
    RaiseChanged();
    return true;
}

bool AccountTable::SetCell(int row, Column column, const QString& text)
{
    if (row < 0 || row >= Count() || !CanHold(column, text))
        return false;
    CellOf(mRows[row], column) = text;
    RaiseChanged();
    return true;
}

bool AccountTable::SetPassword(int row, const QString& clearText)
{
    if (row < 0 || row >= Count())
        return false;
    return SetCell(row, PasswordColumn, clearText.isEmpty() ? QString() : HashPassword(clearText));
}

void AccountTable::RaiseChanged() const
{
    if (Changed)
        Changed();
}

void AccountTable::AppendFromLine(const QString& line)
{
    if (line.isEmpty())
        return;
    // Fields beyond the third are ignored; missing ones leave their cells empty.
    const QStringList fields = line.split(FieldSeparator);
    Account account;
    account.UserName = fields.at(0);
    if (fields.size() > 1)
        account.PasswordHash = PasswordFieldToHash(fields.at(1));
    if (fields.size() > 2)
        account.RootPath = fields.at(2);
    mRows.append(account);
}

std::optional<QString> AccountTable::LoadUsersFromFile(const QString& path)
{
    const FileItem file = FileItem::ForPath(path);
    if (!file.Exists()) {
        mLoadIncomplete = false;
        return std::nullopt;
    }
    std::optional<TextFileReader> reader;
    try {
        reader.emplace(file);
    } catch (const IOError& error) {
        mLoadIncomplete = true;
        return error.Message();
    }
    mRows.clear();
    // Stays set if hashing a clear-text password throws half way.
    mLoadIncomplete = true;
    std::optional<QString> failure;
    try {
        while (!reader->AtEnd())
            AppendFromLine(reader->ReadLine());
    } catch (const IOError& error) {
        failure = error.Message();
    }
    reader->Close();
    mLoadIncomplete = failure.has_value();
    RaiseChanged();
    return failure;
}

std::optional<QString> AccountTable::SaveUsersToFile(const QString& path) const
{
    try {
        // SECURITY: the hashes are for this user's eyes only.
        AtomicTextFileWriter writer(FileItem::ForPath(path), AtomicTextFileWriter::Readers::OwnerOnly);
        for (const Account& account : mRows) {
            if (!IsNamed(account))
                continue;
            writer.WriteLine(account.UserName + FieldSeparator + account.PasswordHash + FieldSeparator + account.RootPath);
        }
        writer.Commit();
    } catch (const IOError& error) {
        return error.Message();
    }
    return std::nullopt;
}

namespace {

// Creates the folder and any missing folders above it.
void CreateFolderPath(const FileItem& folder)
{
    QList<FileItem> missing;
    for (std::optional<FileItem> item = folder; item && !item->Exists(); item = item->Parent())
        missing.prepend(*item);
    for (const FileItem& item : missing)
        item.CreateAsFolder();
}

// Whether the users file can be saved in the folder, creating the folder if it
// is missing. The only faithful test of "writable" is to start the atomic
// write: its temporary file is discarded again because it is never committed.
bool CanHoldUsersFile(const FileItem& folder)
{
    try {
        CreateFolderPath(folder);
        if (!folder.IsFolder())
            return false;
        AtomicTextFileWriter probe(folder.Child(AccountTexts::UsersFileName));
        return true;
    } catch (const IOError&) {
        return false;
    }
}

} // namespace

QString UsersFilePathFor(const FileItem& executableFolder, const QString& executableName)
{
    const FileItem named = executableFolder.Child(executableName + AccountTexts::ResourcesFolderSuffix);
    const FileItem resources = named.IsFolder() ? named : executableFolder.Child(AccountTexts::ResourcesFolderName);
    if (CanHoldUsersFile(resources))
        return resources.Child(AccountTexts::UsersFileName).AbsolutePath();

    const FileItem config = FileItem::ForPath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    try {
        CreateFolderPath(config);
    } catch (const IOError&) {
        // Nowhere better to go: loading then finds no file and saving reports
        // the failure to the operator.
    }
    return config.Child(AccountTexts::UsersFileName).AbsolutePath();
}

QString DefaultUsersFilePath()
{
    const FileItem executable = FileItem::ForPath(QCoreApplication::applicationFilePath());
    return UsersFilePathFor(FileItem::ExecutableFolder(), executable.Name());
}
