#pragma once

#include "platform/Endpoint.h"

#include <QObject>
#include <QBasicTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

// A listening TCP socket made straight from a descriptor (socket, bind,
// listen), non-blocking and watched by a notifier, that takes each connection
// itself and hands its descriptor on. Qt's server socket asks the kernel for
// more than a listener needs (the peer, the socket type, out-of-band data
// inline), which a passive data connection paid for on every transfer. When
// the process is out of descriptors, accepting stops watching the socket for
// a short while and tries again, rather than spinning on a client that waits
// in the backlog. A passive data connection's listener leaves connections in
// the backlog until it is asked for them (WaitsToBeAsked).
class AcceptingServer : public QObject {
public:
    explicit AcceptingServer(QObject* parent = nullptr);
    ~AcceptingServer() override;

    // Listens on the address (QHostAddress::Any: both families on one socket
    // where the system has IPv6, every IPv4 address where not) and port (0:
    // any free one); false with ErrorCode() set when it cannot.
    bool Listen(const QHostAddress& address, quint16 port);
    // Stops listening; the socket's descriptor is closed.
    void Close();
    bool IsListening() const { return mDescriptor >= 0; }
    bool IsPaused() const { return mRetry.isActive(); }
    // The address and port listened on; none while not listening.
    Endpoint LocalEndpoint() const { return mLocal; }
    // Why the last Listen failed, a SocketErrorCode.
    int ErrorCode() const { return mError; }

    // Connections wait in the backlog until TakeWaiting asks for them, so
    // that one arriving wakes nobody. Set before Listen.
    bool WaitsToBeAsked = false;
    // Takes what waits now, and from then on each connection as it comes.
    void TakeWaiting();

    // Accepted connections read urgent data in line with the rest: a control
    // connection's ABOR comes behind the Telnet Synch, which is sent urgent.
    // Set before Listen; data connections have no use for it.
    bool UrgentDataInline = false;

    // Each accepted connection, non-blocking, and its peer; the receiver owns
    // the descriptor.
    std::function<void(qintptr descriptor, const Endpoint& peer)> Incoming;
    // Accepting failed for want of descriptors or memory (the system's
    // reason) and pauses; raised once until a connection is accepted again,
    // when Recovered is raised.
    std::function<void(const QString& reason)> Starved;
    std::function<void()> Recovered;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool Fail(int error);
    // Listening, not resting, and asked where it waits to be.
    bool IsAccepting() const;
    void AcceptPending();
    void Pause(int error);
    void WatchSocket();
    void DropNotifier();

    int mDescriptor = -1;
    Endpoint mLocal;
    int mError = 0;
    std::unique_ptr<QSocketNotifier> mNotifier;
    // A basic timer: one is made for every passive connection, and a
    // QTimer's object costs more than the rest of the listener.
    QBasicTimer mRetry;
    bool mStarved = false;
    bool mAsked = false;
};
