#pragma once

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>

// The heading row of Users: bold headings over a light grey fill.
class GreyHeader : public QHeaderView {
    Q_OBJECT
public:
    static QColor FillColour() { return QColor(210, 210, 210); }

    explicit GreyHeader(QWidget* parent = nullptr);

    // Fills the cell and makes the painter's font bold; always "not handled",
    // so the heading text is drawn over the grey afterwards.
    bool Users_PaintHeaderContent(QPainter& painter, const QRect& cell, int column) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Edits a password cell: the typing is hidden, the editor starts empty, and the
// typed text leaves the editor as soon as it is handed to the model.
class PasswordDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // Also when the editing is cancelled.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
};

// Edits a Permissions cell: the three usual choices, and the letters the cell
// holds when they are none of them.
class PermissionsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// The accounts list Users: equal columns under a grey heading row,
// single-row selection, the password column edited through PasswordDelegate.
// The keyboard reaches every cell: Left and Right move between the cells of
// the row, Tab and Shift+Tab while a cell is edited edit the next or previous
// one, F2 or Enter edits the current cell, Enter on a Root cell asks for a
// folder instead, and Delete asks to remove the account.
class UsersView : public QTreeView {
    Q_OBJECT
public:
    explicit UsersView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The selected row, -1 when none.
    int SelectedRow() const;

    // Told about every press on a cell before the list handles it (the
    // selection is still the one from before the press). Returns whether the
    // press was handled; the list's own handling runs otherwise.
    std::function<bool(int row, int column, const QPoint& positionInCell)> CellPressed;
    // Enter on a Root cell that is not being edited.
    std::function<void(int row)> RootChosenByKey;
    // Delete on the list, not in an editor.
    std::function<void()> RemovePressed;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};
