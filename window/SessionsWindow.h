#pragma once

#include "service/SessionRegistry.h"
#include "window/OperatorDialogs.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QPushButton;
class QTableView;
class ServerCore;

// The connected sessions as rows, kept in step with the registry's summaries
// by Follow: rows of sessions that ended go, new ones are appended, the rest
// change in place (so the operator's selection stays on its session). The
// rate of a running transfer is the bytes it moved over the last few seconds:
// a client's bytes arrive in bursts as the kernel's buffers fill and drain,
// and a rate over one refresh would flip between nothing and a burst.
class SessionsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NumberColumn,
        ClientColumn,
        UserColumn,
        PermissionsColumn,
        SinceColumn,
        LastCommandColumn,
        TransferColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // `now` in ascending session numbers, as the registry gives them;
    // `milliseconds` since the previous call. True when a session arrived or
    // logged on, which may widen the columns.
    bool Follow(const QList<SessionSummary>& now, qint64 milliseconds);
    quint64 NumberAt(int row) const { return mRows.at(row).Summary.Number; }
    // The rate shown for the row's transfer, in bytes per second.
    double RateAt(int row) const { return mRows.at(row).BytesPerSecond; }

private:
    // A transfer's count at a moment of the model's clock.
    struct Sample {
        qint64 Milliseconds = 0;
        qint64 Bytes = 0;
    };
    struct Row {
        SessionSummary Summary;
        double BytesPerSecond = 0;
        // Within the rate's window, oldest first; bounded by the window over the refresh interval.
        QList<Sample> Samples;
    };
    // Adds the row's new count, drops what fell out of the window, and works out the rate.
    void Measure(Row& row, const SessionSummary& now, bool seenBefore) const;
    QString TransferText(const Row& row) const;

    QList<Row> mRows;
    // Milliseconds since the model began following, the sum of Follow's.
    qint64 mClock = 0;
    qint64 mPreviousClock = 0;
};

// View > Sessions: the connected clients, followed a few times a second while
// the window is shown, with Kick and Kick All. Not modal.
class SessionsWindow : public QWidget {
    Q_OBJECT
public:
    // `confirm` asks the operator before Kick All.
    SessionsWindow(ServerCore& core, Confirmer confirm, QWidget* parent = nullptr);

    SessionsModel& Rows() { return mRows; }
    // Brings the rows up to date now.
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void KeepOnScreen();
    void FitColumns();
    void KickSelected();
    void KickAll();
    // Kick needs a selected session, Kick All any.
    void EnableButtons();

    ServerCore& mCore;
    Confirmer mConfirm;
    SessionsModel mRows;
    QTableView* mTable = nullptr;
    QPushButton* mKick = nullptr;
    QPushButton* mKickAll = nullptr;
    QTimer mRefreshTimer;
    QElapsedTimer mSinceRefresh;
};
