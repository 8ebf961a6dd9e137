#include "platform/AcceptingServer.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long accepting rests after the process ran out of descriptors: long
// enough that retrying costs nothing, short enough that a client waiting in
// the backlog hardly notices once a descriptor is free again.
constexpr int kRetryMilliseconds = 100;

} // namespace

AcceptingServer::AcceptingServer(QObject* parent) : QTcpServer(parent)
{
    mRetry.setSingleShot(true);
    mRetry.setInterval(kRetryMilliseconds);
    connect(&mRetry, &QTimer::timeout, this, [this] { WatchSocket(); });
}

AcceptingServer::~AcceptingServer() { DropNotifier(); }

bool AcceptingServer::Listen(const QHostAddress& address, quint16 port)
{
    Close();
    if (!listen(address, port))
        return false;
    // Qt's notifier stays off for good: this one takes its place.
    pauseAccepting();
    const int descriptor = int(socketDescriptor());
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    mNotifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(mNotifier.get(), &QSocketNotifier::activated, this, [this] { AcceptPending(); });
    WatchSocket();
    return true;
}

void AcceptingServer::Close()
{
    mRetry.stop();
    DropNotifier();
    close();
}

// Off before the descriptor it watches is closed, and deleted later: the
// receiver of a connection may close the server from the notifier's signal.
void AcceptingServer::DropNotifier()
{
    if (!mNotifier)
        return;
    mNotifier->setEnabled(false);
    mNotifier.release()->deleteLater();
}

void AcceptingServer::WatchSocket()
{
    if (mNotifier)
        mNotifier->setEnabled(!mRetry.isActive());
}

void AcceptingServer::AcceptPending()
{
    const QPointer<AcceptingServer> self(this);
    while (self && mNotifier && mNotifier->isEnabled()) {
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A connection reset while it waited is gone; the next may not be.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Pause(errno);
            return;
        }
        if (std::exchange(mStarved, false) && Recovered)
            Recovered();
        if (Incoming)
            Incoming(descriptor);
        else
            ::close(descriptor);
    }
}

// Any other failure would come back at once as well: resting is what keeps
// the event loop from spinning, whatever the reason.
void AcceptingServer::Pause(int error)
{
    mRetry.start();
    WatchSocket();
    if (!std::exchange(mStarved, true) && Starved)
        Starved(QString::fromLocal8Bit(std::strerror(error)));
}
