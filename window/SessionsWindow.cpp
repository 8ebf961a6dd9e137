/*
 * Shows the connected sessions in a table and lets the operator kick one or all of them. While the
 * window is shown, a timer calls Refresh, which hands the server's summaries and the milliseconds
 * since the previous refresh to the model's Follow. Follow merges them into the rows and has
 * Measure work out the transfer rates; its result tells Refresh whether to size the columns again.
 * The model reads no clock itself: its time is the sum of the intervals it is given.
 */
#include "window/SessionsWindow.h"

#include "ftp/Limits.h"
#include "service/ServerCore.h"
#include "window/ScreenRoom.h"
#include "window/WindowTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

int SessionsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(mRows.size());
}

int SessionsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SessionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return WindowTexts::SessionHeadings[section];
}

QVariant SessionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= mRows.size())
        return {};
    const Row& row = mRows.at(index.row());
    const SessionSummary& session = row.Summary;
    if (role == Qt::TextAlignmentRole && index.column() == NumberColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case NumberColumn: return QString::number(session.Number);
    case ClientColumn: return session.Address + u':' + QString::number(session.Port);
    case UserColumn: return session.User;
    case PermissionsColumn: return session.Permissions;
    case SinceColumn: return session.ConnectedSince.toString(QStringLiteral("HH:mm:ss"));
    case LastCommandColumn: return session.LastCommand;
    case TransferColumn: return TransferText(row);
    default: return {};
    }
}

QString SessionsModel::TransferText(const Row& row) const
{
    // No byte count means no transfer is running, and the cell stays empty.
    if (!row.Summary.TransferBytes)
        return {};
    const QLocale locale;
    const qint64 bytes = *row.Summary.TransferBytes;
    const QString moved = WindowTexts::TransferRunning.arg(locale.formattedDataSize(bytes),
                                                           locale.formattedDataSize(qint64(row.BytesPerSecond)));
    // Section -1 is what follows the last slash: "/pub/a.bin" gives "a.bin", and a path without a
    // slash is kept whole.
    const QString name = row.Summary.TransferPath.section(u'/', -1);
    const std::optional<qint64> size = row.Summary.TransferSize;
    // Without a size above zero there is neither a percentage nor a time left to give, and the
    // division further down would be by zero.
    if (!size || *size <= 0)
        return name.isEmpty() ? moved : WindowTexts::UploadRunning.arg(name, moved);
    // More bytes than the stated size leave nothing to go, not a negative amount.
    const qint64 left = qMax<qint64>(*size - bytes, 0);
    // A rate of zero gives no estimate. Otherwise 6,000,000 bytes left at 50,000 a second are 120
    // seconds, shown as 0:02:00.
    const QString timeLeft = row.BytesPerSecond > 0
        ? QTime(0, 0).addSecs(qint64(double(left) / row.BytesPerSecond)).toString(QStringLiteral("H:mm:ss"))
        : QStringLiteral("?");
    return WindowTexts::DownloadRunning.arg(name, locale.formattedDataSize(bytes), locale.formattedDataSize(*size))
        .arg(bytes * 100 / *size)
        .arg(locale.formattedDataSize(qint64(row.BytesPerSecond)), timeLeft);
}

// Works from the row as it was at the last look: row.Summary must still hold the old summary, and
// mClock must already stand at the present one. A new transfer with 200,000 bytes, last look at
// 1000 ms and this one at 1500, gets the samples (1000, 0) and (1500, 200000): 400,000 bytes a
// second.
void SessionsModel::Measure(Row& row, const SessionSummary& now, bool seenBefore) const
{
    // A count below the last sample is taken as another transfer, since its difference from the
    // old samples would give a negative rate.
    const bool restarted = !now.TransferBytes || !row.Summary.TransferBytes || row.Samples.isEmpty()
        || *now.TransferBytes < row.Samples.last().Bytes;
    if (restarted) {
        row.Samples.clear();
        // A transfer that started since the last look moved all its bytes
        // since then; one already running when its session was first seen
        // has its rate from the next look on.
        if (now.TransferBytes && seenBefore)
            row.Samples.append(Sample{mPreviousClock, 0});
    }
    if (!now.TransferBytes) {
        row.BytesPerSecond = 0;
        return;
    }
    row.Samples.append(Sample{mClock, *now.TransferBytes});
    // The second sample is the one tested, so the first stays until another is old enough to cover
    // the whole window. Were the window 3000 ms and the clock 5000, samples at 1500, 2000 and 2500
    // would lose only the one at 1500. Two samples are kept however old they are, as a rate needs
    // both.
    while (row.Samples.size() > 2 && mClock - row.Samples.at(1).Milliseconds >= FTP::Limits::kRateWindowMilliseconds)
        row.Samples.removeFirst();
    const Sample& first = row.Samples.first();
    const Sample& last = row.Samples.last();
    // A single sample, or two at the same clock time, span no time to divide by.
    row.BytesPerSecond = last.Milliseconds > first.Milliseconds
        ? double(last.Bytes - first.Bytes) * 1000.0 / double(last.Milliseconds - first.Milliseconds)
        : 0;
}

bool SessionsModel::Follow(const QList<SessionSummary>& now, qint64 milliseconds)
{
    bool newFaces = false;
    // Kept before the clock advances: Measure dates the start of a new transfer to it. A negative
    // interval counts as zero, so the clock does not run backwards.
    mPreviousClock = mClock;
    mClock += qMax<qint64>(milliseconds, 0);
    // Both lists ascend by number, and a new session's number is higher than
    // any before it: one walk removes, updates and appends.
    qsizetype next = 0;
    // The index moves on only when a row is kept, because a removal brings the next row to the
    // same place. Rows 3, 5, 8 against sessions 3, 8, 9: 3 is updated, 5 removed, 8 updated, and 9
    // is left for the append below. Once the new list is used up, the remaining rows are removed.
    for (int row = 0; row < mRows.size();) {
        if (next < now.size() && now.at(next).Number == mRows.at(row).Summary.Number) {
            Row& kept = mRows[row];
            // Compared while the row still has its old summary.
            newFaces = newFaces || kept.Summary.User != now.at(next).User
                || kept.Summary.Permissions != now.at(next).Permissions;
            // Has to come before the summary is replaced, because Measure looks at the old one to
            // tell whether a transfer was already running.
            Measure(kept, now.at(next), true);
            kept.Summary = now.at(next);
            // The whole row is announced, as the rate can change even when the summary stays the
            // same.
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            ++row;
            ++next;
        } else {
            beginRemoveRows(QModelIndex(), row, row);
            mRows.removeAt(row);
            endRemoveRows();
        }
    }
    if (next < now.size()) {
        const int first = int(mRows.size());
        // Qt wants the last index inclusive: two rows and three arrivals give 2 to 4.
        beginInsertRows(QModelIndex(), first, first + int(now.size() - next) - 1);
        for (; next < now.size(); ++next) {
            // With no samples yet and not seen before, the row gets one sample at most and a rate
            // of 0.
            Row arrived{now.at(next), 0, {}};
            Measure(arrived, now.at(next), false);
            mRows.append(arrived);
        }
        endInsertRows();
        newFaces = true;
    }
    return newFaces;
}

SessionsWindow::SessionsWindow(ServerCore& core, Confirmer confirm, QWidget* parent)
    : QWidget(parent, Qt::Window), mCore(core), mConfirm(std::move(confirm))
{
    setObjectName(QStringLiteral("SessionsWindow"));
    setWindowTitle(WindowTexts::SessionsTitle);

    mTable = new QTableView(this);
    mTable->setObjectName(QStringLiteral("SessionsTable"));
    mTable->setModel(&mRows);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->verticalHeader()->hide();
    // Columns are sized when sessions arrive, not at every refresh: sizing to
    // the contents measures every cell, which would cost each refresh more
    // than the refresh itself.
    mTable->horizontalHeader()->setSectionResizeMode(SessionsModel::LastCommandColumn, QHeaderView::Stretch);
    mTable->setWordWrap(false);

    mKick = new QPushButton(WindowTexts::Kick, this);
    mKick->setObjectName(QStringLiteral("Kick"));
    mKickAll = new QPushButton(WindowTexts::KickAll, this);
    mKickAll->setObjectName(QStringLiteral("KickAll"));
    connect(mKick, &QPushButton::clicked, this, &SessionsWindow::KickSelected);
    // The selection model comes into being with setModel, so this connection has to follow it;
    // giving the table another model would need the connection made again.
    connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SessionsWindow::EnableButtons);
    connect(mKickAll, &QPushButton::clicked, this, &SessionsWindow::KickAll);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mKick);
    buttons->addWidget(mKickAll);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTable);
    layout->addLayout(buttons);

    // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
    mRefreshTimer.setInterval(FTP::Limits::kSessionsRefreshMilliseconds);
    connect(&mRefreshTimer, &QTimer::timeout, this, &SessionsWindow::Refresh);
    resize(760, 300);
}

// Large text makes the designed size larger than a small screen: the window
// opens no larger than the screen, and wholly on it, so Kick All stays in reach.
void SessionsWindow::KeepOnScreen()
{
    // Shrunk before it is moved, so that the frame checked below is that of the final size.
    resize(size().boundedTo(RoomOnScreen(*this)));
    const QRect available = screen()->availableGeometry();
    // Where it fits, the window manager places it.
    if (available.contains(frameGeometry()))
        return;
    // Right and bottom are pulled in first, left and top last, so a frame still too large keeps
    // its top left corner visible. On a screen from 0 to 799, a frame 760 wide at 300 ends at
    // 1059; it is moved to end at 799 and so starts at 40.
    QRect frame = frameGeometry();
    frame.moveRight(qMin(frame.right(), available.right()));
    frame.moveBottom(qMin(frame.bottom(), available.bottom()));
    frame.moveLeft(qMax(frame.left(), available.left()));
    frame.moveTop(qMax(frame.top(), available.top()));
    // For a window, move places the frame's corner and not the client area's, which is why the
    // frame's rectangle is used throughout.
    move(frame.topLeft());
}

void SessionsWindow::FitColumns()
{
    mTable->resizeColumnsToContents();
    // Room for a transfer that has not started yet.
    const QString large = QStringLiteral("1023.99 MiB");
    // Measures the full download text with long figures filled in, so the column need not grow
    // when a transfer starts between two fittings.
    const int transferWidth = mTable->fontMetrics().horizontalAdvance(
                                  WindowTexts::DownloadRunning.arg(QStringLiteral("a-file-name.bin"), large, large)
                                      .arg(100)
                                      .arg(large, QStringLiteral("0:00:00")))
        + 2 * mTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, mTable) + 8;
    // A running transfer whose text is wider than the sample keeps the width it was given above.
    mTable->setColumnWidth(SessionsModel::TransferColumn,
                           std::max(mTable->columnWidth(SessionsModel::TransferColumn), transferWidth));
}

void SessionsWindow::Refresh()
{
    qint64 elapsed = 0;
    // The first refresh after the window is shown has no earlier one to measure from and passes 0;
    // restart returns the time gone by and begins the next interval in one step.
    if (mSinceRefresh.isValid())
        elapsed = mSinceRefresh.restart();
    else
        mSinceRefresh.start();
    if (mRows.Follow(mCore.Connected().Summaries(), elapsed))
        FitColumns();
    // Set after the rows have changed: the selected session may have gone, and no signal is
    // connected that would tell Kick All about the number of rows.
    EnableButtons();
}

void SessionsWindow::EnableButtons()
{
    mKick->setEnabled(mTable->selectionModel()->hasSelection());
    mKickAll->setEnabled(mRows.rowCount() > 0);
}

void SessionsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    KeepOnScreen();
    // Makes Refresh pass 0 milliseconds, so the time spent hidden does not enter the model's
    // clock.
    mSinceRefresh.invalidate();
    Refresh();
    mRefreshTimer.start();
}

void SessionsWindow::hideEvent(QHideEvent* event)
{
    // Nobody looks: the list costs the server nothing.
    mRefreshTimer.stop();
    QWidget::hideEvent(event);
}

void SessionsWindow::KickSelected()
{
    const QModelIndexList selected = mTable->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // The session is named by its number, not its row, since rows shift as sessions end. The
    // refresh that follows shows the result without waiting for the timer.
    mCore.Kick(mRows.NumberAt(selected.first().row()));
    Refresh();
}

void SessionsWindow::KickAll()
{
    // The answer may come after the window has been destroyed; the QPointer is null by then and
    // the callback does nothing. The number in the question is the row count at the time of
    // asking.
    QPointer<SessionsWindow> self(this);
    mConfirm(this, WindowTexts::ConfirmKickAll.arg(mRows.rowCount()), [self](bool yes) {
        if (!self || !yes)
            return;
        self->mCore.KickAll();
        self->Refresh();
    });
}
