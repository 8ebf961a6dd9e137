#pragma once

#include "platform/EventSocket.h"
#include "platform/Machine.h"
#include "platform/ProxyHeaderReader.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>

class AcceptingServer;

// Listens on one interface and port and hands each accepted connection to a
// socket kept ready for it. It keeps at least MinimumReady sockets ready,
// asking its owner (AddSocket) for new ones. While MaximumConnections are
// connected, the next client is sent Refusal and closed at once rather than
// left waiting for a greeting that would come only when another leaves.
// Closed sockets are released with deleteLater.
class ListenerSocket : public QObject {
    Q_OBJECT
public:
    explicit ListenerSocket(QObject* parent = nullptr);
    ~ListenerSocket() override;

    const NetworkInterface& Interface() const { return mInterface; }
    void SetInterface(const NetworkInterface& networkInterface) { mInterface = networkInterface; }
    quint16 Port() const { return mPort; }
    void SetPort(quint16 port) { mPort = port; }
    int MinimumReady = 10;
    int MaximumConnections = 25;
    // What a client beyond MaximumConnections is sent before it is closed.
    QByteArray Refusal;
    // Connections from these balancers give a session their client only
    // once their PROXY header has been read; those still reading count
    // towards MaximumConnections.
    BalancerTrust Balancers;

    // A failure to listen is reported through Error from the event loop.
    void StartListening();
    void StopListening();
    bool IsListening() const;
    // The port actually listened on (useful when Port is 0).
    quint16 ListeningPort() const;

    int ReadyCount() const { return int(mReady.size()); }
    int ConnectedCount() const { return int(mConnected.size()); }

    std::function<EventSocket*()> AddSocket;
    // A ready socket has just taken a connection; its connected notification
    // follows from the event loop.
    std::function<void(EventSocket& socket)> Accepted;
    std::function<void(int code)> Error;
    // A trusted balancer's connection without a valid header was closed.
    std::function<void(const Endpoint& balancer, ProxyHeaderReader::Failure failure)> HeaderRefused;
    // Out of descriptors (the system's reason): accepting rests a moment and
    // tries again, once and again, until Recovered; clients wait in the backlog.
    std::function<void(const QString& reason)> Starved;
    std::function<void()> Recovered;

private:
    void TakeConnection(qintptr descriptor, const Endpoint& peer);
    void ReadBalancerHeader(qintptr descriptor, const Endpoint& balancer);
    void HandToSession(qintptr descriptor, const std::optional<Endpoint>& relayedClient);
    void Refuse(qintptr descriptor) const;
    void Release(EventSocket* socket);
    void FillReadyPool();

    NetworkInterface mInterface;
    quint16 mPort = 0;
    AcceptingServer* mServer = nullptr;
    QList<EventSocket*> mReady;
    QSet<EventSocket*> mConnected;
    QSet<ProxyHeaderReader*> mHeaderReads;
};
