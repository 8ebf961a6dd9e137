/*
 * Presents the accounts of an AccountTable as an editable Qt table and hashes typed passwords in
 * the background. The table holds the values, while mRows holds an id and hashing state for the
 * same row index, so both must grow and shrink together. Edits enter through setData, which checks
 * them and writes to the table with mChangingTable set, so that the Changed callback does not
 * answer with a reset. A password takes a longer path: SetPassword clears the cell and starts a
 * job, and StoreHash later finds the row by id and version.
 */
#include "window/AccountsModel.h"

#include "accounts/PasswordHash.h"
#include "platform/FileItem.h"
#include "window/WindowTexts.h"

#include <QColor>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPalette>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Runs on a worker thread. No hash (out of memory) leaves the row without a
// password rather than letting the exception reach the event loop.
std::optional<QString> HashOffThread(const QString& clearText)
{
    try {
        return HashPassword(clearText);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

AccountsModel::AccountsModel(AccountTable& accounts, QObject* parent) : QAbstractTableModel(parent), mAccounts(accounts)
{
    for (int row = 0; row < mAccounts.Count(); ++row)
        mRows.append(NewRowState());
    // Takes over the table's single callback slot. The flag matters because a reset gives every
    // row a new id, which would orphan the hash jobs under way.
    mAccounts.Changed = [this] {
        if (!mChangingTable)
            TableReplaced();
    };
}

AccountsModel::~AccountsModel()
{
    // The callback captures this, so it must not stay in a table that can be changed after the
    // model is gone.
    mAccounts.Changed = nullptr;
}

AccountsModel::RowState AccountsModel::NewRowState()
{
    RowState state;
    // Ids count up from 1 and are not reused, so an id kept for a removed row can't match a later
    // one.
    state.Id = mNextId++;
    return state;
}

QStringList AccountsModel::PermissionChoices()
{
    // The order must match the letters array in setData, which is indexed by a choice's position
    // here.
    return {WindowTexts::ReadOnly, WindowTexts::ReadAndUpload, WindowTexts::FullAccess};
}

QString AccountsModel::PermissionsText(FTP::Permissions allowed)
{
    using FTP::Permissions;
    if (allowed == Permissions(Permissions::Read))
        return WindowTexts::ReadOnly;
    if (allowed == Permissions(Permissions::Read | Permissions::Write))
        return WindowTexts::ReadAndUpload;
    if (allowed == Permissions::Everything())
        return WindowTexts::FullAccess;
    // A combination outside the three choices is shown as its letters, a form setData also passes
    // to FromLetters.
    return allowed.Letters();
}

// Rows get fresh ids even when the same accounts were loaded again, so a hash begun before the
// load finds no row and is dropped. The pending count is left alone, since those jobs still finish
// and each lowers it.
void AccountsModel::TableReplaced()
{
    beginResetModel();
    mRows.clear();
    for (int row = 0; row < mAccounts.Count(); ++row)
        mRows.append(NewRowState());
    endResetModel();
}

int AccountsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

int AccountsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : PermissionsColumn + 1;
}

QString AccountsModel::HintFor(AccountTable::Column column)
{
    switch (column) {
    case AccountTable::UserNameColumn: return AccountTexts::NewUserNamePrompt;
    case AccountTable::PasswordColumn: return AccountTexts::NoPasswordPrompt;
    default: return WindowTexts::NewRoot;
    }
}

bool AccountsModel::ShowsHint(int row, AccountTable::Column column) const
{
    // While a hash is being made the cell is empty, yet the mask is due, because a password has
    // been typed.
    if (column == AccountTable::PasswordColumn)
        return !mRows.at(row).HashPending && mAccounts.Cell(row, column).isEmpty();
    return mAccounts.Cell(row, column).isEmpty();
}

// A wholly empty row, as AddUser makes it, is not marked. A pending hash counts as a password
// here, although the table has none yet.
bool AccountsModel::IsUnnamed(int row) const
{
    const Account& account = mAccounts.Row(row);
    return !AccountTable::IsNamed(account)
        && (!account.ReadyHash().isEmpty() || mRows.at(row).HashPending || !account.RootPath.isEmpty());
}

QList<int> AccountsModel::UnnamedRows() const
{
    QList<int> rows;
    for (int row = 0; row < mRows.size(); ++row) {
        if (IsUnnamed(row))
            rows.append(row);
    }
    return rows;
}

QVariant AccountsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= mRows.size())
        return {};
    const int row = index.row();
    // The mark and its tool tip are decided before the column is looked at, so they cover the
    // whole row.
    if (role == Qt::BackgroundRole && IsUnnamed(row))
        return QColor(255, 205, 205);
    if (role == Qt::ToolTipRole && IsUnnamed(row))
        return WindowTexts::UnnamedRowToolTip;
    // This column lies one past the table's own, so it must be handled before the cast to
    // AccountTable::Column.
    if (index.column() == PermissionsColumn)
        return role == Qt::DisplayRole || role == Qt::EditRole ? PermissionsText(mAccounts.Row(row).Allowed) : QVariant();
    const auto column = AccountTable::Column(index.column());
    switch (role) {
    case Qt::EditRole:
        // SECURITY: the editor of a password starts empty: the cell never holds a password.
        return column == AccountTable::PasswordColumn ? QString() : mAccounts.Cell(row, column);
    case Qt::DisplayRole:
        if (ShowsHint(row, column))
            return HintFor(column);
        return column == AccountTable::PasswordColumn ? WindowTexts::PasswordMask : mAccounts.Cell(row, column);
    case Qt::ForegroundRole:
        return ShowsHint(row, column) ? QVariant(QGuiApplication::palette().brush(QPalette::PlaceholderText)) : QVariant();
    default:
        return {};
    }
}

QVariant AccountsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case AccountTable::UserNameColumn: return WindowTexts::UsernameHeading;
    case AccountTable::PasswordColumn: return WindowTexts::PasswordHeading;
    case AccountTable::RootColumn: return WindowTexts::RootHeading;
    case PermissionsColumn: return WindowTexts::PermissionsHeading;
    default: return {};
    }
}

Qt::ItemFlags AccountsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsEditable;
}

bool AccountsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= mRows.size())
        return false;
    const QString text = value.toString();
    if (index.column() == PermissionsColumn) {
        const qsizetype choice = PermissionChoices().indexOf(text);
        const QString letters[] = {QStringLiteral("r"), QStringLiteral("rw"), QStringLiteral("rwd")};
        // A choice is turned into letters by position: the second one has index 1 and gives "rw".
        // Any other text is tried as letters itself, and refused if it doesn't parse.
        const std::optional<FTP::Permissions> allowed = FTP::Permissions::FromLetters(choice >= 0 ? letters[choice] : text);
        QScopedValueRollback changing(mChangingTable, true);
        if (!allowed || !mAccounts.SetPermissions(index.row(), *allowed))
            return false;
        EmitRowChanged(index.row());
        return true;
    }
    const auto column = AccountTable::Column(index.column());
    if (column == AccountTable::PasswordColumn) {
        SetPassword(index.row(), text);
        return true;
    }
    if (column == AccountTable::UserNameColumn) {
        // The edited row is left out of the search, so changing only the letter case of its own
        // name is allowed.
        if (const int holder = RowNamed(text, index.row()); holder >= 0) {
            emit NameTaken(mAccounts.Cell(holder, AccountTable::UserNameColumn));
            return false;
        }
    }
    // A root is checked when it is typed, not first at the next logon.
    if (column == AccountTable::RootColumn && !text.isEmpty() && AccountTable::CanHold(column, text)
        && !FileItem::ForPath(text).IsFolder()) {
        emit RootMissing(text);
        return false;
    }
    // An empty root skips the folder check and can thus clear the cell. A root the column can't
    // hold skips it too, so that SetText reports it with TextRefused.
    return SetText(index.row(), column, text);
}

int AccountsModel::RowNamed(const QString& name, int except) const
{
    // Several rows may be without a name at once, so an empty name is never taken.
    if (name.isEmpty())
        return -1;
    for (int other = 0; other < mAccounts.Count(); ++other) {
        if (other != except && mAccounts.Cell(other, AccountTable::UserNameColumn).compare(name, Qt::CaseInsensitive) == 0)
            return other;
    }
    return -1;
}

bool AccountsModel::SetText(int row, AccountTable::Column column, const QString& text)
{
    if (!AccountTable::CanHold(column, text)) {
        emit TextRefused();
        return false;
    }
    QScopedValueRollback changing(mChangingTable, true);
    if (!mAccounts.SetCell(row, column, text))
        return false;
    EmitRowChanged(row);
    return true;
}

void AccountsModel::SetPassword(int row, const QString& clearText)
{
    RowState& state = mRows[row];
    // Each typed password outdates the jobs before it. If a second one is typed while version 1 is
    // being hashed, the row moves to version 2; the result for 1 is then dropped and the row stays
    // pending until 2 arrives.
    const quint64 version = ++state.PasswordVersion;
    {
        // SECURITY: the old password stops working now, not when the new hash is ready.
        QScopedValueRollback changing(mChangingTable, true);
        // The flag also keeps the state reference valid, since a reset would clear mRows while it
        // is in use.
        mAccounts.SetCell(row, AccountTable::PasswordColumn, QString());
    }
    if (clearText.isEmpty()) {
        // An earlier job may still be running. Its version is now old, so it can't bring the
        // password back.
        state.HashPending = false;
        EmitRowChanged(row);
        return;
    }
    state.HashPending = true;
    // Counts jobs, not rows: two passwords typed quickly into one row count as two until both have
    // finished.
    ++mPendingHashes;
    EmitRowChanged(row);

    // A child of the model: if the model goes first, the late hash reaches nobody.
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id = state.Id, version] {
        // Deletion waits for the event loop, so the result can still be read on the next line.
        watcher->deleteLater();
        StoreHash(id, version, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(HashOffThread, clearText));
}

void AccountsModel::StoreHash(RowId id, quint64 version, const std::optional<QString>& hash)
{
    // Lowered for dropped and failed hashes as well, or HashesSettled would never follow.
    --mPendingHashes;
    const int row = RowOf(id);
    // The row may have been removed, or given a newer password, meanwhile.
    if (row >= 0 && mRows.at(row).PasswordVersion == version) {
        mRows[row].HashPending = false;
        if (hash) {
            QScopedValueRollback changing(mChangingTable, true);
            mAccounts.SetCell(row, AccountTable::PasswordColumn, *hash);
        }
        EmitRowChanged(row);
    }
    if (mPendingHashes == 0)
        emit HashesSettled();
}

int AccountsModel::AddUser()
{
    const int row = int(mRows.size());
    beginInsertRows(QModelIndex(), row, row);
    {
        // The table and mRows must both have the new row before endInsertRows, when views start
        // reading it.
        QScopedValueRollback changing(mChangingTable, true);
        // Empty cells: the list draws their prompts as hints.
        mAccounts.Append(Account{});
    }
    mRows.append(NewRowState());
    endInsertRows();
    return row;
}

bool AccountsModel::RemoveUser(int row)
{
    if (row < 0 || row >= mRows.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    {
        QScopedValueRollback changing(mChangingTable, true);
        mAccounts.Remove(row);
    }
    mRows.removeAt(row);
    endRemoveRows();
    return true;
}

int AccountsModel::RowOf(RowId id) const
{
    for (int row = 0; row < mRows.size(); ++row) {
        if (mRows.at(row).Id == id)
            return row;
    }
    return -1;
}

bool AccountsModel::SetRoot(RowId id, const QString& rootPath)
{
    const int row = RowOf(id);
    return row >= 0 && SetText(row, AccountTable::RootColumn, rootPath);
}

void AccountsModel::EmitRowChanged(int row)
{
    // The whole row is repainted, because a change in one cell can set or clear the mark on the
    // others.
    emit dataChanged(index(row, 0), index(row, PermissionsColumn));
}
