#include "platform/AcceptingServer.h"

#include "platform/EventSocket.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long accepting rests after the process ran out of descriptors: long
// enough that retrying costs nothing, short enough that a client waiting in
// the backlog hardly notices once a descriptor is free again.
constexpr int kRetryMilliseconds = 100;
// Connections the kernel holds before they are accepted, as Qt's server
// socket asked for.
constexpr int kBacklog = 50;

// The socket address of an address and port, in the address's own family.
socklen_t SocketAddressOf(const QHostAddress& address, quint16 port, sockaddr_storage& storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof *in;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        if (!address.scopeId().isEmpty())
            in6->sin6_scope_id = uint(QNetworkInterface::interfaceIndexFromName(address.scopeId()));
    }
    return sizeof *in6;
}

// The failures that Qt's server socket told apart, as this system's codes.
int ListenErrorCode(int error)
{
    switch (error) {
    case EADDRINUSE:
        return SocketErrorCode::PortInUse;
    case EACCES:
    case EPERM:
    case EADDRNOTAVAIL:
        return SocketErrorCode::CouldNotBind;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return SocketErrorCode::CouldNotCreate;
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
        return SocketErrorCode::InvalidState;
    default:
        return SocketErrorCode::Unknown;
    }
}

} // namespace

AcceptingServer::AcceptingServer(QObject* parent) : QObject(parent) {}

AcceptingServer::~AcceptingServer() { Close(); }

bool AcceptingServer::Listen(const QHostAddress& address, quint16 port)
{
    Close();
    mError = SocketErrorCode::None;
    if (address.isNull())
        return Fail(EAFNOSUPPORT);
    const bool everyAddress = address.protocol() == QAbstractSocket::AnyIPProtocol;
    QHostAddress bound = address;
    mDescriptor = ::socket(IsIPv4(address) ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mDescriptor < 0 && everyAddress && errno == EAFNOSUPPORT) {
        bound = QHostAddress(QHostAddress::AnyIPv4);
        mDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (mDescriptor < 0)
        return Fail(errno);
    const int on = 1;
    ::setsockopt(mDescriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (UrgentDataInline)
        ::setsockopt(mDescriptor, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    // "::" alone is IPv6 only; QHostAddress::Any takes IPv4 clients too.
    if ((everyAddress && !IsIPv4(bound)) || bound == QHostAddress(QHostAddress::AnyIPv6)) {
        const int v6Only = everyAddress ? 0 : 1;
        ::setsockopt(mDescriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    sockaddr_storage storage;
    const socklen_t length = SocketAddressOf(bound, port, storage);
    if (::bind(mDescriptor, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(mDescriptor, kBacklog) != 0)
        return Fail(errno);
    // Only the system knows which port it chose for port 0; a port asked
    // for is the one bound, and needs no query (one per passive connection).
    if (port != 0) {
        mLocal = Endpoint{bound, port};
    } else {
        const Endpoint local = LocalOfDescriptor(mDescriptor);
        if (local.Port == 0)
            return Fail(errno);
        mLocal = Endpoint{everyAddress ? bound : local.Address, local.Port};
    }
    WatchSocket();
    return true;
}

bool AcceptingServer::Fail(int error)
{
    Close();
    mError = ListenErrorCode(error);
    return false;
}

void AcceptingServer::Close()
{
    mRetry.stop();
    mAsked = false;
    DropNotifier();
    if (mDescriptor >= 0)
        ::close(std::exchange(mDescriptor, -1));
    mLocal = {};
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

void AcceptingServer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != mRetry.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    mRetry.stop();
    WatchSocket();
}

bool AcceptingServer::IsAccepting() const
{
    return mDescriptor >= 0 && !mRetry.isActive() && (mAsked || !WaitsToBeAsked);
}

// The notifier is made only when a connection is to be waited for: a
// passive connection's client has mostly connected before it is asked for.
void AcceptingServer::WatchSocket()
{
    if (!mNotifier && IsAccepting()) {
        mNotifier = std::make_unique<QSocketNotifier>(mDescriptor, QSocketNotifier::Read);
        connect(mNotifier.get(), &QSocketNotifier::activated, this, [this] { AcceptPending(); });
    }
    if (mNotifier)
        mNotifier->setEnabled(IsAccepting());
}

// The last step: the receiver of a connection may close the server.
void AcceptingServer::TakeWaiting()
{
    mAsked = true;
    AcceptPending();
}

// Until none waits; then the socket is watched for the next.
void AcceptingServer::AcceptPending()
{
    const QPointer<AcceptingServer> self(this);
    while (self && IsAccepting()) {
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        const int descriptor =
            ::accept4(mDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            // A connection reset while it waited is gone; the next may not be.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Pause(errno);
            else
                WatchSocket();
            return;
        }
        if (std::exchange(mStarved, false) && Recovered)
            Recovered();
        if (Incoming)
            Incoming(descriptor, EndpointOfAddress(*reinterpret_cast<const sockaddr*>(&peer)));
        else
            ::close(descriptor);
    }
}

// Any other failure would come back at once as well: resting is what keeps
// the event loop from spinning, whatever the reason.
void AcceptingServer::Pause(int error)
{
    mRetry.start(kRetryMilliseconds, this);
    WatchSocket();
    if (!std::exchange(mStarved, true) && Starved)
        Starved(QString::fromLocal8Bit(std::strerror(error)));
}
