#include "platform/ListenerSocket.h"

#include "platform/AcceptingServer.h"

#include <QHostAddress>

#include <sys/socket.h>
#include <unistd.h>

ListenerSocket::ListenerSocket(QObject* parent) : QObject(parent) {}

ListenerSocket::~ListenerSocket()
{
    for (EventSocket* socket : mConnected)
        socket->disconnect(this);
}

void ListenerSocket::StartListening()
{
    StopListening();
    mServer = new AcceptingServer(this);
    mServer->UrgentDataInline = true;
    mServer->Incoming = [this](qintptr descriptor, const Endpoint& peer) { TakeConnection(descriptor, peer); };
    mServer->Starved = [this](const QString& reason) {
        if (Starved)
            Starved(reason);
    };
    mServer->Recovered = [this] {
        if (Recovered)
            Recovered();
    };
    if (!mServer->Listen(ListenAddress(mInterface.Address), mPort)) {
        const int code = mServer->ErrorCode();
        delete mServer;
        mServer = nullptr;
        QMetaObject::invokeMethod(this, [this, code] { if (Error) Error(code); }, Qt::QueuedConnection);
        return;
    }
    FillReadyPool();
}

void ListenerSocket::StopListening()
{
    // Sessions already connected stay open; only the ready ones go.
    delete mServer;
    mServer = nullptr;
    // Connections still sending their header go with the listener.
    for (ProxyHeaderReader* reader : std::exchange(mHeaderReads, {}))
        reader->Drop();
    for (EventSocket* socket : std::as_const(mReady))
        socket->deleteLater();
    mReady.clear();
}

bool ListenerSocket::IsListening() const { return mServer && mServer->IsListening(); }

quint16 ListenerSocket::ListeningPort() const { return mServer ? mServer->LocalEndpoint().Port : 0; }

void ListenerSocket::TakeConnection(qintptr descriptor, const Endpoint& peer)
{
    if (mConnected.size() + mHeaderReads.size() >= MaximumConnections) {
        Refuse(descriptor);
        return;
    }
    // SECURITY: a balancer's connection gets a session only once its header
    // has named the client; served before, every client behind the balancer
    // would share one address for the limits and the peer check.
    if (!Balancers.Addresses.isEmpty()) {
        if (Balancers.Trusts(peer.Address)) {
            ReadBalancerHeader(descriptor, peer);
            return;
        }
    }
    HandToSession(descriptor, std::nullopt);
}

void ListenerSocket::ReadBalancerHeader(qintptr descriptor, const Endpoint& balancer)
{
    auto* reader = new ProxyHeaderReader(descriptor, balancer, Balancers, this);
    mHeaderReads.insert(reader);
    reader->Done = [this](ProxyHeaderReader& done, qintptr taken, const Endpoint& client, bool relayed) {
        mHeaderReads.remove(&done);
        done.deleteLater();
        HandToSession(taken, relayed ? std::optional<Endpoint>(client) : std::nullopt);
    };
    reader->Failed = [this](ProxyHeaderReader& done, ProxyHeaderReader::Failure failure) {
        mHeaderReads.remove(&done);
        done.deleteLater();
        if (HeaderRefused)
            HeaderRefused(done.Balancer(), failure);
    };
    reader->Start();
}

void ListenerSocket::HandToSession(qintptr descriptor, const std::optional<Endpoint>& relayedClient)
{
    FillReadyPool();
    if (mReady.isEmpty()) {
        ::close(int(descriptor));
        return;
    }
    EventSocket* socket = mReady.takeFirst();
    mConnected.insert(socket);
    connect(socket, &EventSocket::Closed, this, [this, socket] { Release(socket); });
    socket->SetInterface(mInterface);
    socket->Accept(descriptor);
    if (relayedClient)
        socket->SetRelayedPeer(*relayedClient);
    if (Accepted)
        Accepted(*socket);
    FillReadyPool();
}

void ListenerSocket::Refuse(qintptr descriptor) const
{
    // A new connection's send buffer is empty: the short reply goes whole or
    // not at all, without waiting. Closing only the sending side first lets
    // the reply arrive before the end of the connection.
    [[maybe_unused]] const ssize_t sent =
        ::send(int(descriptor), Refusal.constData(), size_t(Refusal.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(int(descriptor), SHUT_WR);
    ::close(int(descriptor));
}

void ListenerSocket::Release(EventSocket* socket)
{
    if (!mConnected.remove(socket))
        return;
    socket->disconnect(this);
    socket->deleteLater();
}

void ListenerSocket::FillReadyPool()
{
    if (!AddSocket || !mServer)
        return;
    while (mReady.size() < MinimumReady) {
        EventSocket* socket = AddSocket();
        if (!socket)
            return;
        socket->setParent(this);
        mReady.append(socket);
    }
}
