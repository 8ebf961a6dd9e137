#include "accounts/AccountTable.h"

#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "accounts/PasswordHash.h"
#include "accounts/UsersFileLines.h"
#include "ftp/Limits.h"
#include "platform/TextFile.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QSemaphore>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

QString AccountTexts::LogonRefusedBadRoot(const QString& userName, const QString& rootPath)
{
    return LogonRefused
        + QStringLiteral("the root folder of account \"%1\" is not an existing absolute folder: %2").arg(userName, rootPath);
}

QString AccountTexts::LogonRefusedNoPassword(const QString& userName)
{
    return LogonRefused + QStringLiteral("the account \"%1\" has no password; give it one to let it log on").arg(userName);
}

QString AccountTexts::UnreadableLines(const QList<int>& lineNumbers)
{
    constexpr qsizetype kNamed = 10;
    QStringList named;
    for (qsizetype i = 0; i < qMin(kNamed, lineNumbers.size()); ++i)
        named.append(QString::number(lineNumbers[i]));
    QString text = QStringLiteral("lines that are not three TAB-separated fields of UTF-8 text and permission letters: ") + named.join(u", ");
    if (lineNumbers.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(lineNumbers.size() - kNamed);
    return text;
}

namespace {

constexpr QChar FieldSeparator = u'\t';
constexpr int kFieldCount = 3;
constexpr int kPermissionsField = 3;

// What a line's fields allow: everything without a fourth field, the fourth
// field's letters with one; none for a line that is neither.
std::optional<FTP::Permissions> PermissionsOf(const QStringList& fields)
{
    if (fields.size() == kFieldCount)
        return FTP::Permissions::Everything();
    if (fields.size() == kFieldCount + 1)
        return FTP::Permissions::FromLetters(fields.at(kPermissionsField));
    return std::nullopt;
}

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

// One low-priority worker for every load: a reload cancels the hashing of
// the last one without waiting for it, and its late end is not taken for the
// new one's. The checks of hashes that others wrote in place of passwords
// read in the clear run there too.
struct AccountTable::Hashing {
    Hashing()
    {
        // The event loop and the logon checks come first.
        Pool.setMaxThreadCount(1);
        Pool.setThreadPriority(QThread::LowPriority);
    }
    ~Hashing()
    {
        *Cancelled = true;
        Pool.waitForDone();
    }
    QThreadPool Pool;
    std::shared_ptr<std::atomic<bool>> Cancelled = std::make_shared<std::atomic<bool>>(false);
    quint64 Round = 0;
    bool Finished = true;
    // Parent of the watchers; destroying it drops their notifications.
    QObject Context;
};

QString Account::ReadyHash() const
{
    if (!Pending)
        return PasswordHash;
    return Pending->IsReady() ? Pending->Hash() : QString();
}

bool Account::HoldsPasswordOf(const QString& hash) const
{
    if (hash == ReadyHash())
        return true;
    if (!RehashedFrom.isEmpty() && hash == RehashedFrom)
        return true;
    return Rehashing && Rehashing->IsReady() && Rehashing->Hash() == hash;
}

AccountTable::AccountTable() = default;

AccountTable::~AccountTable() = default;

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

bool AccountTable::SetPermissions(int row, FTP::Permissions allowed)
{
    if (row < 0 || row >= Count())
        return false;
    mRows[row].Allowed = allowed;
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

// The rows' passwords read in the clear, by case-folded user name.
AccountTable::ClearTextHashes AccountTable::PendingByName() const
{
    ClearTextHashes known;
    for (const Account& account : mRows) {
        if (account.Pending)
            known[NameKey(account.UserName)].append(account.Pending);
    }
    return known;
}

// False for a line that is not three fields; an empty line is no account.
bool AccountTable::AppendFromLine(const QString& line, const ClearTextHashes& known)
{
    if (line.isEmpty())
        return true;
    const QStringList fields = line.split(FieldSeparator);
    const std::optional<FTP::Permissions> allowed = PermissionsOf(fields);
    if (!allowed)
        return false;
    Account account{fields.at(0), fields.at(1), fields.at(2), {}, *allowed};
    if (account.PasswordHash == AccountTexts::NoPasswordPrompt) {
        account.PasswordHash.clear();
    } else if (!account.PasswordHash.isEmpty() && !IsPasswordHash(account.PasswordHash)) {
        // A password in the clear, from a file written by hand. The same text
        // read again keeps its hash: a new salt would count as a changed
        // password and end the account's sessions.
        for (const std::shared_ptr<PendingHash>& pending : known.value(NameKey(account.UserName))) {
            if (pending->IsFor(account.PasswordHash))
                account.Pending = pending;
        }
        if (!account.Pending)
            account.Pending = std::make_shared<PendingHash>(account.PasswordHash);
        account.PasswordHash = account.Pending->IsReady() ? account.Pending->Hash() : QString();
    }
    mRows.append(account);
    return true;
}

void AccountTable::HashInBackground(QList<std::shared_ptr<PendingHash>> pending)
{
    CancelHashing();
    if (pending.isEmpty())
        return;
    if (!mHashing)
        mHashing = std::make_unique<Hashing>();
    mHashing->Cancelled = std::make_shared<std::atomic<bool>>(false);
    mHashing->Finished = false;
    const quint64 round = ++mHashing->Round;
    auto* watcher = new QFutureWatcher<void>(&mHashing->Context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, round] {
        watcher->deleteLater();
        if (round == mHashing->Round && !mHashing->Finished)
            TakeFinishedHashes();
    });
    watcher->setFuture(QtConcurrent::run(&mHashing->Pool, [pending = std::move(pending), cancelled = mHashing->Cancelled] {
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
    if (mHashing)
        mHashing->Finished = true;
    for (Account& account : mRows) {
        if (account.Pending && account.Pending->IsReady())
            account.PasswordHash = account.Pending->Hash();
    }
    RaiseChanged();
    if (HashesReady)
        HashesReady();
}

void AccountTable::CancelHashing()
{
    if (!mHashing)
        return;
    *mHashing->Cancelled = true;
    mHashing->Finished = true;
}

int AccountTable::FinishHashing(std::chrono::milliseconds bound)
{
    CancelHashing();
    QList<std::shared_ptr<PendingHash>> waiting;
    for (const Account& account : std::as_const(mRows)) {
        if (account.Pending && !account.Pending->IsReady())
            waiting.append(account.Pending);
    }
    if (!waiting.isEmpty()) {
        struct Run {
            QSemaphore Done;
            std::atomic<bool> Abandoned{false};
        };
        const auto run = std::make_shared<Run>();
        for (const std::shared_ptr<PendingHash>& password : std::as_const(waiting)) {
            QThreadPool::globalInstance()->start([run, password] {
                try {
                    if (!run->Abandoned)
                        password->Hash();
                } catch (const std::exception&) {
                    // Out of memory: the password stays as written.
                }
                run->Done.release();
            });
        }
        run->Done.tryAcquire(int(waiting.size()), int(bound.count()));
        run->Abandoned = true;
    }
    TakeFinishedHashes();
    return int(std::count_if(waiting.cbegin(), waiting.cend(), [](const auto& p) { return !p->IsReady(); }));
}

struct AccountTable::FileRead {
    bool Exists = false;
    std::optional<QString> OpenFailure;
    std::optional<QString> ReadFailure;
    FileLines Lines;

    // All lines as text; none when one is not UTF-8.
    std::optional<QStringList> Text() const
    {
        QStringList text;
        for (const std::optional<QString>& line : Lines) {
            if (!line)
                return std::nullopt;
            text.append(*line);
        }
        return text;
    }
};

namespace {

AccountTable::FileRead ReadUsersFile(const QString& path)
{
    AccountTable::FileRead read;
    const FileItem file = FileItem::ForPath(path);
    if (!file.Exists())
        return read;
    read.Exists = true;
    std::optional<TextFileReader> reader;
    try {
        reader.emplace(file);
    } catch (const IOError& error) {
        read.OpenFailure = error.Message();
        return read;
    }
    try {
        while (!reader->AtEnd())
            read.Lines.append(reader->ReadLine());
    } catch (const IOError& error) {
        read.ReadFailure = error.Message();
    }
    reader->Close();
    return read;
}

// Why the file must not be written over: it could not be read entirely.
std::optional<QString> Unsaveable(const AccountTable::FileRead& read)
{
    if (read.OpenFailure)
        return read.OpenFailure;
    if (read.ReadFailure)
        return read.ReadFailure;
    QList<int> unreadable;
    for (int number = 1; number <= read.Lines.size(); ++number) {
        const std::optional<QString>& line = read.Lines[number - 1];
        if (!line || (!line->isEmpty() && !PermissionsOf(line->split(FieldSeparator))))
            unreadable.append(number);
    }
    if (!unreadable.isEmpty())
        return AccountTexts::UnreadableLines(unreadable);
    return std::nullopt;
}

// False, leaving the file as it was, when `stillCurrent` says the new text
// came too late to take its place.
bool WriteLines(const QString& path, const QStringList& lines, const std::function<bool()>& stillCurrent = {})
{
    // SECURITY: the hashes are for this user's eyes only.
    AtomicTextFileWriter writer(FileItem::ForPath(path), AtomicTextFileWriter::Readers::OwnerOnly);
    for (const QString& line : lines)
        writer.WriteLine(line);
    if (stillCurrent && !stillCurrent())
        return false;
    writer.Commit();
    return true;
}

} // namespace

std::optional<QString> AccountTable::ReplaceRows(const FileRead& read, const FileLines& lines)
{
    const ClearTextHashes known = PendingByName();
    const QList<Account> before = mRows;
    mRows.clear();
    mRowsByNameStale = true;
    QList<int> unreadable;
    for (int number = 1; number <= lines.size(); ++number) {
        const std::optional<QString>& line = lines[number - 1];
        if (!line || !AppendFromLine(*line, known))
            unreadable.append(number);
    }
    std::optional<QString> failure = read.ReadFailure;
    if (!failure && !unreadable.isEmpty())
        failure = AccountTexts::UnreadableLines(unreadable);
    mLoadIncomplete = failure.has_value();
    KeepHashesMadeHere(before);
    QList<std::shared_ptr<PendingHash>> pending;
    for (const Account& account : std::as_const(mRows)) {
        if (account.Pending && !account.Pending->IsReady())
            pending.append(account.Pending);
    }
    HashInBackground(std::move(pending));
    RaiseChanged();
    return failure;
}

// A hash in the file where this table hashed a password it read in the
// clear: the same line as before keeps what was known of it; another's hash
// is checked against the password read, and meanwhile the hash made here
// still counts.
void AccountTable::KeepHashesMadeHere(const QList<Account>& before)
{
    QHash<QString, QList<const Account*>> previous;
    for (const Account& account : before)
        previous[NameKey(account.UserName)].append(&account);
    QSet<const PendingHash*> stillInTheClear;
    for (const Account& account : std::as_const(mRows)) {
        if (account.Pending)
            stillInTheClear.insert(account.Pending.get());
    }
    QList<RehashChecks::Check> checks;
    for (Account& account : mRows) {
        if (account.Pending || account.PasswordHash.isEmpty())
            continue;
        const QList<const Account*> named = previous.value(NameKey(account.UserName));
        const auto same = std::find_if(named.cbegin(), named.cend(), [&](const Account* old) {
            return old->ReadyHash() == account.PasswordHash;
        });
        if (same != named.cend()) {
            account.Rehashing = (*same)->Rehashing;
            account.RehashedFrom = (*same)->RehashedFrom;
            continue;
        }
        for (const Account* old : named) {
            const std::shared_ptr<PendingHash>& read = old->Pending ? old->Pending : old->Rehashing;
            // A hash not made yet is held by no session.
            if (read && read->IsReady() && !stillInTheClear.contains(read.get())) {
                account.Rehashing = read;
                checks.append({read, account.PasswordHash});
                break;
            }
        }
    }
    if (checks.isEmpty())
        return;
    if (!mHashing)
        mHashing = std::make_unique<Hashing>();
    if (!mRehashChecks) {
        mRehashChecks = std::make_unique<RehashChecks>(mHashing->Pool);
        mRehashChecks->Checked = [this](const QList<RehashChecks::Check>& done) { TakeRehashVerdicts(done); };
    }
    mRehashChecks->Start(std::move(checks));
}

void AccountTable::TakeRehashVerdicts(const QList<RehashChecks::Check>& checks)
{
    QMultiHash<const PendingHash*, const RehashChecks::Check*> byPassword;
    for (const RehashChecks::Check& check : checks)
        byPassword.insert(check.ReadInTheClear.get(), &check);
    for (Account& account : mRows) {
        if (!account.Rehashing)
            continue;
        for (const RehashChecks::Check* check : byPassword.values(account.Rehashing.get())) {
            if (check->StoredHash != account.PasswordHash)
                continue;
            if (check->SamePassword)
                account.RehashedFrom = account.Rehashing->Hash();
            account.Rehashing.reset();
            break;
        }
    }
    if (RehashesChecked)
        RehashesChecked();
}

std::optional<QString> AccountTable::LoadUsersFromFile(const QString& path)
{
    const FileRead read = ReadUsersFile(path);
    mReadPath = path;
    mReadLines.clear();
    if (!read.Exists) {
        mLoadIncomplete = false;
        return std::nullopt;
    }
    if (read.OpenFailure) {
        mLoadIncomplete = true;
        return read.OpenFailure;
    }
    mReadLines = read.Lines;
    return ReplaceRows(read, read.Lines);
}

AccountTable::Reload AccountTable::ReloadUsersFromFile(const QString& path, Edits edits)
{
    const FileRead read = ReadUsersFile(path);
    if (!read.Exists || (path == mReadPath && read.Lines == mReadLines && !read.ReadFailure))
        return {};
    if (read.OpenFailure)
        return {false, read.OpenFailure};
    FileLines lines = read.Lines;
    const std::optional<QStringList> theirs = read.Text();
    const QStringList ours = NamedLines();
    std::optional<QStringList> base;
    if (path == mReadPath && !mLoadIncomplete)
        base = FileRead{true, {}, {}, mReadLines}.Text();
    if (edits == Edits::Kept && theirs && base && ours != *base) {
        lines.clear();
        for (const QString& line : UsersFileLines::Merged(*base, ours, *theirs))
            lines.append(line);
    }
    mReadPath = path;
    mReadLines = read.Lines;
    return {true, ReplaceRows(read, lines)};
}

QStringList AccountTable::NamedLines() const
{
    QStringList lines;
    for (const Account& account : mRows) {
        if (IsNamed(account)) {
            // A password read in the clear is written as read, so that its
            // hash made here is no edit of the line; a save puts the hash in.
            lines.append(account.UserName + FieldSeparator
                         + (account.Pending ? account.Pending->ClearText() : account.PasswordHash) + FieldSeparator
                         + account.RootPath
                         // Written only where it says something, so that a file without
                         // permissions stays as older versions read it.
                         + (account.Allowed == FTP::Permissions::Everything()
                                ? QString()
                                : FieldSeparator + account.Allowed.Letters()));
        }
    }
    return lines;
}

std::optional<QString> AccountTable::SaveUsersToFile(const QString& path)
{
    QStringList lines = NamedLines();
    const bool ours = path == mReadPath;
    if (ours) {
        const FileRead read = ReadUsersFile(path);
        if (read.Exists && read.Lines != mReadLines) {
            if (const std::optional<QString> failure = Unsaveable(read))
                return failure;
            const std::optional<QStringList> base = FileRead{true, {}, {}, mReadLines}.Text();
            lines = UsersFileLines::Merged(base.value_or(QStringList()), lines, *read.Text());
        }
    }
    // Where someone else put a hash in place of a password read in the clear,
    // theirs stays: another salt's hash would look like a new password to them.
    lines = UsersFileLines::WithHashes(lines, ReadyHashes());
    try {
        WriteLines(path, lines);
    } catch (const IOError& error) {
        return error.Message();
    }
    if (ours)
        mReadLines = FileLines(lines.cbegin(), lines.cend());
    return std::nullopt;
}

UsersFileLines::HashLookup AccountTable::ReadyHashes() const
{
    return [known = PendingByName()](const QString& userName, const QString& clearText) -> std::optional<QString> {
        for (const std::shared_ptr<PendingHash>& pending : known.value(NameKey(userName))) {
            if (pending->IsFor(clearText) && pending->IsReady())
                return pending->Hash();
        }
        return std::nullopt;
    };
}

std::optional<QString> AccountTable::SaveHashesToFile(const QString& path)
{
    const UsersFileLines::HashLookup hashFor = ReadyHashes();
    // Someone may replace the file between the reading and the writing: the
    // file is read again just before the new one takes its place, and the
    // save starts over when it changed.
    for (int attempt = 0; attempt < FTP::Limits::kUsersFileSaveAttempts; ++attempt) {
        const FileRead read = ReadUsersFile(path);
        if (!read.Exists)
            return std::nullopt;
        if (const std::optional<QString> failure = Unsaveable(read))
            return failure;
        const QStringList lines = *read.Text();
        const QStringList hashed = UsersFileLines::WithHashes(lines, hashFor);
        if (hashed == lines)
            return std::nullopt;
        try {
            if (!WriteLines(path, hashed, [&] { return ReadUsersFile(path).Lines == read.Lines; }))
                continue;
        } catch (const IOError& error) {
            return error.Message();
        }
        // The rows already hold these hashes: the new text needs no reload.
        if (path == mReadPath && read.Lines == mReadLines)
            mReadLines = FileLines(hashed.cbegin(), hashed.cend());
        return std::nullopt;
    }
    return AccountTexts::UsersFileKeptChanging;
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
