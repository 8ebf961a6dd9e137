#include "platform/DataPlane.h"

#include "platform/ByteStream.h"
#include "platform/EventSocket.h"
#include "platform/Machine.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

struct DataPlane::Progress {
    std::atomic<qint64> Moved{0};
    std::atomic<qint64> LastMoved{0};
    // A send's connection while it is open, so that the starter can ask the
    // kernel how much of what was moved the peer has not acknowledged yet;
    // closed only under the lock, so the starter never asks a descriptor
    // that has been closed and perhaps reused.
    std::mutex ConnectionLock;
    int Connection = -1;
    // Touched on the application's thread only.
    bool Over = false;  // cancelled, or its end reported
    Ended OnEnded;
};

namespace {

using Outcome = DataPlane::Outcome;

// A descriptor owned: closed unless it was never opened.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : mDescriptor(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : mDescriptor(std::exchange(other.mDescriptor, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(mDescriptor, other.mDescriptor);
        return *this;
    }
    ~Descriptor() { Close(); }
    int Get() const { return mDescriptor; }
    void Close()
    {
        if (mDescriptor >= 0)
            ::close(mDescriptor);
        mDescriptor = -1;
    }

private:
    int mDescriptor;
};

// Everything one transfer needs, handed from the starter to a plane thread.
struct Order {
    enum class Direction { Send, Receive };
    Direction Way = Direction::Send;
    Descriptor Connection;
    Descriptor File;
    qint64 Offset = 0;
    QByteArray Received;
    DataPlane::Pace Pace{};
    std::shared_ptr<DataPlane::Progress> Progress;
};

class Job;

// One plane thread's transfers; lives on that thread.
class PlaneWorker : public QObject {
public:
    // Transfers given to this thread and not yet ended; read by starters to
    // spread the load, and by transfers for their share of a turn.
    std::atomic<int> Load{0};

    void Start(quint64 id, Order order);
    void Cancel(quint64 id, bool reset);
    void Forget(quint64 id);

private:
    std::unordered_map<quint64, Job*> mJobs;
};

// A transfer on its plane thread. Each turn moves at most its share of the
// thread's budget; the notifier is level-triggered, so a transfer that used
// its share gets the next turn as soon as the others have had theirs.
class Job : public QObject {
public:
    Job(PlaneWorker& worker, quint64 id, Order order, QSocketNotifier::Type waitFor)
        : QObject(&worker), mOrder(std::move(order)), mWorker(worker), mId(id),
          mNotifier(mOrder.Connection.Get(), waitFor, this)
    {
        mNotifier.setEnabled(false);
        connect(&mNotifier, &QSocketNotifier::activated, this, [this] { Turn(); });
    }

    void Begin()
    {
        if (Prepare())
            mNotifier.setEnabled(true);
    }

    // Ends without a report.
    void Cancel(bool reset)
    {
        if (reset) {
            const linger resetOnClose{1, 0};
            ::setsockopt(mOrder.Connection.Get(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        }
        Stop();
    }

protected:
    // What the transfer does before its first turn; false once it has ended.
    virtual bool Prepare() { return true; }
    virtual void Turn() = 0;

    qint64 Share() const { return mOrder.Pace.ShareOf(mWorker.Load.load()); }

    void NoteMoved(qint64 bytes)
    {
        mOrder.Progress->Moved.fetch_add(bytes, std::memory_order_relaxed);
        mOrder.Progress->LastMoved.store(MicrosecondCounter(), std::memory_order_relaxed);
    }

    // Closes the connection first: the starter's final reply must follow the
    // connection's end.
    void End(const Outcome& outcome)
    {
        Stop();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [progress = mOrder.Progress, outcome] {
                if (std::exchange(progress->Over, true))
                    return;
                if (progress->OnEnded)
                    progress->OnEnded(outcome);
            },
            Qt::QueuedConnection);
    }

    void Fail(int error) { End({Outcome::Kind::ConnectionFailed, SocketErrorCodeForErrno(error), {}}); }

    Order mOrder;

private:
    void Stop()
    {
        mNotifier.setEnabled(false);
        {
            const std::lock_guard<std::mutex> lock(mOrder.Progress->ConnectionLock);
            mOrder.Progress->Connection = -1;
            mOrder.Connection.Close();
        }
        mOrder.File.Close();
        mWorker.Forget(mId);
        deleteLater();
    }

    PlaneWorker& mWorker;
    quint64 mId;
    QSocketNotifier mNotifier;
};

class FileSender : public Job {
public:
    FileSender(PlaneWorker& worker, quint64 id, Order order) : Job(worker, id, std::move(order), QSocketNotifier::Write) {}

private:
    // Until the connection is full (the notifier calls again when it has
    // room), the share is used, or the file has ended.
    void Turn() override
    {
        qint64 budget = Share();
        ssize_t sent = 0;
        int error = 0;
        while (budget > 0) {
            off_t position = off_t(mOrder.Offset);
            sent = ::sendfile(mOrder.Connection.Get(), mOrder.File.Get(), &position, size_t(budget));
            if (sent <= 0) {
                error = sent < 0 ? errno : 0;
                break;
            }
            mOrder.Offset = qint64(position);
            budget -= sent;
            // Counted at once, so that the count and the kernel's queue
            // that the starter subtracts from it seldom disagree.
            NoteMoved(sent);
        }
        if (sent == 0)
            End({});
        else if (sent < 0 && error != EAGAIN && error != EINTR)
            Fail(error);
    }
};

class FileReceiver : public Job {
public:
    FileReceiver(PlaneWorker& worker, quint64 id, Order order) : Job(worker, id, std::move(order), QSocketNotifier::Read)
    {
        mBuffer.resize(mOrder.Pace.Piece);
    }

private:
    // What arrived before the hand-over goes first.
    bool Prepare() override
    {
        const QByteArray received = std::exchange(mOrder.Received, QByteArray());
        return Store(received.constData(), received.size());
    }

    // Until nothing more has arrived, the share is used, or the peer has closed.
    void Turn() override
    {
        qint64 budget = Share();
        while (budget > 0) {
            const ssize_t got = ::recv(mOrder.Connection.Get(), mBuffer.data(), size_t(mBuffer.size()), MSG_DONTWAIT);
            if (got > 0) {
                if (!Store(mBuffer.constData(), got))
                    return;
                budget -= got;
                continue;
            }
            if (got == 0) {
                End({});
                return;
            }
            if (errno != EAGAIN && errno != EINTR)
                Fail(errno);
            return;
        }
    }

    // False once writing has failed and the transfer has ended.
    bool Store(const char* bytes, qint64 count)
    {
        const qint64 total = count;
        while (count > 0) {
            const ssize_t written = ::write(mOrder.File.Get(), bytes, size_t(count));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                End({Outcome::Kind::FileFailed, 0, QString::fromLocal8Bit(std::strerror(errno))});
                return false;
            }
            bytes += written;
            count -= written;
        }
        if (total > 0)
            NoteMoved(total);
        return true;
    }

    QByteArray mBuffer;
};

void PlaneWorker::Start(quint64 id, Order order)
{
    Job* job = order.Way == Order::Direction::Send ? static_cast<Job*>(new FileSender(*this, id, std::move(order)))
                                                   : new FileReceiver(*this, id, std::move(order));
    mJobs.emplace(id, job);
    job->Begin();
}

void PlaneWorker::Cancel(quint64 id, bool reset)
{
    const auto found = mJobs.find(id);
    if (found != mJobs.end())
        found->second->Cancel(reset);
}

void PlaneWorker::Forget(quint64 id)
{
    if (mJobs.erase(id) > 0)
        Load.fetch_sub(1);
}

// The plane threads: made on first use, stopped as the application ends,
// before the object that reports reach goes away.
class Plane {
public:
    static Plane& Get()
    {
        if (!sPlane) {
            sPlane = new Plane;
            qAddPostRoutine([] {
                delete sPlane;
                sPlane = nullptr;
            });
        }
        return *sPlane;
    }
    static Plane* IfRunning() { return sPlane; }

    // The thread with the fewest transfers, counted as taking one more.
    int Assign()
    {
        int chosen = 0;
        for (int index = 1; index < int(mWorkers.size()); ++index) {
            if (mWorkers[index]->Load.load() < mWorkers[chosen]->Load.load())
                chosen = index;
        }
        mWorkers[chosen]->Load.fetch_add(1);
        return chosen;
    }

    template <typename Action>
    void Post(int thread, Action action)
    {
        PlaneWorker* worker = mWorkers[thread];
        QMetaObject::invokeMethod(worker, [worker, action = std::move(action)]() mutable { action(*worker); },
                                  Qt::QueuedConnection);
    }

private:
    // One core stays with the event loop; the kernel's copies and the peers
    // share the rest.
    static int ThreadCount() { return qBound(1, QThread::idealThreadCount() - 1, 4); }
    // Bulk bytes yield to commands: when the machine is saturated (say, by
    // the server's own fast clients), the event loop's thread still gets a
    // processor at once. Ten levels leave a plane thread a tenth of a
    // processor against each busy thread of normal priority, still far more
    // than any real network link needs.
    static constexpr int kNiceLevelsBelowTheEventLoop = 10;

    Plane()
    {
        for (int index = 0; index < ThreadCount(); ++index) {
            auto* thread = new QThread;
            thread->setObjectName(QStringLiteral("data plane %1").arg(index));
            auto* worker = new PlaneWorker;
            worker->moveToThread(thread);
            QObject::connect(thread, &QThread::started, worker,
                             [] { SetThreadRole(ThreadRole::Bulk, kNiceLevelsBelowTheEventLoop); }, Qt::DirectConnection);
            QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
            thread->start();
            mThreads.push_back(thread);
            mWorkers.push_back(worker);
        }
    }

    ~Plane()
    {
        for (QThread* thread : mThreads) {
            thread->quit();
            thread->wait();
            delete thread;
        }
    }

    static inline Plane* sPlane = nullptr;
    std::vector<QThread*> mThreads;
    std::vector<PlaneWorker*> mWorkers;
};

std::unique_ptr<DataPlane::Transfer> Start(Order::Direction way, EventSocket& connection, const ByteStream& file,
                                           qint64 offset, const DataPlane::Pace& pace, DataPlane::Ended ended)
{
    static quint64 lastId = 0;
    Order order;
    order.File = Descriptor(::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (order.File.Get() < 0)
        return nullptr;
    order.Connection = Descriptor(connection.HandOver(order.Received));
    if (order.Connection.Get() < 0)
        return nullptr;
    order.Way = way;
    order.Offset = offset;
    order.Pace = pace;
    order.Progress = std::make_shared<DataPlane::Progress>();
    order.Progress->LastMoved = MicrosecondCounter();
    order.Progress->OnEnded = std::move(ended);
    if (way == Order::Direction::Send)
        order.Progress->Connection = order.Connection.Get();
    auto progress = order.Progress;
    Plane& plane = Plane::Get();
    const int thread = plane.Assign();
    const quint64 id = ++lastId;
    plane.Post(thread, [id, order = std::make_shared<Order>(std::move(order))](PlaneWorker& worker) {
        worker.Start(id, std::move(*order));
    });
    return std::make_unique<DataPlane::Transfer>(std::move(progress), thread, id);
}

} // namespace

void DataPlane::StartThreads() { Plane::Get(); }

DataPlane::Transfer::Transfer(std::shared_ptr<Progress> progress, int thread, quint64 id)
    : mProgress(std::move(progress)), mThread(thread), mId(id)
{
}

DataPlane::Transfer::~Transfer() { Cancel(false); }

qint64 DataPlane::Transfer::BytesMoved() const { return mProgress->Moved.load(std::memory_order_relaxed); }

qint64 DataPlane::Transfer::BytesQueued() const
{
    const std::lock_guard<std::mutex> lock(mProgress->ConnectionLock);
    int queued = 0;
    if (mProgress->Connection < 0 || ::ioctl(mProgress->Connection, TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

qint64 DataPlane::Transfer::LastMoved() const { return mProgress->LastMoved.load(std::memory_order_relaxed); }

void DataPlane::Transfer::Cancel(bool reset)
{
    if (std::exchange(mProgress->Over, true))
        return;
    if (Plane* plane = Plane::IfRunning())
        plane->Post(mThread, [id = mId, reset](PlaneWorker& worker) { worker.Cancel(id, reset); });
}

std::unique_ptr<DataPlane::Transfer> DataPlane::SendFile(EventSocket& connection, const ByteStream& file, qint64 offset,
                                                         const Pace& pace, Ended ended)
{
    return Start(Order::Direction::Send, connection, file, offset, pace, std::move(ended));
}

std::unique_ptr<DataPlane::Transfer> DataPlane::Receive(EventSocket& connection, const ByteStream& file, const Pace& pace,
                                                        Ended ended)
{
    return Start(Order::Direction::Receive, connection, file, 0, pace, std::move(ended));
}
