#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QList>
#include <QMultiHash>

#include <atomic>
#include <chrono>
#include <set>
#include <utility>

class QSocketNotifier;

// The service's event loop on epoll(7). Qt's own dispatchers hand the system
// every watched descriptor at each wake-up (poll(2)), so with thousands of
// sessions connected a turn costs milliseconds even when one of them speaks;
// here a turn costs what the descriptors that are ready cost. Timers wait in
// a sorted set, posted events go through Qt's own queue, and other threads
// wake the loop through an eventfd (an event posted on the loop's own thread
// needs none: the loop is not waiting then, and sends it before it waits).
// For the thread it is made on only; set with
// QCoreApplication::setEventDispatcher before the application object.
class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    // Both may be called from any thread.
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        QSocketNotifier* Notifiers[3] = {}; // by QSocketNotifier::Type
    };
    struct Timer {
        qint64 Interval;
        Qt::TimerType Type;
        QObject* Object;
        Clock::time_point Due;
    };

    void Watch(int descriptor, const Watched& watched, bool known);
    // Milliseconds until the next timer is due, rounded up; -1 without timers.
    int MillisecondsToNextTimer() const;
    int WaitForDescriptors(int timeout, bool includeNotifiers);
    int ActivateNotifiers();
    int ActivateTimers();
    void DrainWakeUps();

    int mEpoll = -1;
    int mWakeUps = -1;
    std::atomic<bool> mWoken = false;
    std::atomic<bool> mInterrupted = false;
    const Qt::HANDLE mLoopThread;
    // An event was posted on the loop's own thread since its turn began.
    bool mPostedHere = false;
    QHash<int, Watched> mWatched;
    // Notifiers whose descriptor was ready, in the order they are raised; a
    // notifier unregistered meanwhile leaves the list.
    QList<QSocketNotifier*> mPending;
    QHash<int, Timer> mTimers;
    QMultiHash<QObject*, int> mTimersOf;
    std::set<std::pair<Clock::time_point, int>> mTimerQueue;
};
