#include "window/UsersView.h"

#include "accounts/AccountTable.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

GreyHeader::GreyHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionResizeMode(QHeaderView::Stretch);
    setSectionsClickable(false);
    setHighlightSections(false);
}

bool GreyHeader::Users_PaintHeaderContent(QPainter& painter, const QRect& cell, int) const
{
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.fillRect(cell, FillColour());
    return false;
}

void GreyHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    painter->setFont(font());
    if (!Users_PaintHeaderContent(*painter, rect, logicalIndex)) {
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = logicalIndex;
        option.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        option.textAlignment = defaultAlignment();
        // Only the label: the style's own section background would hide the grey.
        style()->drawControl(QStyle::CE_HeaderLabel, &option, painter, this);
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    painter->restore();
}

QWidget* PasswordDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    editor->setEchoMode(QLineEdit::Password);
    return editor;
}

void PasswordDelegate::setEditorData(QWidget* editor, const QModelIndex&) const
{
    static_cast<QLineEdit*>(editor)->clear();
}

void PasswordDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* lineEdit = static_cast<QLineEdit*>(editor);
    model->setData(index, lineEdit->text(), Qt::EditRole);
    lineEdit->clear();
}

void PasswordDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    static_cast<QLineEdit*>(editor)->clear();
    QStyledItemDelegate::destroyEditor(editor, index);
}

UsersView::UsersView(QWidget* parent) : QTreeView(parent)
{
    setHeader(new GreyHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(DoubleClicked | SelectedClicked | EditKeyPressed);
    setItemDelegateForColumn(AccountTable::PasswordColumn, new PasswordDelegate(this));
}

void UsersView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    header()->setSectionResizeMode(QHeaderView::Stretch);
}

int UsersView::SelectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void UsersView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (index.isValid() && CellPressed
        && CellPressed(index.row(), index.column(), position - visualRect(index).topLeft()))
        return;
    QTreeView::mousePressEvent(event);
}
