#include "platform/DataPlane.h"

#include "platform/ByteStream.h"
#include "platform/EventSocket.h"
#include "platform/Machine.h"
#include "platform/TlsStream.h"

#include <QCoreApplication>
#include <QBasicTimer>
#include <QSocketNotifier>
#include <QTimerEvent>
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
    enum class Direction { Send, Receive, SendTls, ReceiveTls };
    Direction Way = Direction::Send;
    Descriptor Connection;
    Descriptor File;
    qint64 Offset = 0;
    QByteArray Received;
    // An encrypted connection's TLS state, owned by the plane thread once handed over.
    std::unique_ptr<TlsStream> Tls;
    DataPlane::Pace Pace{};
    std::shared_ptr<DataPlane::Progress> Progress;
    // An upload's file is a replacement that takes its target's name once
    // complete: see FileReceiver::Complete.
    bool Replaces = false;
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
    virtual void Cancel(bool reset)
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

// A pipe that an upload's bytes cross on their way from the connection to
// the file: the kernel moves them without copying them out to this process
// and back.
class SplicePipe {
public:
    // Unusable when the system gives no pipe (descriptors run out): the
    // upload is then copied through memory.
    explicit SplicePipe(qint64 size)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        mOut = Descriptor(ends[0]);
        mIn = Descriptor(ends[1]);
        // A pipe holds 64 KiB unless asked for more; the limit for a process
        // without privileges is a megabyte, and a smaller pipe still works.
        ::fcntl(mIn.Get(), F_SETPIPE_SZ, int(size));
    }

    bool Usable() const { return mIn.Get() >= 0; }

    // At most count bytes from the connection into the pipe; as recv.
    ssize_t Fill(int connection, qint64 count) const
    {
        return ::splice(connection, nullptr, mIn.Get(), nullptr, size_t(count), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    }
    // At most count of the bytes in the pipe to the file at its position; as write.
    ssize_t Empty(int file, qint64 count) const
    {
        return ::splice(mOut.Get(), nullptr, file, nullptr, size_t(count), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    }
    // Takes count bytes back out of the pipe, when the file would not take them.
    QByteArray Take(qint64 count) const
    {
        QByteArray bytes(count, Qt::Uninitialized);
        qint64 taken = 0;
        while (taken < count) {
            const ssize_t got = ::read(mOut.Get(), bytes.data() + taken, size_t(count - taken));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            taken += got;
        }
        bytes.truncate(taken);
        return bytes;
    }

private:
    Descriptor mIn;
    Descriptor mOut;
};

// How much must wait on a receiving connection before it wakes its thread.
// At the kernel's default of one byte a fast sender wakes the thread for
// nearly every segment, each turn moving a few of them. While turns find a
// pipeful waiting, the mark stands at a pipeful and the thread sleeps until
// there is that much. Bytes below the mark wait unread, and a sender that
// slows or pauses would leave them there (no progress to show, a failing
// file not noticed): a tick with no turn since the one before puts the mark
// back to one byte, which wakes the connection at once if anything waits.
// The connection's end and its errors wake it whatever the mark.
class WakeMark {
public:
    explicit WakeMark(qint64 raised) : mRaised(int(raised)) {}

    // After a turn that moved this many bytes; true when the mark stands
    // raised and the owner's ticks must run.
    bool AfterTurn(int connection, qint64 moved)
    {
        mTurned = true;
        if (!mIsRaised && moved >= mRaised / 2)
            mIsRaised = Set(connection, mRaised);
        return mIsRaised;
    }

    // Every tick while raised; true when the mark still stands raised.
    bool Tick(int connection)
    {
        if (!std::exchange(mTurned, false) && mIsRaised)
            mIsRaised = !Set(connection, 1);
        return mIsRaised;
    }

private:
    static bool Set(int connection, int bytes)
    {
        return ::setsockopt(connection, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
    }

    int mRaised;
    bool mIsRaised = false;
    bool mTurned = false;
};

class FileReceiver : public Job {
public:
    FileReceiver(PlaneWorker& worker, quint64 id, Order order)
        : Job(worker, id, std::move(order), QSocketNotifier::Read), mWake(mOrder.Pace.Piece)
    {
    }

private:
    // What arrived before the hand-over goes first.
    bool Prepare() override
    {
        mPipe = std::make_unique<SplicePipe>(mOrder.Pace.Piece);
        // Splicing waits for the connection unless its descriptor says not
        // to (no flag of the call does), and a turn must never wait.
        const int connection = mOrder.Connection.Get();
        const int flags = ::fcntl(connection, F_GETFL);
        const bool waitsNever =
            flags >= 0 && ((flags & O_NONBLOCK) != 0 || ::fcntl(connection, F_SETFL, flags | O_NONBLOCK) == 0);
        if (!mPipe->Usable() || !waitsNever)
            mPipe.reset();
        const QByteArray received = std::exchange(mOrder.Received, QByteArray());
        return Store(received.constData(), received.size());
    }

    void Turn() final
    {
        const qint64 moved = MoveArrived();
        const int connection = mOrder.Connection.Get();
        if (connection >= 0 && mWake.AfterTurn(connection, moved) && !mTick.isActive())
            mTick.start(kWakeTickMilliseconds, this);
    }

    void timerEvent(QTimerEvent* event) final
    {
        if (event->timerId() != mTick.timerId())
            return Job::timerEvent(event);
        const int connection = mOrder.Connection.Get();
        if (connection < 0 || !mWake.Tick(connection))
            mTick.stop();
    }

    // Until nothing more has arrived, the share is used, or the peer has
    // closed; what was moved.
    virtual qint64 MoveArrived()
    {
        const qint64 share = Share();
        qint64 budget = share;
        while (budget > 0) {
            const int connection = mOrder.Connection.Get();
            const qint64 piece = qMin(budget, mOrder.Pace.Piece);
            const ssize_t got = mPipe ? mPipe->Fill(connection, piece)
                                      : ::recv(connection, Buffer(), size_t(piece), MSG_DONTWAIT);
            if (got > 0) {
                if (!(mPipe ? Pour(got) : Store(mBuffer.constData(), got)))
                    break;
                budget -= got;
                continue;
            }
            if (got == 0) {
                Complete();
                break;
            }
            // A connection the kernel cannot splice from is read as before.
            if (mPipe && errno == EINVAL) {
                mPipe.reset();
                continue;
            }
            if (errno != EAGAIN && errno != EINTR)
                Fail(errno);
            break;
        }
        return share - budget;
    }

    char* Buffer()
    {
        if (mBuffer.isEmpty())
            mBuffer.resize(mOrder.Pace.Piece);
        return mBuffer.data();
    }

    // Moves the count bytes just spliced in on to the file; false once the
    // transfer has ended. The pipe is empty again between turns, so a
    // transfer cut short leaves nothing in it that the file lacks.
    bool Pour(qint64 count)
    {
        while (count > 0) {
            const ssize_t written = mPipe->Empty(mOrder.File.Get(), count);
            if (written > 0) {
                count -= written;
                NoteMoved(written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            // A file the kernel cannot splice into (one opened to append,
            // a file system without the support) takes these bytes and the
            // rest by plain writes.
            if (written < 0 && errno == EINVAL) {
                const QByteArray held = mPipe->Take(count);
                mPipe.reset();
                return Store(held.constData(), held.size());
            }
            End({Outcome::Kind::FileFailed, 0, QString::fromLocal8Bit(std::strerror(written < 0 ? errno : EIO))});
            return false;
        }
        return true;
    }

protected:
    // Every byte has arrived and is in the file. A replacement's rename on
    // the application's thread would otherwise be slow: ext4 writes a file
    // out to the disk before it lets it replace another, a fifth of a second
    // to half a second for a GiB. Started here, that happens on this thread
    // and the rename finds nothing left to write.
    void Complete()
    {
        if (mOrder.Replaces)
            ::sync_file_range(mOrder.File.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        End({});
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

private:
    // How often a raised wake mark is checked for a sender that slowed.
    static constexpr int kWakeTickMilliseconds = 10;

    std::unique_ptr<SplicePipe> mPipe;
    WakeMark mWake;
    QBasicTimer mTick;
};

// The ciphertext side of a connection handed over with its TLS state. A
// record is made whole in memory and leaves as the connection takes it.
class TlsLink {
public:
    enum class Flushed { All, Full, Failed };

    TlsLink(TlsStream& tls, int descriptor) : mTls(tls), mDescriptor(descriptor) {}

    // Sends what TLS has made; on Failed, Error holds the errno.
    Flushed Flush()
    {
        for (;;) {
            if (mSent == mOutgoing.size()) {
                mOutgoing = mTls.TakeOutgoing();
                mSent = 0;
                if (mOutgoing.isEmpty())
                    return Flushed::All;
            }
            const ssize_t sent = ::send(mDescriptor, mOutgoing.constData() + mSent, size_t(mOutgoing.size() - mSent),
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0) {
                Error = errno;
                return Error == EAGAIN ? Flushed::Full : Flushed::Failed;
            }
            mSent += sent;
            SentSome = true;
        }
    }

    // Our close notification, as far as the connection takes it now: a
    // transfer cut short does not wait for its peer.
    void CloseNow()
    {
        mTls.Shutdown();
        Flush();
    }

    // The stream's failure as the starter hears of it; a SocketError of 0 while the stream holds.
    DataPlane::Outcome Broken() const
    {
        if (mTls.FailureReason().isEmpty())
            return {};
        return {DataPlane::Outcome::Kind::ConnectionFailed, SocketErrorCode::TlsFailed, {}, mTls.FailureReason()};
    }

    int Error = 0;
    // Some ciphertext left since the flag was last cleared.
    bool SentSome = false;

private:
    TlsStream& mTls;
    int mDescriptor;
    QByteArray mOutgoing;
    qsizetype mSent = 0;
};

// A transfer of either way over TLS. A cancel that does not reset the
// connection says our close notification, where the TLS state lives.
template <typename Way>
class TlsJob : public Way {
public:
    template <typename... Rest>
    TlsJob(PlaneWorker& worker, quint64 id, Order order, Rest... rest)
        : Way(worker, id, std::move(order), rest...), mLink(*this->mOrder.Tls, this->mOrder.Connection.Get())
    {
    }

    void Cancel(bool reset) override
    {
        if (!reset)
            mLink.CloseNow();
        Way::Cancel(reset);
    }

protected:
    TlsLink mLink;
};

// A download over TLS: each turn reads its share of the file a piece at a
// time, each piece sealed into records and sent before the next is read, so
// that at most a piece of ciphertext waits here.
class TlsFileSender : public TlsJob<Job> {
public:
    TlsFileSender(PlaneWorker& worker, quint64 id, Order order)
        : TlsJob(worker, id, std::move(order), QSocketNotifier::Write)
    {
        mPiece.resize(mOrder.Pace.Piece);
    }

private:
    void Turn() override
    {
        qint64 budget = Share();
        for (;;) {
            const TlsLink::Flushed flushed = mLink.Flush();
            // A slow reader that takes a record at a time is not stalled.
            if (std::exchange(mLink.SentSome, false))
                NoteMoved(0);
            if (flushed == TlsLink::Flushed::Failed) {
                Fail(mLink.Error);
                return;
            }
            if (flushed == TlsLink::Flushed::Full)
                return;
            if (mClosed) {
                End({});
                return;
            }
            if (budget <= 0)
                return;
            const ssize_t got = ::pread(mOrder.File.Get(), mPiece.data(), size_t(qMin<qint64>(budget, mPiece.size())),
                                        off_t(mOrder.Offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                End({Outcome::Kind::FileFailed, 0, QString::fromLocal8Bit(std::strerror(errno)), {}});
                return;
            }
            if (got == 0) {
                // The file has ended: the close notification goes last.
                mOrder.Tls->Shutdown();
                mClosed = true;
                continue;
            }
            mOrder.Tls->Write(QByteArray::fromRawData(mPiece.constData(), got));
            if (const Outcome broken = mLink.Broken(); broken.SocketError != 0) {
                End(broken);
                return;
            }
            mOrder.Offset += got;
            budget -= got;
            NoteMoved(got);
        }
    }

    QByteArray mPiece;
    bool mClosed = false;
};

// An upload over TLS. As over a plain connection, the connection's end ends
// it; a close notification before it is answered with ours.
class TlsFileReceiver : public TlsJob<FileReceiver> {
public:
    // The ciphertext comes into the plain receiver's buffer.
    TlsFileReceiver(PlaneWorker& worker, quint64 id, Order order) : TlsJob(worker, id, std::move(order))
    {
        mBuffer.resize(mOrder.Pace.Piece);
        mPlaintext.resize(mOrder.Pace.Piece);
    }

private:
    // Records that arrived before the hand-over are in the TLS state already.
    bool Prepare() override { return Decrypt(); }

    qint64 MoveArrived() override
    {
        const qint64 share = Share();
        qint64 budget = share;
        while (budget > 0) {
            const ssize_t got = ::recv(mOrder.Connection.Get(), mBuffer.data(), size_t(mBuffer.size()), MSG_DONTWAIT);
            if (got > 0) {
                mOrder.Tls->Feed(QByteArray::fromRawData(mBuffer.constData(), got));
                if (!Decrypt())
                    break;
                budget -= got;
                continue;
            }
            if (got == 0) {
                Complete();
                break;
            }
            if (errno == EINTR)
                continue;
            // What follows a close notification does not matter.
            if (errno == EAGAIN)
                break;
            if (mOrder.Tls->PeerClosed())
                Complete();
            else
                Fail(errno);
            break;
        }
        return share - budget;
    }

    // False once the transfer has ended.
    bool Decrypt()
    {
        for (;;) {
            const qint64 taken = mOrder.Tls->Read(mPlaintext.data(), mPlaintext.size());
            if (taken <= 0)
                break;
            if (!Store(mPlaintext.constData(), taken))
                return false;
        }
        if (const Outcome broken = mLink.Broken(); broken.SocketError != 0) {
            End(broken);
            return false;
        }
        // Clients wait for our close notification before they close.
        if (mOrder.Tls->PeerClosed())
            mOrder.Tls->Shutdown();
        // What the library has to say back is small; a peer that takes none
        // of it gets it at a later turn, and its failure shows in a receive.
        mLink.Flush();
        return true;
    }

    QByteArray mPlaintext;
};

void PlaneWorker::Start(quint64 id, Order order)
{
    Job* job = nullptr;
    switch (order.Way) {
    case Order::Direction::Send:
        job = new FileSender(*this, id, std::move(order));
        break;
    case Order::Direction::Receive:
        job = new FileReceiver(*this, id, std::move(order));
        break;
    case Order::Direction::SendTls:
        job = new TlsFileSender(*this, id, std::move(order));
        break;
    case Order::Direction::ReceiveTls:
        job = new TlsFileReceiver(*this, id, std::move(order));
        break;
    }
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
    const bool encrypted = way == Order::Direction::SendTls || way == Order::Direction::ReceiveTls;
    // From here on the TLS state is the plane thread's alone: the socket
    // gives it up whole, and the order carries it over.
    order.Connection = Descriptor(encrypted ? connection.HandOverTls(order.Tls) : connection.HandOver(order.Received));
    if (order.Connection.Get() < 0)
        return nullptr;
    order.Way = way;
    order.Replaces = file.IsReplacement();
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

std::unique_ptr<DataPlane::Transfer> DataPlane::SendFileTls(EventSocket& connection, const ByteStream& file,
                                                            qint64 offset, const Pace& pace, Ended ended)
{
    return Start(Order::Direction::SendTls, connection, file, offset, pace, std::move(ended));
}

std::unique_ptr<DataPlane::Transfer> DataPlane::ReceiveTls(EventSocket& connection, const ByteStream& file,
                                                           const Pace& pace, Ended ended)
{
    return Start(Order::Direction::ReceiveTls, connection, file, 0, pace, std::move(ended));
}
