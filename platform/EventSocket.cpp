#include "platform/EventSocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SECURITY: a closed socket that still has bytes queued keeps sending them on its own,
// but no longer than this: a peer that never reads must not hold it forever.
constexpr int kLingerMilliseconds = 30000;

struct ErrorMapping {
    QAbstractSocket::SocketError Qt;
    int Code;
};

constexpr ErrorMapping kErrorTable[] = {
    {QAbstractSocket::RemoteHostClosedError, SocketErrorCode::Disconnected},
    {QAbstractSocket::NetworkError, SocketErrorCode::Disconnected},
    {QAbstractSocket::ConnectionRefusedError, SocketErrorCode::HostUnreachable},
    {QAbstractSocket::HostNotFoundError, SocketErrorCode::HostUnreachable},
    {QAbstractSocket::SocketTimeoutError, SocketErrorCode::TimedOut},
    {QAbstractSocket::AddressInUseError, SocketErrorCode::PortInUse},
    {QAbstractSocket::UnsupportedSocketOperationError, SocketErrorCode::InvalidState},
    {QAbstractSocket::OperationError, SocketErrorCode::InvalidState},
    {QAbstractSocket::UnfinishedSocketOperationError, SocketErrorCode::InvalidState},
    {QAbstractSocket::SocketAccessError, SocketErrorCode::CouldNotBind},
    {QAbstractSocket::SocketAddressNotAvailableError, SocketErrorCode::CouldNotBind},
    {QAbstractSocket::SocketResourceError, SocketErrorCode::CouldNotCreate},
    {QAbstractSocket::DatagramTooLargeError, SocketErrorCode::OutOfMemory},
};

} // namespace

int SocketErrorCodeFor(QAbstractSocket::SocketError error)
{
    for (const ErrorMapping& mapping : kErrorTable) {
        if (mapping.Qt == error)
            return mapping.Code;
    }
    return SocketErrorCode::Unknown;
}

EventSocket::EventSocket(QObject* parent) : QObject(parent) {}

EventSocket::~EventSocket()
{
    ReleaseDescriptor();
    if (mSocket) {
        mSocket->disconnect(this);
        mSocket->abort();
    }
}

void EventSocket::SetReadBufferSize(qint64 bytes)
{
    mReadBufferSize = bytes;
    if (mSocket)
        mSocket->setReadBufferSize(bytes);
}

bool EventSocket::IsConnected() const
{
    return mSocket && mSocket->state() == QAbstractSocket::ConnectedState;
}

bool EventSocket::IsConnecting() const
{
    return mSocket && (mSocket->state() == QAbstractSocket::HostLookupState ||
                       mSocket->state() == QAbstractSocket::ConnectingState);
}

bool EventSocket::IsListening() const { return mListener && mListener->isListening(); }

QString EventSocket::RemoteAddress() const
{
    return mSocket ? QHostAddress(mSocket->peerAddress().toIPv4Address()).toString() : QString();
}

quint16 EventSocket::RemotePort() const { return mSocket ? mSocket->peerPort() : 0; }

QString EventSocket::LocalAddress() const
{
    if (mSocket)
        return QHostAddress(mSocket->localAddress().toIPv4Address()).toString();
    return mListener ? mListener->serverAddress().toString() : QString();
}

quint16 EventSocket::LocalPort() const
{
    if (mSocket)
        return mSocket->localPort();
    return mListener ? mListener->serverPort() : 0;
}

qint64 EventSocket::BytesAvailable() const { return mSocket ? mSocket->bytesAvailable() : 0; }
qint64 EventSocket::BytesToWrite() const { return mSocket ? mSocket->bytesToWrite() : 0; }

void EventSocket::Connect()
{
    StopListening();
    DetachSocket();
    auto* socket = new QTcpSocket(this);
    Attach(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        PrepareConnection();
        HandleConnected();
    });
    if (HasInterface())
        socket->bind(QHostAddress(mInterface.IPv4));
    socket->connectToHost(mAddress, mPort);
}

bool EventSocket::Listen()
{
    StopListening();
    DetachSocket();
    mListener = new QTcpServer(this);
    if (!mListener->listen(QHostAddress(mInterface.IPv4), mPort)) {
        mLastError = SocketErrorCodeFor(mListener->serverError());
        StopListening();
        return false;
    }
    mPort = mListener->serverPort();
    connect(mListener, &QTcpServer::newConnection, this, &EventSocket::TakeIncomingConnections);
    return true;
}

void EventSocket::TakeIncomingConnections()
{
    while (mListener) {
        QTcpSocket* incoming = mListener->nextPendingConnection();
        if (!incoming)
            return;
        const bool allowed = mAllowedPeer.isEmpty() ||
                             QHostAddress(mAllowedPeer).isEqual(incoming->peerAddress(), QHostAddress::ConvertV4MappedToIPv4);
        if (!allowed) {
            const QString peer = QHostAddress(incoming->peerAddress().toIPv4Address()).toString();
            incoming->abort();
            incoming->deleteLater();
            if (OnPeerRefused)
                OnPeerRefused(*this, peer);
            continue;
        }
        StopListening();
        incoming->setParent(this);
        Attach(incoming);
        PrepareConnection();
        HandleConnected();
        return;
    }
}

void EventSocket::StopListening()
{
    if (!mListener)
        return;
    mListener->disconnect(this);
    mListener->close();
    mListener->deleteLater();
    mListener = nullptr;
}

void EventSocket::Accept(qintptr descriptor)
{
    DetachSocket();
    auto* socket = new QTcpSocket(this);
    Attach(socket);
    if (!socket->setSocketDescriptor(descriptor)) {
        mLastError = SocketErrorCodeFor(socket->error());
        QMetaObject::invokeMethod(this, [this] { HandleError(); }, Qt::QueuedConnection);
        return;
    }
    PrepareConnection();
    QMetaObject::invokeMethod(this, [this] { HandleConnected(); }, Qt::QueuedConnection);
}

void EventSocket::Attach(QTcpSocket* socket)
{
    mSocket = socket;
    mBytesSent = 0;
    if (mReadBufferSize > 0)
        socket->setReadBufferSize(mReadBufferSize);
    connect(socket, &QTcpSocket::readyRead, this, [this] { HandleDataAvailable(); });
    connect(socket, &QTcpSocket::errorOccurred, this, &EventSocket::OnSocketError);
    connect(socket, &QTcpSocket::bytesWritten, this, &EventSocket::OnBytesWritten);
}

void EventSocket::DetachSocket()
{
    ReleaseDescriptor();
    if (!mSocket)
        return;
    QTcpSocket* socket = mSocket;
    mSocket = nullptr;
    socket->disconnect(this);
    socket->setParent(nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        // Let the queued bytes leave before the connection closes.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLingerMilliseconds, socket, [socket] { socket->abort(); socket->deleteLater(); });
        socket->disconnectFromHost();
        return;
    }
    socket->abort();
    socket->deleteLater();
}

void EventSocket::Close()
{
    StopListening();
    DetachSocket();
    emit Closed();
}

void EventSocket::Write(const QByteArray& bytes)
{
    if (!mSocket)
        return;
    mSocket->write(bytes);
    mSocket->flush();
}

void EventSocket::Flush()
{
    if (mSocket)
        mSocket->flush();
}

QByteArray EventSocket::Read(qint64 count) { return mSocket ? mSocket->read(count) : QByteArray(); }
QByteArray EventSocket::ReadAll() { return mSocket ? mSocket->readAll() : QByteArray(); }
QByteArray EventSocket::PeekAll() const { return mSocket ? mSocket->peek(mSocket->bytesAvailable()) : QByteArray(); }

void EventSocket::OnSocketError(QAbstractSocket::SocketError error)
{
    mLastError = SocketErrorCodeFor(error);
    if (mLastError == SocketErrorCode::Disconnected && PeerReset())
        mLastError = SocketErrorCode::ConnectionReset;
    ReleaseDescriptor();
    HandleError();
}

void EventSocket::OnBytesWritten(qint64 count)
{
    mBytesSent += count;
    const qint64 left = BytesToWrite();
    HandleSendProgress(mBytesSent, left);
    if (left == 0 && mSocket)
        HandleSendComplete(false);
}

void EventSocket::HandleConnected()
{
    if (OnConnected)
        OnConnected(*this);
}

void EventSocket::HandleDataAvailable()
{
    if (OnDataAvailable)
        OnDataAvailable(*this);
}

void EventSocket::HandleError()
{
    if (OnError)
        OnError(*this);
}

void EventSocket::HandleSendComplete(bool userAborted)
{
    if (OnSendComplete)
        OnSendComplete(*this, userAborted);
}

bool EventSocket::HandleSendProgress(qint64 sent, qint64 left)
{
    return OnSendProgress ? OnSendProgress(*this, sent, left) : false;
}

void EventSocket::PrepareConnection()
{
    // Replies and the ends of transfers are small writes: without this, each
    // can wait for the peer's delayed acknowledgement of the one before.
    mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    KeepDescriptor();
}

void EventSocket::KeepDescriptor()
{
    ReleaseDescriptor();
    if (mDetectResets && mSocket && mSocket->socketDescriptor() >= 0)
        mKeptDescriptor = ::fcntl(int(mSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

void EventSocket::ReleaseDescriptor()
{
    if (mKeptDescriptor >= 0)
        ::close(mKeptDescriptor);
    mKeptDescriptor = -1;
}

// An orderly close leaves the connection waiting for our own close; a reset
// ends it at once.
bool EventSocket::PeerReset() const
{
    struct tcp_info info {};
    socklen_t length = sizeof info;
    return mKeptDescriptor >= 0 && ::getsockopt(mKeptDescriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}
