#pragma once

#include "accounts/AccountTable.h"

#include <QAbstractTableModel>
#include <QList>

// The account table as the Users list shows and edits it: the three columns of
// the table and the account's permissions, never a password (a fixed mask),
// empty cells drawn as grey prompts that are never data. Every cell may be
// edited in place. A user name that another row holds, in any letter case, is
// refused (NameTaken follows, naming that account), and so is a root that is
// not a folder (RootMissing). A row that holds a password or root but no name
// is marked: it is not saved until it has one.
//
// A typed password is hashed on a worker thread. Until the hash is stored the
// row shows the mask and has no password, so the old one stops working at
// once and the new one starts working when the hash is ready.
class AccountsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Names a row for as long as it exists, whatever rows are added or removed
    // around it: work that finishes later (a hash, a folder chooser) finds its
    // row by it, or finds it gone.
    using RowId = quint64;
    static constexpr int PermissionsColumn = AccountTable::ColumnCount;
    // What the Permissions column offers, in its order.
    static QStringList PermissionChoices();
    static QString PermissionsText(FTP::Permissions allowed);

    // Takes the table's Changed callback, to follow loads made behind its back.
    explicit AccountsModel(AccountTable& accounts, QObject* parent = nullptr);
    ~AccountsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Refuses a text that the users file cannot keep (TextRefused then
    // follows); the cell keeps its text.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Appends an empty row; it cannot log on yet. Its row.
    int AddUser();
    bool RemoveUser(int row);

    RowId IdOf(int row) const { return mRows.at(row).Id; }
    // The row's index now, -1 when it is gone.
    int RowOf(RowId id) const;
    // False when the row is gone or the text cannot be kept.
    bool SetRoot(RowId id, const QString& rootPath);

    // Rows that hold a password or root but no user name, which a save leaves out.
    QList<int> UnnamedRows() const;
    bool HashesPending() const { return mPendingHashes > 0; }

signals:
    void TextRefused();
    // The account that holds the name, its name as written.
    void NameTaken(const QString& name);
    void RootMissing(const QString& rootPath);
    // The last pending password hash has been stored (or dropped).
    void HashesSettled();

private:
    struct RowState {
        RowId Id = 0;
        // Which typed password the row waits for; a hash of an older one is dropped.
        quint64 PasswordVersion = 0;
        bool HashPending = false;
    };

    RowState NewRowState();
    bool IsUnnamed(int row) const;
    static QString HintFor(AccountTable::Column column);
    bool ShowsHint(int row, AccountTable::Column column) const;
    // The other row that holds the name, -1 when none.
    int RowNamed(const QString& name, int except) const;
    // The table changed behind the model's back (a load): every row is new.
    void TableReplaced();
    bool SetText(int row, AccountTable::Column column, const QString& text);
    void SetPassword(int row, const QString& clearText);
    void StoreHash(RowId id, quint64 version, const std::optional<QString>& hash);
    void EmitRowChanged(int row);

    AccountTable& mAccounts;
    QList<RowState> mRows;
    RowId mNextId = 1;
    int mPendingHashes = 0;
    // Set while the model itself changes the table, which then needs no reset.
    bool mChangingTable = false;
};
