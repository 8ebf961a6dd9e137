/*
 * Draws the accounts list and handles its editing by mouse and keyboard. Cell presses, Enter on a
 * Root cell and Delete go to the owner's callbacks when these are set; what they do not take goes
 * to the view's own editing or to QTreeView. Passwords and permissions have their own delegates,
 * which write to the model under Qt::EditRole. The header fills its sections itself and leaves
 * only the label to the style.
 */
#include "window/UsersView.h"

#include "accounts/AccountTable.h"
#include "window/AccountsModel.h"

#include <QComboBox>
#include <QKeyEvent>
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
    // False makes paintSection go on to draw the label, with the bold font set here still on the
    // painter.
    return false;
}

void GreyHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The font and pen changed below must not carry over to the next section, so the painter's
    // state is saved here and restored at the end.
    painter->save();
    painter->setFont(font());
    if (!Users_PaintHeaderContent(*painter, rect, logicalIndex)) {
        QStyleOptionHeader option;
        // Fills in what concerns the header as a whole; rectangle, section, text and alignment
        // belong to one section and are set by hand.
        initStyleOption(&option);
        option.rect = rect;
        option.section = logicalIndex;
        option.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        option.textAlignment = defaultAlignment();
        // Only the label: the style's own section background would hide the grey.
        style()->drawControl(QStyle::CE_HeaderLabel, &option, painter, this);
        painter->setPen(palette().color(QPalette::Mid));
        // Each section draws only its right and bottom edges, so neighbours share one line instead
        // of doubling it.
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
    // The model is not asked for the cell's value, so a stored password does not reach the editor.
    static_cast<QLineEdit*>(editor)->clear();
}

void PasswordDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* lineEdit = static_cast<QLineEdit*>(editor);
    // Read before the editor is cleared. An editor in which nothing was typed hands over an empty
    // string, and what that means is up to the model.
    model->setData(index, lineEdit->text(), Qt::EditRole);
    lineEdit->clear();
}

void PasswordDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // Cleared before the base class disposes of the editor, which it does by a deferred delete:
    // the text would otherwise remain until then.
    static_cast<QLineEdit*>(editor)->clear();
    QStyledItemDelegate::destroyEditor(editor, index);
}

QWidget* PermissionsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QComboBox(parent);
    editor->addItems(AccountsModel::PermissionChoices());
    return editor;
}

void PermissionsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* choices = static_cast<QComboBox*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // Text that is not among the choices is added as a further one. Without it findText would give
    // -1, nothing would be selected, and closing the editor could overwrite the cell with an empty
    // text.
    if (choices->findText(text) < 0)
        choices->addItem(text);
    choices->setCurrentIndex(choices->findText(text));
}

void PermissionsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

UsersView::UsersView(QWidget* parent) : QTreeView(parent)
{
    setHeader(new GreyHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    // The focus is drawn on the current cell, so that the keyboard's place shows.
    setAllColumnsShowFocus(false);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(DoubleClicked | SelectedClicked | EditKeyPressed);
    // A view does not own its delegates; having the view as parent is what deletes them along with
    // it.
    setItemDelegateForColumn(AccountTable::PasswordColumn, new PasswordDelegate(this));
    setItemDelegateForColumn(AccountsModel::PermissionsColumn, new PermissionsDelegate(this));
}

void UsersView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    header()->setSectionResizeMode(QHeaderView::Stretch);
}

int UsersView::SelectedRow() const
{
    // Before a model is set there is no selection model to ask.
    if (!selectionModel())
        return -1;
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void UsersView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // The position is passed relative to the cell: a press at (112, 45) in a cell that starts at
    // (100, 40) arrives as (12, 5). When the callback returns true the tree does not see the
    // press, so it neither selects nor edits. Presses outside the rows skip the callback.
    if (index.isValid() && CellPressed
        && CellPressed(index.row(), index.column(), position - visualRect(index).topLeft()))
        return;
    QTreeView::mousePressEvent(event);
}

void UsersView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    // While an editor is open, Enter and Delete are not intercepted here.
    if (state() != EditingState) {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Tested before the general Enter case, which would otherwise open an editor on the Root
        // cell; it does so when no callback is set.
        if (enter && current.isValid() && current.column() == AccountTable::RootColumn && RootChosenByKey) {
            RootChosenByKey(current.row());
            return;
        }
        if (enter && current.isValid()) {
            edit(current, EditKeyPressed, event);
            return;
        }
        if (event->key() == Qt::Key_Delete && RemovePressed) {
            RemovePressed();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

// The tree's own cursor moves between rows only, and Tab out of an editor
// would edit the same cell again.
QModelIndex UsersView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    int step = 0;
    if (action == MoveNext || action == MoveRight)
        step = 1;
    else if (action == MovePrevious || action == MoveLeft)
        step = -1;
    // Up, Down, Home, End and the page keys keep the tree's own movement, as does a list with no
    // current cell.
    if (step == 0 || !current.isValid())
        return QTreeView::moveCursor(action, modifiers);
    // From column 1, Tab leads to column 2 and Shift+Tab to column 0, in the same row.
    const int column = current.column() + step;
    // Past the row's ends: nowhere, so an editor closes and the cursor stays.
    if (column < 0 || column >= model()->columnCount())
        return {};
    return current.siblingAtColumn(column);
}
