#include "window/AccountsModel.h"

#include "accounts/PasswordHash.h"
#include "window/WindowTexts.h"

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
        mRows.append(NewRowState(false));
    mAccounts.Changed = [this] {
        if (!mChangingTable)
            TableReplaced();
    };
}

AccountsModel::~AccountsModel()
{
    mAccounts.Changed = nullptr;
}

AccountsModel::RowState AccountsModel::NewRowState(bool editableInPlace)
{
    RowState state;
    state.Id = mNextId++;
    state.EditableInPlace = editableInPlace;
    return state;
}

void AccountsModel::TableReplaced()
{
    beginResetModel();
    mRows.clear();
    for (int row = 0; row < mAccounts.Count(); ++row)
        mRows.append(NewRowState(false));
    endResetModel();
}

int AccountsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

int AccountsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : AccountTable::ColumnCount;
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
    if (column == AccountTable::PasswordColumn)
        return !mRows.at(row).HashPending && mAccounts.Cell(row, column).isEmpty();
    return mAccounts.Cell(row, column).isEmpty();
}

QVariant AccountsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= mRows.size())
        return {};
    const int row = index.row();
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
    default: return {};
    }
}

Qt::ItemFlags AccountsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (IsEditableInPlace(index.row(), AccountTable::Column(index.column())))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool AccountsModel::IsEditableInPlace(int row, AccountTable::Column column) const
{
    return mRows.at(row).EditableInPlace || column == AccountTable::PasswordColumn;
}

bool AccountsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const auto column = AccountTable::Column(index.column());
    if (!IsEditableInPlace(index.row(), column))
        return false;
    const QString text = value.toString();
    if (column == AccountTable::PasswordColumn) {
        SetPassword(index.row(), text);
        return true;
    }
    if (column == AccountTable::UserNameColumn && NameTakenByAnotherRow(index.row(), text)) {
        emit NameTaken(text);
        return false;
    }
    return SetText(index.row(), column, text);
}

bool AccountsModel::NameTakenByAnotherRow(int row, const QString& name) const
{
    for (int other = 0; other < mAccounts.Count(); ++other) {
        if (other != row && !name.isEmpty()
            && mAccounts.Cell(other, AccountTable::UserNameColumn).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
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
    const quint64 version = ++state.PasswordVersion;
    {
        // SECURITY: the old password stops working now, not when the new hash is ready.
        QScopedValueRollback changing(mChangingTable, true);
        mAccounts.SetCell(row, AccountTable::PasswordColumn, QString());
    }
    if (clearText.isEmpty()) {
        state.HashPending = false;
        EmitRowChanged(row);
        return;
    }
    state.HashPending = true;
    ++mPendingHashes;
    EmitRowChanged(row);

    // A child of the model: if the model goes first, the late hash reaches nobody.
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id = state.Id, version] {
        watcher->deleteLater();
        StoreHash(id, version, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(HashOffThread, clearText));
}

void AccountsModel::StoreHash(RowId id, quint64 version, const std::optional<QString>& hash)
{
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

void AccountsModel::AddUser()
{
    const int row = int(mRows.size());
    beginInsertRows(QModelIndex(), row, row);
    {
        QScopedValueRollback changing(mChangingTable, true);
        // Empty cells: the list draws their prompts as hints.
        mAccounts.Append(Account{});
    }
    mRows.append(NewRowState(true));
    endInsertRows();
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
    emit dataChanged(index(row, 0), index(row, AccountTable::ColumnCount - 1));
}
