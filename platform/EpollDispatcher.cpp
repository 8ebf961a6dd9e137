#include "platform/EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Ready descriptors taken per turn; the rest stay ready (level-triggered)
// and come in the next turn, after the timers and posted events had theirs.
constexpr int kEventsPerTurn = 256;

// What epoll reports that raises a notifier of each type, as poll(2) would
// raise Qt's: a hang-up or an error wakes every kind of watcher.
constexpr uint32_t kWanted[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr uint32_t kRaising[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                  EPOLLPRI | EPOLLHUP | EPOLLERR};

} // namespace

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent),
      mEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      mWakeUps(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), mLoopThread(QThread::currentThreadId())
{
    // Qt's own dispatchers end the process too when they cannot have their
    // wake-up descriptor: a loop that cannot be woken serves nobody.
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = mWakeUps;
    if (mEpoll < 0 || mWakeUps < 0 || ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWakeUps, &wake) != 0)
        qFatal("EpollDispatcher: %s", std::strerror(errno));
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(mWakeUps);
    ::close(mEpoll);
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    mInterrupted = false;
    emit awake();
    mPostedHere = false;
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    // What the events just sent posted in turn is sent at the next turn,
    // which must not wait for it.
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !mInterrupted && !mPostedHere;
    if (mayWait)
        emit aboutToBlock();
    if (mInterrupted)
        return false;
    // An event posted from now on writes to the eventfd, which ends the wait;
    // one posted on this thread by a slot of aboutToBlock writes nothing.
    const int timeout = !mayWait || mPostedHere ? 0 : includeTimers ? MillisecondsToNextTimer() : -1;
    int handled = WaitForDescriptors(timeout, includeNotifiers);
    if (includeTimers)
        handled += ActivateTimers();
    return handled > 0;
}

int EpollDispatcher::WaitForDescriptors(int timeout, bool includeNotifiers)
{
    if (!includeNotifiers) {
        pollfd wake{mWakeUps, POLLIN, 0};
        if (::poll(&wake, 1, timeout) <= 0)
            return 0;
        DrainWakeUps();
        return 1;
    }
    epoll_event events[kEventsPerTurn];
    // EINTR: nothing is ready; the caller's loop comes back.
    const int ready = ::epoll_wait(mEpoll, events, kEventsPerTurn, timeout);
    int handled = 0;
    for (int index = 0; index < ready; ++index) {
        const int descriptor = events[index].data.fd;
        if (descriptor == mWakeUps) {
            DrainWakeUps();
            ++handled;
            continue;
        }
        const auto watched = mWatched.constFind(descriptor);
        if (watched == mWatched.cend())
            continue;
        for (int type = 0; type < 3; ++type) {
            if (QSocketNotifier* notifier = watched->Notifiers[type]; notifier && (events[index].events & kRaising[type]))
                mPending.append(notifier);
        }
    }
    return handled + ActivateNotifiers();
}

int EpollDispatcher::ActivateNotifiers()
{
    int activated = 0;
    while (!mPending.isEmpty()) {
        QSocketNotifier* notifier = mPending.takeFirst();
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const auto existing = mWatched.constFind(descriptor);
    const bool known = existing != mWatched.cend();
    Watched watched = known ? *existing : Watched();
    watched.Notifiers[notifier->type()] = notifier;
    Watch(descriptor, watched, known);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    mPending.removeAll(notifier);
    const int descriptor = int(notifier->socket());
    const auto existing = mWatched.constFind(descriptor);
    if (existing == mWatched.cend() || existing->Notifiers[notifier->type()] != notifier)
        return;
    Watched watched = *existing;
    watched.Notifiers[notifier->type()] = nullptr;
    Watch(descriptor, watched, true);
}

void EpollDispatcher::Watch(int descriptor, const Watched& watched, bool known)
{
    epoll_event event{};
    event.data.fd = descriptor;
    for (int type = 0; type < 3; ++type) {
        if (watched.Notifiers[type])
            event.events |= kWanted[type];
    }
    if (!event.events) {
        mWatched.remove(descriptor);
        // The descriptor may be closed already, which took it out of the set.
        ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, descriptor, nullptr);
        return;
    }
    mWatched.insert(descriptor, watched);
    // A descriptor closed while watched leaves the set on its own, and its
    // number may come back for another socket: ADD and MOD each stand in for
    // the other.
    if (::epoll_ctl(mEpoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event) == 0)
        return;
    if (errno == ENOENT || errno == EEXIST)
        ::epoll_ctl(mEpoll, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(interval);
    mTimers.insert(timerId, Timer{interval, timerType, object, due});
    mTimersOf.insert(object, timerId);
    mTimerQueue.emplace(due, timerId);
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto timer = mTimers.constFind(timerId);
    if (timer == mTimers.cend())
        return false;
    mTimerQueue.erase({timer->Due, timerId});
    mTimersOf.remove(timer->Object, timerId);
    mTimers.erase(timer);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object)
{
    const QList<int> ids = mTimersOf.values(object);
    for (const int id : ids)
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    for (auto id = mTimersOf.constFind(object); id != mTimersOf.cend() && id.key() == object; ++id) {
        const Timer& timer = mTimers[*id];
        timers.append(TimerInfo(*id, int(timer.Interval), timer.Type));
    }
    return timers;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto timer = mTimers.constFind(timerId);
    if (timer == mTimers.cend())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timer->Due - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, INT_MAX));
}

int EpollDispatcher::MillisecondsToNextTimer() const
{
    if (mTimerQueue.empty())
        return -1;
    const qint64 left = std::chrono::duration_cast<std::chrono::nanoseconds>(mTimerQueue.begin()->first - Clock::now()).count();
    // Rounded up: waking before the timer is due would only wait again.
    constexpr qint64 kNanosecondsPerMillisecond = 1000 * 1000;
    return int(std::clamp<qint64>((left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond, 0, INT_MAX));
}

int EpollDispatcher::ActivateTimers()
{
    const Clock::time_point now = Clock::now();
    // Those due now, each once: a handler may start, stop or delete timers,
    // and one that is due again at once waits for the next turn.
    QVarLengthArray<int, 16> due;
    for (auto entry = mTimerQueue.begin(); entry != mTimerQueue.end() && entry->first <= now; ++entry)
        due.append(entry->second);
    int fired = 0;
    for (const int id : due) {
        const auto timer = mTimers.find(id);
        if (timer == mTimers.end() || timer->Due > now)
            continue;
        mTimerQueue.erase({timer->Due, id});
        // The next one keeps the timer's cadence unless the loop fell a
        // whole interval behind.
        const auto interval = std::chrono::milliseconds(timer->Interval);
        timer->Due += interval;
        if (timer->Due < now)
            timer->Due = now + interval;
        mTimerQueue.emplace(timer->Due, id);
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer->Object, &event);
        ++fired;
    }
    return fired;
}

void EpollDispatcher::wakeUp()
{
    // On the loop's own thread the loop is running, not waiting: the next
    // turn sends what was posted before it waits, and a write to the eventfd
    // would only cost two system calls and a turn of its own.
    if (QThread::currentThreadId() == mLoopThread) {
        mPostedHere = true;
        return;
    }
    if (mWoken.exchange(true))
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mWakeUps, &one, sizeof one);
}

void EpollDispatcher::interrupt()
{
    mInterrupted = true;
    wakeUp();
}

// Read first, then cleared: a wake-up that comes between the two writes
// nothing, and the events posted before it are sent at the start of the next
// turn. The other order could clear the flag of a write already read, and no
// later wake-up would write again.
void EpollDispatcher::DrainWakeUps()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(mWakeUps, &count, sizeof count);
    mWoken = false;
}
