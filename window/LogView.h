#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QTime>

#include <deque>
#include <functional>

class QLineEdit;
class QMenu;

namespace FTP {
class Server;
}

// The newest lines of the log (FTP::Limits::kLogViewLines at most), in the
// order they arrived, each with the time it arrived and the number of the
// session that logged it (0: the listener or the window). Rows are only ever
// appended one at a time, removed a block at a time from the start as the
// bound is reached, or removed all at once.
class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The first three characters of the line, fixed when it is added: a reply
    // line's tag is its code, which is what the row's colour tells apart.
    static constexpr int TagRole = Qt::UserRole;
    // The two columns before the line's text, as they are shown and copied.
    static constexpr int TimeRole = Qt::UserRole + 1;
    static constexpr int SessionRole = Qt::UserRole + 2;
    static constexpr int TagLength = 3;
    // Errors are written in this colour, over the row's fill.
    static QColor ErrorColour() { return QColor(200, 0, 0); }
    // 40 % opaque fills: replies on blue, everything else on green.
    static QColor ReplyColour() { return QColor(0, 128, 255, 102); }
    static QColor OtherColour() { return QColor(0, 255, 64, 102); }
    // The time and session columns: quieter than the text, and still at least
    // 4.5:1 against either fill over a white list.
    static QColor ColumnTextColour() { return QColor(64, 64, 64); }

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Constant time (amortised), whatever the length of the log.
    void Append(const QString& text, quint64 session, QTime time, bool error);
    void Clear();
    // Shows only the lines whose text holds `text`, in any letter case; empty
    // shows every line. Reads the whole log once.
    void SetFilter(const QString& text);
    const QString& Filter() const { return mFilter; }
    // The line appended last, as Copy gives it, shown or not.
    QString NewestCopyText() const;

    // The line's own text, exactly as it was logged.
    QString Text(int row) const { return LineAt(row).Text; }
    bool IsError(int row) const { return LineAt(row).Error; }
    // The row as Copy puts it on the clipboard: time, session and text.
    QString CopyText(int row) const;
    // Every row as CopyText gives it, each followed by a line feed, the last one too.
    QString AllText() const;

    // Whether a tag, stripped of white space at both ends, reads as a decimal
    // number: an optional sign, digits and at most one decimal point.
    static bool ReadsAsNumber(QStringView tag);

private:
    struct Line {
        QString Text;
        int MillisecondsSinceMidnight = 0;
        quint32 Session = 0;
        bool NumericTag = false;
        bool Error = false;
    };
    static void AppendTimeText(QString& out, const Line& line);
    static QString TimeText(const Line& line);
    static QString SessionText(const Line& line);
    static void AppendCopyText(QString& out, const Line& line);
    // Grows in blocks and never moves the lines it holds: one contiguous list
    // would copy every line each time it outgrew its memory, a stall that
    // grows with the log.
    std::deque<Line> mLines;
    // While a filter is set, the rows: the numbers of the lines shown, a
    // line's number counting every line appended since the log was cleared.
    QString mFilter;
    std::deque<quint64> mShown;
    quint64 mFirstNumber = 0; // the number of mLines.front()

    bool Matches(const Line& line) const { return line.Text.contains(mFilter, Qt::CaseInsensitive); }
    const Line& LineAt(int row) const
    {
        return mFilter.isEmpty() ? mLines[size_t(row)] : mLines[size_t(mShown[size_t(row)] - mFirstNumber)];
    }
    void DropOldest(int count);
};

// The log list Listbox1. It paints only the rows in sight and keeps no
// per-row layout, so appending a line and repainting cost the same however
// long the log grows; scrolling to the newest line happens at most once per
// turn of the event loop, however many lines arrived in that turn, and only
// while the operator is at the end of the log.
class LogView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    LogModel& Lines() { return mLines; }
    // The selected row, -1 when none.
    int SelectedRow() const;
    // Where the time of each line comes from (the wall clock unless replaced).
    std::function<QTime()> Clock = [] { return QTime::currentTime(); };

    // Each line as it is logged, as Copy gives it (time, session, text):
    // for a copy of the log in a file.
    std::function<void(const QString& line)> LineLogged;

    // A session's log line: blank texts are dropped, the rest go to Loggit as
    // they are, marked with the session's number.
    void LogHandler(quint64 session, const QString& text);
    // Appends a line and brings the end of the log into sight if the operator
    // was there. Never fails its caller: a session that logs must not be
    // disturbed by its log. Errors are written in red.
    void Loggit(const QString& text, quint64 session = 0, bool error = false);
    // The whole line when the view shows only part of it; empty otherwise.
    QString ToolTipFor(int row) const;

    void Listbox1_ConstructContextualMenu(QMenu& menu);
    // The item is named by its text, in any letter case. Always handled.
    bool Listbox1_ContextualMenuItemSelected(const QString& itemText);
    // Control+C copies the selected row, Control+A the whole log; returns
    // whether the key was handled.
    bool Listbox1_KeyDown(const QKeyEvent& event);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Typing to jump to a matching row would scan the whole log on the
    // event-loop thread; a log has no use for it.
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int RowHeight() const;
    // The width of the time and session columns before the text.
    int TimeColumnWidth() const;
    int SessionColumnWidth() const;
    void PaintColumns(QPainter& painter, const QStyleOptionViewItem& rowOption, const QModelIndex& index) const;
    bool AtEnd() const;
    int FirstVisibleRow() const;
    // Rows that fit entirely in the viewport, at least one.
    int WholeRowsInSight() const;
    int RowAt(int y) const;
    void UpdateScrollRange();
    // Brings the scroll range, the picture and, when wanted, the scroll
    // position up to date with the rows, on the next turn of the event loop.
    void ScheduleCatchUp();
    void CatchUp();
    void CopyToClipboard(const QString& text);

    LogModel mLines;
    // Above the lines: what to look for; the list shows the lines that hold it.
    QLineEdit* mSearch = nullptr;
    bool mCatchUpPending = false;
    bool mScrollToEndWanted = false;
};
