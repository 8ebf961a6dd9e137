#pragma once

#include "accounts/RehashChecks.h"
#include "accounts/UsersFileLines.h"
#include "ftp/SessionGrant.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThreadPool;

class FileItem;

// The texts that the accounts code shows to the operator or writes to the log.
namespace AccountTexts {
// The window shows this prefix plus the failure's message in a message box; the
// headless server prints the same line on standard error.
inline const QString ErrorSavingFile = QStringLiteral("Error saving file: ");
// Log line prefix when the users file exists but could not be read entirely.
inline const QString ErrorReadingUsersFile = QStringLiteral("Error reading users file: ");
// Why the hashes were not written back: another program kept replacing the file.
inline const QString UsersFileKeptChanging = QStringLiteral("the file kept changing while it was saved");
// The lines of the users file that are not three TAB-separated fields of UTF-8 text.
QString UnreadableLines(const QList<int>& lineNumbers);
// The prompt that a new row shows in its password cell; in the file it means
// "no password".
inline const QString NoPasswordPrompt = QStringLiteral("Set Password");
// The prompt of a new row's user name: a row still named so has no name.
inline const QString NewUserNamePrompt = QStringLiteral("Set User Name");
inline const QString AnonymousUserName = QStringLiteral("anonymous");
inline const QString UsersFileName = QStringLiteral("Users.txt");
inline const QString ResourcesFolderSuffix = QStringLiteral(" Resources");
inline const QString ResourcesFolderName = QStringLiteral("Resources");

inline const QString LogonRefused = QStringLiteral("Logon refused: ");
QString LogonRefusedBadRoot(const QString& userName, const QString& rootPath);
QString LogonRefusedNoPassword(const QString& userName);
} // namespace AccountTexts

class PendingHash;

struct Account {
    QString UserName;
    QString PasswordHash; // empty: the account has no password and cannot log on
    QString RootPath;     // native path text; checked only at logon
    // A password the users file held in the clear, being hashed in the
    // background; PasswordHash is empty meanwhile.
    std::shared_ptr<PendingHash> Pending = nullptr;
    // The users file's optional fourth field; without one, everything.
    FTP::Permissions Allowed = FTP::Permissions::Everything();
    // The file holds another's hash where this table read and hashed a
    // password in the clear (servers sharing the file each hash it with a
    // salt of their own): while it is checked whether that hash is of the
    // same password, the hash made here still counts as the account's.
    // SECURITY: it holds the clear text, so it goes when the check ends.
    std::shared_ptr<PendingHash> Rehashing = nullptr;
    // The hash made here of the same password before another's hash of it
    // took its place in the file.
    QString RehashedFrom = QString();

    // The hash the password is checked against; empty while a password read
    // in the clear is still being hashed.
    QString ReadyHash() const;
    // Whether a logon verified against this hash holds the account's
    // password: the hash itself, or a hash made here of the same password.
    bool HoldsPasswordOf(const QString& hash) const;

    bool operator==(const Account&) const = default;
};

// The operator's accounts: ordered rows, not keyed (two rows may share a user
// name; logon takes the first that matches). Lives on the event-loop thread.
// No cell ever holds a TAB, CR or LF, because the users file could not keep it,
// and the password cell holds only a hash or nothing.
class AccountTable {
public:
    AccountTable();
    ~AccountTable();
    AccountTable(const AccountTable&) = delete;
    AccountTable& operator=(const AccountTable&) = delete;

    enum Column { UserNameColumn = 0, PasswordColumn = 1, RootColumn = 2, ColumnCount = 3 };

    // Raised after every change of the rows (once per load).
    std::function<void()> Changed;
    // Raised when the background hashing of a load's clear-text passwords ends.
    std::function<void()> HashesReady;
    // Raised when a reload's checks of hashes that took the place of passwords
    // read in the clear end: rows may hold a hash made here no longer.
    std::function<void()> RehashesChecked;

    int Count() const { return int(mRows.size()); }
    const Account& Row(int row) const { return mRows.at(row); }
    const QList<Account>& Rows() const { return mRows; }
    QString Cell(int row, Column column) const;
    // The rows whose user name is this one, ignoring letter case, in table
    // order: found through an index, however many rows the table holds.
    QList<int> RowsNamed(const QString& userName) const;

    // These refuse (return false, change nothing) a row index out of range or a
    // text that the cell cannot hold.
    bool Append(const Account& account);
    bool Remove(int row);
    bool SetCell(int row, Column column, const QString& text);
    bool SetPermissions(int row, FTP::Permissions allowed);
    // Hashes the password at once (tens of milliseconds); an empty text leaves
    // the account without a password.
    bool SetPassword(int row, const QString& clearText);

    static bool CanHold(Column column, const QString& text);
    // Whether the row has a user name of its own; a row without one is not saved.
    static bool IsNamed(const Account& account);

    // Replaces the rows by those of the file. A missing file leaves the table as
    // it is and counts as success. Returns the file layer's message when the file
    // exists but could not be read entirely: if it could not be opened the table
    // is unchanged, if reading failed the rows read so far stay. Lines that are
    // not three TAB-separated fields of UTF-8 text are left out and reported by
    // number; the file then counts as not read entirely.
    // Passwords in the clear are hashed in the background afterwards (one at a
    // time, so that start-up is not held up): Changed is raised when all are. A
    // password that the table already holds for that user name in the same
    // clear text keeps its hash; a hash that took the place of a password it
    // read in the clear is checked in the background (see Account::Rehashing).
    std::optional<QString> LoadUsersFromFile(const QString& path);
    // Whether clear-text passwords of the last load are still being hashed.
    bool HashingPending() const;
    // Hashes the clear-text passwords still waiting, at normal priority on the
    // global thread pool (the password checks' pool), for at most `bound`
    // (the caller waits). Returns how many are still in the clear.
    int FinishHashing(std::chrono::milliseconds bound);

    // How a reload treats rows that differ from the file as last read: as a
    // copy of that file (None), or as the operator's edits in progress (Kept),
    // which are merged with what someone else changed in the file since.
    enum class Edits { None, Kept };
    struct Reload {
        bool Changed = false; // the rows were read again
        std::optional<QString> Failure; // as LoadUsersFromFile reports it
    };
    // Reads the file again; when its text is not what was last read or written
    // there, replaces the rows as LoadUsersFromFile does (merged, with Kept).
    // A missing file changes nothing.
    Reload ReloadUsersFromFile(const QString& path, Edits edits);

    // True when the last load left rows of its file unread: saving over that
    // file would then destroy accounts, so callers must not.
    bool SaveWouldLoseRows() const { return mLoadIncomplete; }

    // Writes the named rows, replacing the file atomically; only its owner can
    // read it. When the file is the one last read and someone else changed it
    // since, their changes are merged in (see UsersFileLines::Merged). Returns the
    // file layer's message on failure, in which case the old file is left as it was.
    std::optional<QString> SaveUsersToFile(const QString& path);
    // Writes the file back as it is now, read again, with each password it
    // holds in the clear that this table has hashed replaced by the hash; every
    // other line stays as it is and where it is. Writes nothing when there is
    // nothing to replace or the file is missing; refuses (the reason returned)
    // when a line of it is unreadable.
    std::optional<QString> SaveHashesToFile(const QString& path);

    // The file's lines as read; none for a line that is not UTF-8.
    using FileLines = QList<std::optional<QString>>;
    struct FileRead;

private:
    using ClearTextHashes = QHash<QString, QList<std::shared_ptr<PendingHash>>>;

    bool AppendFromLine(const QString& line, const ClearTextHashes& known);
    ClearTextHashes PendingByName() const;
    UsersFileLines::HashLookup ReadyHashes() const;
    void KeepHashesMadeHere(const QList<Account>& before);
    void TakeRehashVerdicts(const QList<RehashChecks::Check>& checks);
    std::optional<QString> ReplaceRows(const FileRead& read, const FileLines& lines);
    QStringList NamedLines() const;
    void RaiseChanged() const;
    void HashInBackground(QList<std::shared_ptr<PendingHash>> pending);
    void TakeFinishedHashes();
    void CancelHashing();

    QList<Account> mRows;
    // The rows by case-folded user name; made again when first asked after a
    // change that moved or renamed rows.
    mutable QHash<QString, QList<int>> mRowsByName;
    mutable bool mRowsByNameStale = true;
    bool mLoadIncomplete = false;
    // The file as last read or written, and where: what a save compares the
    // file with to see whether someone else changed it since.
    QString mReadPath;
    FileLines mReadLines;
    struct Hashing;
    std::unique_ptr<Hashing> mHashing;
    // Uses mHashing's worker: destroyed first.
    std::unique_ptr<RehashChecks> mRehashChecks;
};

// Where the users file lives: "Users.txt" in the executable's resources folder
// ("<executable name> Resources" beside it, else "Resources" beside it, created
// if missing). When that folder cannot hold the file, the per-user
// configuration folder of the application (created if missing).
QString DefaultUsersFilePath();
// The same choice for a given executable folder and file name.
QString UsersFilePathFor(const FileItem& executableFolder, const QString& executableName);
