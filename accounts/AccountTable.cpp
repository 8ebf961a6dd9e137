#include "accounts/AccountTable.h"

#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "accounts/PasswordHash.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

QString AccountTexts::LogonRefusedBadRoot(const QString& userName, const QString& rootPath)
{
    return LogonRefused
        + QStringLiteral("the root folder of account \"%1\" is not an existing absolute folder: %2").arg(userName, rootPath);
}

QString AccountTexts::UnreadableLines(const QList<int>& lineNumbers)
{
    constexpr qsizetype kNamed = 10;
    QStringList named;
    for (qsizetype i = 0; i < qMin(kNamed, lineNumbers.size()); ++i)
        named.append(QString::number(lineNumbers[i]));
    QString text = QStringLiteral("lines that are not three TAB-separated fields of UTF-8 text: ") + named.join(u", ");
    if (lineNumbers.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(lineNumbers.size() - kNamed);
    return text;
}

namespace {

constexpr QChar FieldSeparator = u'\t';
constexpr int kFieldCount = 3;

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

// The key of a user name in the index: letter case folded one code point at
// a time, as QString::compare ignores it.
QString NameKey(const QString& userName)
{
    QString key;
    key.reserve(userName.size());
    for (const char32_t point : userName.toUcs4()) {
        const char32_t folded = QChar::toCaseFolded(point);
        key += QString::fromUcs4(&folded, 1);
    }
    return key;
}

} // namespace

struct AccountTable::Hashing {
    QThreadPool Pool;
    std::atomic<bool> Cancelled{false};
    bool Finished = false;
    // Parent of the watcher; destroying it drops the notification.
    QObject Context;
};

AccountTable::AccountTable() = default;

AccountTable::~AccountTable() { StopHashing(); }

bool AccountTable::HashingPending() const { return mHashing && !mHashing->Finished; }

QString AccountTable::Cell(int row, Column column) const
{
    const Account& account = mRows.at(row);
    if (column == PasswordColumn && account.Pending)
        return account.Pending->StoredForm();
    return CellOf(account, column);
}

QList<int> AccountTable::RowsNamed(const QString& userName) const
{
    if (mRowsByNameStale) {
        mRowsByName.clear();
        for (int row = 0; row < Count(); ++row)
            mRowsByName[NameKey(mRows[row].UserName)].append(row);
        mRowsByNameStale = false;
    }
    QList<int> rows = mRowsByName.value(NameKey(userName));
    // The key is a shortcut to the rows; the comparison decides.
    rows.removeIf([&](int row) { return mRows[row].UserName.compare(userName, Qt::CaseInsensitive) != 0; });
    return rows;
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
    if (!mRowsByNameStale)
        mRowsByName[NameKey(account.UserName)].append(Count() - 1);
    RaiseChanged();
    return true;
}

bool AccountTable::Remove(int row)
{
    if (row < 0 || row >= Count())
        return false;
    mRows.removeAt(row);
    mRowsByNameStale = true;
    RaiseChanged();
    return true;
}

bool AccountTable::SetCell(int row, Column column, const QString& text)
{
    if (row < 0 || row >= Count() || !CanHold(column, text))
        return false;
    CellOf(mRows[row], column) = text;
    if (column == UserNameColumn)
        mRowsByNameStale = true;
    if (column == PasswordColumn)
        mRows[row].Pending.reset();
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

// False for a line that is not three fields; an empty line is no account.
bool AccountTable::AppendFromLine(const QString& line)
{
    if (line.isEmpty())
        return true;
    const QStringList fields = line.split(FieldSeparator);
    if (fields.size() != kFieldCount)
        return false;
    Account account{fields.at(0), fields.at(1), fields.at(2), {}};
    if (account.PasswordHash == AccountTexts::NoPasswordPrompt) {
        account.PasswordHash.clear();
    } else if (!account.PasswordHash.isEmpty() && !IsPasswordHash(account.PasswordHash)) {
        // A password in the clear, from a file written by hand.
        account.Pending = std::make_shared<PendingHash>(account.PasswordHash);
        account.PasswordHash.clear();
    }
    mRows.append(account);
    return true;
}

void AccountTable::HashInBackground(QList<std::shared_ptr<PendingHash>> pending)
{
    if (pending.isEmpty())
        return;
    mHashing = std::make_unique<Hashing>();
    // One worker at low priority: the event loop and the logon checks come first.
    mHashing->Pool.setMaxThreadCount(1);
    mHashing->Pool.setThreadPriority(QThread::LowPriority);
    auto* watcher = new QFutureWatcher<void>(&mHashing->Context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this] { TakeFinishedHashes(); });
    std::atomic<bool>* cancelled = &mHashing->Cancelled;
    watcher->setFuture(QtConcurrent::run(&mHashing->Pool, [pending = std::move(pending), cancelled] {
        try {
            for (const std::shared_ptr<PendingHash>& password : pending) {
                if (cancelled->load())
                    return;
                password->Hash();
            }
        } catch (const std::exception&) {
            // Out of memory: what is left is hashed by the logon that needs it.
        }
    }));
}

void AccountTable::TakeFinishedHashes()
{
    mHashing->Finished = true;
    for (Account& account : mRows) {
        if (account.Pending && account.Pending->IsReady()) {
            account.PasswordHash = account.Pending->Hash();
            account.Pending.reset();
        }
    }
    RaiseChanged();
}

void AccountTable::StopHashing()
{
    if (!mHashing)
        return;
    mHashing->Cancelled = true;
    mHashing->Pool.waitForDone();
    mHashing.reset();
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
    StopHashing();
    mRows.clear();
    mRowsByNameStale = true;
    std::optional<QString> failure;
    QList<int> unreadable;
    try {
        for (int number = 1; !reader->AtEnd(); ++number) {
            const std::optional<QString> line = reader->ReadLine();
            if (!line || !AppendFromLine(*line))
                unreadable.append(number);
        }
    } catch (const IOError& error) {
        failure = error.Message();
    }
    reader->Close();
    if (!failure && !unreadable.isEmpty())
        failure = AccountTexts::UnreadableLines(unreadable);
    mLoadIncomplete = failure.has_value();
    QList<std::shared_ptr<PendingHash>> pending;
    for (const Account& account : std::as_const(mRows)) {
        if (account.Pending)
            pending.append(account.Pending);
    }
    HashInBackground(std::move(pending));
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
            writer.WriteLine(account.UserName + FieldSeparator
                             + (account.Pending ? account.Pending->StoredForm() : account.PasswordHash) + FieldSeparator
                             + account.RootPath);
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
