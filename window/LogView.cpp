/*
 * Keeps a bounded log in a list model and paints it in a view whose rows all have one height. A
 * line enters through LogHandler or Loggit and is stored by LogModel::Append, which announces a
 * row only if the filter lets the line through; the view then queues a single CatchUp for the
 * scroll range, the repaint and any scrolling. The scroll bar counts rows, not pixels, and its
 * value is the first visible row, on which the geometry methods rest. Copying and tooltips go by
 * row, so under a filter they reach only the lines shown.
 */
#include "window/LogView.h"

#include "accounts/AccountTable.h"
#include "ftp/Limits.h"
#include "ftp/Replies.h"
#include "window/WindowTexts.h"

#include <QBrush>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>

namespace {

// Empty text counts as blank too, since all_of holds for an empty range.
bool IsBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// A session's line that reports a failure rather than a step of the protocol.
bool IsSessionError(const QString& text)
{
    // Only the fixed words before the message's first placeholder can be compared with a finished
    // line. They are worked out once, on the first call.
    static const QString socketError = FTP::Text::SocketError.left(FTP::Text::SocketError.indexOf(u'%'));
    return text.startsWith(socketError) || text.startsWith(AccountTexts::LogonRefused);
}

constexpr int kColumnPadding = 6;

} // namespace

int LogModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no rows. Without a filter mShown stays empty and the
    // lines themselves are the rows.
    return parent.isValid() ? 0 : int(mFilter.isEmpty() ? mLines.size() : mShown.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const
{
    // LineAt indexes its containers unchecked, so a row past the end has to stop here.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Line& line = LineAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return line.Text;
    case TagRole: return line.Text.left(TagLength);
    case TimeRole: return TimeText(line);
    case SessionRole: return SessionText(line);
    case Qt::BackgroundRole: return QBrush(line.NumericTag ? ReplyColour() : OtherColour());
    case Qt::ForegroundRole: return line.Error ? QVariant(QBrush(ErrorColour())) : QVariant();
    default: return {};
    }
}

void LogModel::Append(const QString& text, quint64 session, QTime time, bool error)
{
    // The tag is judged once, on arrival, because painting asks for the row's colour again and
    // again: "220 Ready" counts as a reply, "USER x" does not.
    Line line{text, time.msecsSinceStartOfDay(), quint32(session), ReadsAsNumber(QStringView(text).left(TagLength)),
              error};
    // Taken before the line is stored, while the size is still the new line's index: with first
    // number 1000 and 50 lines held, the new line is number 1050.
    const quint64 number = mFirstNumber + mLines.size();
    const bool shown = mFilter.isEmpty() || Matches(line);
    const int row = rowCount();
    // The model's contract wants this call before the data changes and endInsertRows after it. A
    // line the filter hides changes no row and so announces nothing.
    if (shown)
        beginInsertRows(QModelIndex(), row, row);
    mLines.push_back(std::move(line));
    // Has to precede endInsertRows: the views it notifies may ask for the row count, which comes
    // from mShown while a filter is set.
    if (shown && !mFilter.isEmpty())
        mShown.push_back(number);
    if (shown)
        endInsertRows();
    // SECURITY: clients make lines as fast as they send commands; the window
    // must not grow with them without end.
    if (mLines.size() > size_t(FTP::Limits::kLogViewLines))
        DropOldest(FTP::Limits::kLogViewLinesDroppedAtOnce);
}

void LogModel::DropOldest(int count)
{
    // Lines numbered below this one go. mShown is in ascending order, so a binary search counts
    // the visible rows among them: dropping 100 lines from number 0 with mShown {5, 40, 250} gives
    // 2 rows.
    const quint64 kept = mFirstNumber + quint64(count);
    const int rows = mFilter.isEmpty()
        ? count
        : int(std::lower_bound(mShown.cbegin(), mShown.cend(), kept) - mShown.cbegin());
    // When the filter hides every dropped line, no row goes and there is no valid range to
    // announce.
    if (rows > 0)
        beginRemoveRows(QModelIndex(), 0, rows - 1);
    mLines.erase(mLines.begin(), mLines.begin() + count);
    mShown.erase(mShown.begin(), mShown.begin() + (mFilter.isEmpty() ? 0 : rows));
    mFirstNumber = kept;
    if (rows > 0)
        endRemoveRows();
}

void LogModel::SetFilter(const QString& text)
{
    // A model reset costs the view its selection and current row, so an unchanged filter must not
    // cause one.
    if (text == mFilter)
        return;
    beginResetModel();
    mFilter = text;
    std::deque<quint64>().swap(mShown);
    if (!mFilter.isEmpty()) {
        // Walking from oldest to newest keeps mShown ascending, which the search in DropOldest
        // depends on.
        for (size_t index = 0; index < mLines.size(); ++index) {
            if (Matches(mLines[index]))
                mShown.push_back(mFirstNumber + index);
        }
    }
    endResetModel();
}

QString LogModel::NewestCopyText() const
{
    QString text;
    // Reads the stored lines and not the rows, so LineLogged gets lines that the filter hides.
    // After a clear the result is empty.
    if (!mLines.empty())
        AppendCopyText(text, mLines.back());
    return text;
}

// HH:mm:ss by hand: QTime::toString parses its format on every call, which
// Copy All on a long log would pay once per line.
void LogModel::AppendTimeText(QString& out, const Line& line)
{
    // 45296789 ms are 45296 s: 45296 / 3600 = 12, 45296 / 60 % 60 = 34 and 45296 % 60 = 56,
    // written as 12:34:56.
    const int seconds = line.MillisecondsSinceMidnight / 1000;
    const int fields[] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            out += u':';
        out += QChar(u'0' + fields[i] / 10);
        out += QChar(u'0' + fields[i] % 10);
    }
}

QString LogModel::TimeText(const Line& line)
{
    QString text;
    AppendTimeText(text, line);
    return text;
}

QString LogModel::SessionText(const Line& line)
{
    return line.Session == 0 ? WindowTexts::NoSessionMark : u'#' + QString::number(line.Session);
}

// Appends in place, so AllText fills one buffer instead of joining a string per line. The session
// is written in the same form as SessionText gives the view; change both together.
void LogModel::AppendCopyText(QString& out, const Line& line)
{
    AppendTimeText(out, line);
    out += u' ';
    if (line.Session == 0) {
        out += WindowTexts::NoSessionMark;
    } else {
        out += u'#';
        out += QString::number(line.Session);
    }
    out += u' ';
    out += line.Text;
}

QString LogModel::CopyText(int row) const
{
    QString text;
    // The row must exist, as LineAt does not check it; callers pass a selected row.
    AppendCopyText(text, LineAt(row));
    return text;
}

void LogModel::Clear()
{
    beginResetModel();
    // A fresh container gives the memory of a long log back.
    std::deque<Line>().swap(mLines);
    std::deque<quint64>().swap(mShown);
    // Numbering starts over, which is sound only because mShown was emptied too: old numbers would
    // point at the wrong lines. The filter itself stays in force.
    mFirstNumber = 0;
    endResetModel();
}

QString LogModel::AllText() const
{
    // The time, the session and two spaces come to about a dozen characters.
    constexpr qsizetype kColumnsLength = 12;
    const int rows = rowCount();
    // The first pass only adds up lengths, so the buffer is allocated up front. An estimate that
    // falls short costs a reallocation, not text.
    qsizetype length = 0;
    for (int row = 0; row < rows; ++row)
        length += LineAt(row).Text.size() + kColumnsLength + 1;
    QString all;
    all.reserve(length);
    for (int row = 0; row < rows; ++row) {
        AppendCopyText(all, LineAt(row));
        all += u'\n';
    }
    return all;
}

bool LogModel::ReadsAsNumber(QStringView tag)
{
    tag = tag.trimmed();
    if (!tag.isEmpty() && (tag.front() == u'+' || tag.front() == u'-'))
        tag = tag.mid(1);
    int digits = 0;
    int points = 0;
    for (const QChar c : tag) {
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.')
            ++points;
        else
            return false;
    }
    // "+1." passes with one digit and one point. An empty tag or a lone "-" fails for want of a
    // digit, and "1.." for its second point.
    return digits > 0 && points <= 1;
}

LogView::LogView(QWidget* parent) : QAbstractItemView(parent)
{
    // Also creates the selection model that SelectedRow, setSelection and painting use.
    setModel(&mLines);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mSearch = new QLineEdit(this);
    mSearch->setObjectName(QStringLiteral("LogSearch"));
    mSearch->setPlaceholderText(WindowTexts::SearchLog);
    mSearch->setClearButtonEnabled(true);
    // Tab does not stop at the field; it takes the focus by a click or the Find shortcut.
    mSearch->setFocusPolicy(Qt::ClickFocus);
    // The range is set before scrolling because scrollToBottom goes to the bar's maximum, which
    // would otherwise still belong to the former rows.
    connect(mSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        mLines.SetFilter(text);
        UpdateScrollRange();
        scrollToBottom();
    });
    // Works while the list or its search field has the focus, not from elsewhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        mSearch->setFocus(Qt::ShortcutFocusReason);
        mSearch->selectAll();
    });
    // Keeps a strip above the viewport free for the search field, so the field covers no rows;
    // resizeEvent places it there.
    setViewportMargins(0, mSearch->sizeHint().height(), 0, 0);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    const QRect inside = contentsRect();
    mSearch->setGeometry(inside.left(), inside.top(), inside.width(), mSearch->sizeHint().height());
}

int LogView::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void LogView::LogHandler(quint64 session, const QString& text)
{
    if (!IsBlank(text))
        Loggit(text, session, IsSessionError(text));
}

// A wish to scroll, once noted, holds until CatchUp clears it, so later lines of the same burst
// cannot lose it.
void LogView::Loggit(const QString& text, quint64 session, bool error)
{
    try {
        // Judged before the line changes the scroll range: an operator
        // reading further up keeps the place.
        mScrollToEndWanted = mScrollToEndWanted || AtEnd();
        mLines.Append(text, session, Clock(), error);
        // Runs inside the try block, so an exception from the callback does not reach the session
        // either.
        if (LineLogged)
            LineLogged(mLines.NewestCopyText());
        // Needed although rowsInserted schedules as well: a line hidden by the filter inserts no
        // row, and the noted wish to scroll would stay set.
        ScheduleCatchUp();
    } catch (...) {
        // Out of memory for the line: the log misses it, the session goes on.
    }
}

void LogView::ScheduleCatchUp()
{
    // One queued call serves all lines that arrive before it runs.
    if (mCatchUpPending)
        return;
    mCatchUpPending = true;
    QMetaObject::invokeMethod(this, &LogView::CatchUp, Qt::QueuedConnection);
}

void LogView::CatchUp()
{
    // Cleared first, so that a change made during the update can queue another turn.
    mCatchUpPending = false;
    // The range has to grow before scrollToBottom, or the view would stop short of the new lines.
    UpdateScrollRange();
    viewport()->update();
    if (mScrollToEndWanted) {
        mScrollToEndWanted = false;
        scrollToBottom();
    }
}

void LogView::Listbox1_ConstructContextualMenu(QMenu& menu)
{
    menu.addAction(WindowTexts::Copy);
    menu.addAction(WindowTexts::CopyAll);
    menu.addAction(WindowTexts::ClearLog);
}

bool LogView::Listbox1_ContextualMenuItemSelected(const QString& itemText)
{
    const auto is = [&](const QString& name) { return itemText.compare(name, Qt::CaseInsensitive) == 0; };
    if (is(WindowTexts::Copy)) {
        if (const int row = SelectedRow(); row >= 0)
            CopyToClipboard(mLines.CopyText(row));
    } else if (is(WindowTexts::CopyAll)) {
        CopyToClipboard(mLines.AllText());
    } else if (is(WindowTexts::ClearLog)) {
        mLines.Clear();
    }
    return true;
}

bool LogView::Listbox1_KeyDown(const QKeyEvent& event)
{
    // Other modifiers held along with Control do not matter.
    if (!event.modifiers().testFlag(Qt::ControlModifier))
        return false;
    if (event.key() == Qt::Key_C) {
        const int row = SelectedRow();
        // With nothing to copy the key is reported as unhandled; keyPressEvent then swallows it
        // before the base class can act on it.
        if (row < 0)
            return false;
        CopyToClipboard(mLines.CopyText(row));
        return true;
    }
    if (event.key() == Qt::Key_A) {
        CopyToClipboard(mLines.AllText());
        return true;
    }
    return false;
}

void LogView::CopyToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // The log's own keys come first, so Control+A copies the log and never reaches the base view's
    // select-all. Arrow and page keys fall through to the base class, which calls moveCursor.
    if (Listbox1_KeyDown(*event)) {
        event->accept();
        return;
    }
    // The item view's own Copy key copies the current row even when no row is
    // selected; the log leaves the clipboard alone then.
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    // The handler returns while the menu is still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    Listbox1_ConstructContextualMenu(*menu);
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) { Listbox1_ContextualMenuItemSelected(action->text()); });
    // popup, not exec: the event loop must keep serving the sessions.
    menu->popup(event->globalPos());
    event->accept();
}

int LogView::RowHeight() const
{
    // One height for every row lets rows and pixels be converted by plain multiplication and
    // division, with no stored layout.
    return fontMetrics().height() + 4;
}

int LogView::TimeColumnWidth() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + kColumnPadding;
}

int LogView::SessionColumnWidth() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("#0000")) + kColumnPadding;
}

bool LogView::AtEnd() const
{
    // A log that fits the viewport has the range 0 to 0 and so counts as being at its end.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

QString LogView::ToolTipFor(int row) const
{
    if (row < 0 || row >= mLines.rowCount())
        return {};
    const QString text = mLines.Text(row);
    // The delegate's own margins around the text, on both sides.
    const int room = viewport()->width() - TimeColumnWidth() - SessionColumnWidth() - 2 * kColumnPadding;
    // With a viewport of 400 and columns of 60 and 40, the text has 400 - 60 - 40 - 12 = 288
    // pixels; only a wider one gets a tooltip.
    return fontMetrics().horizontalAdvance(text) > room ? text : QString();
}

bool LogView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Below the last row indexAt gives an invalid index, whose row is -1; ToolTipFor answers
        // that with empty text, which hides the tooltip.
        const QString tip = ToolTipFor(indexAt(help->pos()).row());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

int LogView::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int LogView::WholeRowsInSight() const
{
    // A viewport lower than one row still counts as one, or paging would not move at all.
    return std::max(1, viewport()->height() / RowHeight());
}

int LogView::RowAt(int y) const
{
    // Division truncates towards zero, which would put points just above the viewport on the first
    // visible row. With rows of 20 pixels, y = -1 and y = -20 give one row before it, y = -21 two,
    // and y = 39 one row after it.
    return FirstVisibleRow() + (y < 0 ? -1 - (-y - 1) / RowHeight() : y / RowHeight());
}

int LogView::verticalOffset() const
{
    // The scroll position in pixels, converted from the bar's rows.
    return FirstVisibleRow() * RowHeight();
}

QRect LogView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != &mLines)
        return {};
    // Rows above the first visible one get a negative top, in line with RowAt.
    return QRect(0, (index.row() - FirstVisibleRow()) * RowHeight(), viewport()->width(), RowHeight());
}

QModelIndex LogView::indexAt(const QPoint& point) const
{
    const int row = RowAt(point.y());
    if (row < 0 || row >= mLines.rowCount())
        return {};
    return mLines.index(row);
}

void LogView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int first = FirstVisibleRow();
    const int inSight = WholeRowsInSight();
    // Results outside the range need no check here, as the scroll bar limits its value itself.
    switch (hint) {
    case PositionAtTop: verticalScrollBar()->setValue(row); break;
    case PositionAtBottom: verticalScrollBar()->setValue(row - inSight + 1); break;
    case PositionAtCenter: verticalScrollBar()->setValue(row - inSight / 2); break;
    case EnsureVisible:
        // With first row 10 and 5 in sight, rows 10 to 14 leave the view alone, while row 15
        // scrolls it to 15 - 5 + 1 = 11.
        if (row < first)
            verticalScrollBar()->setValue(row);
        else if (row >= first + inSight)
            verticalScrollBar()->setValue(row - inSight + 1);
        break;
    }
}

QModelIndex LogView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = mLines.rowCount();
    if (count == 0)
        return {};
    // Without a current row the count starts at -1, so MoveDown lands on row 0, and MoveUp, at -2,
    // is clamped to row 0.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: row = current - 1; break;
    case MoveDown:
    case MoveNext: row = current + 1; break;
    case MovePageUp: row = current - WholeRowsInSight(); break;
    case MovePageDown: row = current + WholeRowsInSight(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    default: break;
    }
    return mLines.index(std::clamp(row, 0, count - 1));
}

void LogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int count = mLines.rowCount();
    const int top = std::max(0, RowAt(rect.normalized().top()));
    const int bottom = std::min(count - 1, RowAt(rect.normalized().bottom()));
    // Nothing lies under the rectangle, as with an empty log or a click below the last row. The
    // command is still passed on, so one that clears the selection does so.
    if (top > bottom) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(QItemSelection(mLines.index(top), mLines.index(bottom)), command);
}

QRegion LogView::visualRegionForSelection(const QItemSelection& selection) const
{
    const int first = FirstVisibleRow();
    // One row more than fits whole, so that a row cut off at the lower edge is included.
    const int last = first + WholeRowsInSight();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top <= bottom)
            region += visualRect(mLines.index(top)).united(visualRect(mLines.index(bottom)));
    }
    return region;
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int count = mLines.rowCount();
    // Only rows touched by the area to repaint are visited, which keeps the cost apart from the
    // length of the log.
    const int first = std::max(0, RowAt(event->rect().top()));
    const int last = std::min(count - 1, RowAt(event->rect().bottom()));
    const QModelIndex current = currentIndex();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = mLines.index(row);
        // A fresh copy per row, so that the selected and focus states do not carry over to the
        // next one.
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = visualRect(index);
        if (selectionModel()->isSelected(index))
            rowOption.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            rowOption.state |= QStyle::State_HasFocus;
        PaintColumns(painter, rowOption, index);
        // Moves the left edge and keeps the right one, leaving the delegate the rest of the row.
        // PaintColumns needs the full rectangle, so this follows it.
        rowOption.rect.setLeft(TimeColumnWidth() + SessionColumnWidth());
        itemDelegateForIndex(index)->paint(&painter, rowOption, index);
    }
}

// The time and session columns, on the row's own fill, before the delegate
// draws the line's text in the rest of the row.
void LogView::PaintColumns(QPainter& painter, const QStyleOptionViewItem& rowOption, const QModelIndex& index) const
{
    QStyleOptionViewItem columns = rowOption;
    columns.rect.setWidth(TimeColumnWidth() + SessionColumnWidth());
    // The delegate fetches this brush from the model by itself; the columns are drawn without it
    // and need the brush set by hand.
    columns.backgroundBrush = index.data(Qt::BackgroundRole).value<QBrush>();
    columns.state &= ~QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &columns, &painter, this);
    const bool selected = rowOption.state.testFlag(QStyle::State_Selected);
    painter.setPen(selected ? palette().color(QPalette::HighlightedText) : LogModel::ColumnTextColour());
    // With columns of 60 and 40 pixels, the time occupies 3 to 63 and the session 63 to 97, which
    // leaves 3 pixels before the text begins at 100.
    QRect time = columns.rect.adjusted(kColumnPadding / 2, 0, 0, 0);
    time.setWidth(TimeColumnWidth());
    painter.drawText(time, Qt::AlignLeft | Qt::AlignVCenter, index.data(LogModel::TimeRole).toString());
    QRect session = time.translated(TimeColumnWidth(), 0);
    session.setWidth(SessionColumnWidth() - kColumnPadding);
    painter.drawText(session, Qt::AlignRight | Qt::AlignVCenter, index.data(LogModel::SessionRole).toString());
}

void LogView::scrollContentsBy(int, int)
{
    // The distances arrive in the bar's units, here rows, so the whole viewport is repainted
    // instead of being shifted by pixels.
    viewport()->update();
}

void LogView::UpdateScrollRange()
{
    // The maximum is the first row that brings the last one fully into sight: 100 rows with 20 in
    // sight give 80. A log that fits gives 0.
    verticalScrollBar()->setRange(0, std::max(0, mLines.rowCount() - WholeRowsInSight()));
}

void LogView::updateGeometries()
{
    verticalScrollBar()->setSingleStep(1);
    // The number of rows in sight depends on the viewport's height, so the page step and the range
    // are both set again here.
    verticalScrollBar()->setPageStep(WholeRowsInSight());
    UpdateScrollRange();
    QAbstractItemView::updateGeometries();
}

void LogView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // The scroll range and the picture follow once per turn of the event
    // loop, not once per line: a burst of lines costs one range change and one
    // repaint. Nothing else depends on the row count.
    ScheduleCatchUp();
}

// With the bar at 500 and rows 0 to 99 leaving, the new value 400 shows the same lines. This runs
// before the rows are gone; CatchUp shortens the range afterwards.
void LogView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The oldest lines go: an operator reading further up keeps the lines in sight.
    if (!AtEnd())
        verticalScrollBar()->setValue(std::max(0, verticalScrollBar()->value() - (end - start + 1)));
    ScheduleCatchUp();
}
