#pragma once

#include "platform/Endpoint.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// The load balancers whose connections begin with a PROXY header naming the
// client they relay for, and what such a header may cost.
struct BalancerTrust {
    QList<QHostAddress> Addresses;
    int DeadlineMilliseconds = 0;
    qsizetype LongestBinary = 0;
    // Headers read at once by one listening socket.
    int ReadsAtOnce = 0;

    // SECURITY: only a listed balancer may name another client; anyone else's
    // PROXY line is just the first bytes of its own connection.
    bool Trusts(const QHostAddress& peer) const { return !peer.isNull() && Addresses.contains(PlainAddress(peer)); }
};

// Reads the PROXY header a trusted balancer sends first on a connection,
// from the event loop and without waiting. It takes exactly the header's
// bytes from the socket: what follows stays there for whoever takes the
// connection next. A connection whose header is invalid, or not whole within
// the deadline, or that ends before it, is closed and reported once.
class ProxyHeaderReader : public QObject {
public:
    enum class Failure { Invalid, TimedOut, Closed };

    ProxyHeaderReader(qintptr descriptor, const Endpoint& balancer, const BalancerTrust& trust,
                      QObject* parent = nullptr);
    // Closes the descriptor unless Done took it.
    ~ProxyHeaderReader() override;

    void Start();
    // Gives the connection up unheard: it is closed, nothing is reported,
    // and the reader deletes itself later.
    void Drop();
    const Endpoint& Balancer() const { return mBalancer; }

    // The header has been read: the descriptor is the receiver's now, and
    // the client is the one it names, or the balancer itself for its own
    // connections (health checks). Relayed says which.
    std::function<void(ProxyHeaderReader& reader, qintptr descriptor, const Endpoint& client, bool relayed)> Done;
    std::function<void(ProxyHeaderReader& reader, Failure failure)> Failed;

private:
    void OnReadable();
    void Fail(Failure failure);
    void Stop();
    void CloseConnection();

    qintptr mDescriptor;
    Endpoint mBalancer;
    qsizetype mLongest;
    qsizetype mLongestBinary;
    QByteArray mReceived;
    QSocketNotifier* mNotifier = nullptr;
    QTimer mDeadline;
};
