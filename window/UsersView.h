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

// The accounts list Users: three equal columns under a grey heading row,
// single-row selection, the password column edited through PasswordDelegate.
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

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
