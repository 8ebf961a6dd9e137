#include "platform/EventSocket.h"

#include "platform/AcceptingServer.h"
#include "platform/SocketFactory.h"
#include "platform/TlsStream.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QScopedValueRollback>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <cerrno>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SECURITY: a closed socket that still has bytes queued keeps sending them on its own,
// but no longer than this: a peer that never reads must not hold it forever.
constexpr int kLingerMilliseconds = 30000;
// Ciphertext taken from the socket ahead of the owner's reads; the rest stays
// in the socket's bounded buffer and TCP holds back the peer.
constexpr qint64 kTlsIncomingBound = 256 * 1024;
// What held writes may come to before they are sent regardless.
constexpr qint64 kMostHeldWrites = 64 * 1024;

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

int SocketErrorCodeForErrno(int error)
{
    switch (error) {
    case EPIPE:
        return SocketErrorCode::Disconnected;
    case ECONNRESET:
        return SocketErrorCode::ConnectionReset;
    default:
        return SocketErrorCode::Unknown;
    }
}

EventSocket::EventSocket(StreamKind kind, QObject* parent) : QObject(parent), mKind(kind) {}

EventSocket::~EventSocket()
{
    mTls.reset();
    ReleaseDescriptor();
    delete mWritable;
    if (mBare >= 0)
        ::close(mBare);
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
    return mBare >= 0 || (mSocket && mSocket->state() == QAbstractSocket::ConnectedState);
}

bool EventSocket::IsConnecting() const
{
    return mSocket && (mSocket->state() == QAbstractSocket::HostLookupState ||
                       mSocket->state() == QAbstractSocket::ConnectingState);
}

bool EventSocket::IsListening() const { return mListener && mListener->IsListening(); }

void EventSocket::SetInterface(const NetworkInterface& networkInterface)
{
    mInterface = networkInterface;
    mBindAddress = ListenAddress(networkInterface.Address);
}

Endpoint EventSocket::RemoteEndpoint() const
{
    if (mTakenPeer)
        return *mTakenPeer;
    return mSocket ? Endpoint{PlainAddress(mSocket->peerAddress()), mSocket->peerPort()} : Endpoint{};
}

Endpoint EventSocket::LocalEndpoint() const
{
    if (mBare >= 0)
        return LocalOfDescriptor(mBare);
    if (mSocket)
        return Endpoint{PlainAddress(mSocket->localAddress()), mSocket->localPort()};
    if (!mListener)
        return {};
    const Endpoint local = mListener->LocalEndpoint();
    return Endpoint{PlainAddress(local.Address), local.Port};
}

QString EventSocket::RemoteAddress() const { return IsConnected() ? RemoteEndpoint().Address.toString() : QString(); }

quint16 EventSocket::RemotePort() const { return IsConnected() ? RemoteEndpoint().Port : 0; }

bool EventSocket::IsEstablished() const
{
    if (!IsConnected())
        return false;
    struct tcp_info info {};
    socklen_t length = sizeof info;
    return ::getsockopt(Descriptor(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
}

QString EventSocket::LocalAddress() const
{
    return mSocket || mListener || mBare >= 0 ? LocalEndpoint().Address.toString() : QString();
}

quint16 EventSocket::LocalPort() const
{
    if (mSocket)
        return mSocket->localPort();
    if (mBare >= 0)
        return LocalEndpoint().Port;
    return mListener ? mListener->LocalEndpoint().Port : 0;
}

qint64 EventSocket::BytesToWrite() const
{
    return mHeldWrites.size() + (mSocket ? mSocket->bytesToWrite() + mTlsHeldBack.size() : 0);
}

void EventSocket::Connect()
{
    StopListening();
    DetachSocket();
    QTcpSocket* socket = SocketFactory::NewStream(mKind, this);
    Attach(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        PrepareConnection();
        HandleConnected();
    });
    if (!mBindAddress.isNull() && mBindAddress != QHostAddress(QHostAddress::Any) &&
        mBindAddress != QHostAddress(QHostAddress::AnyIPv4))
        socket->bind(mBindAddress);
    socket->connectToHost(mAddress, mPort);
}

bool EventSocket::Listen()
{
    StopListening();
    DetachSocket();
    // Each incoming connection is taken as a descriptor, so that its stream
    // comes from the factory like every other.
    mListener = new AcceptingServer(this);
    mListener->WaitsToBeAsked = true;
    mListener->Incoming = [this](qintptr descriptor, const Endpoint& peer) { TakeIncomingConnection(descriptor, peer); };
    if (!mListener->Listen(mBindAddress.isNull() ? QHostAddress(QHostAddress::Any) : mBindAddress, mPort)) {
        mLastError = mListener->ErrorCode();
        StopListening();
        return false;
    }
    mPort = mListener->LocalEndpoint().Port;
    return true;
}

void EventSocket::TakeWaitingConnection()
{
    if (mListener)
        mListener->TakeWaiting();
}

void EventSocket::TakeIncomingConnection(qintptr descriptor, const Endpoint& peer)
{
    if (!mListener) {
        ::close(int(descriptor));
        return;
    }
    // SECURITY: through a balancer, the peer check applies to the client its
    // header names: the balancer itself relays every client alike.
    if (mBalancers.Trusts(peer.Address)) {
        ReadBalancerHeader(descriptor, peer);
        return;
    }
    TakeFromPeer(descriptor, peer, false);
}

void EventSocket::ReadBalancerHeader(qintptr descriptor, const Endpoint& balancer)
{
    if (mHeaderReads.size() >= mBalancers.ReadsAtOnce) {
        ::close(int(descriptor));
        return;
    }
    auto* reader = new ProxyHeaderReader(descriptor, balancer, mBalancers, this);
    mHeaderReads.append(reader);
    const auto forget = [this](ProxyHeaderReader& done) {
        mHeaderReads.removeOne(&done);
        done.deleteLater();
    };
    reader->Done = [this, forget](ProxyHeaderReader& done, qintptr taken, const Endpoint& client, bool relayed) {
        forget(done);
        if (!mListener) {
            ::close(int(taken));
            return;
        }
        TakeFromPeer(taken, client, relayed);
    };
    reader->Failed = [this, forget](ProxyHeaderReader& done, ProxyHeaderReader::Failure) {
        const QString balancerAddress = done.Balancer().Address.toString();
        forget(done);
        if (OnPeerRefused)
            OnPeerRefused(*this, balancerAddress);
    };
    reader->Start();
}

void EventSocket::TakeFromPeer(qintptr descriptor, const Endpoint& peer, bool relayed)
{
    const QHostAddress& peerAddress = peer.Address;
    // SECURITY: only the allowed peer may take the connection; anyone else
    // is dropped and the socket goes on waiting. Both sides are plain, so an
    // IPv4 client is the same whether a dual-stack socket maps it or not.
    if (!mAllowedPeer.isNull() && (peerAddress.isNull() || peerAddress != mAllowedPeer)) {
        ::close(int(descriptor));
        if (OnPeerRefused)
            OnPeerRefused(*this, peerAddress.toString());
        return;
    }
    StopListening();
    DetachSocket();
    if (mBareUntilUsed) {
        mBare = int(descriptor);
    } else if (!AttachDescriptor(descriptor)) {
        HandleError();
        return;
    }
    mTakenPeer = peer;
    mRelayed = relayed;
    HandleConnected();
}

void EventSocket::DropHeaderReads()
{
    const QList<ProxyHeaderReader*> readers = std::exchange(mHeaderReads, {});
    for (ProxyHeaderReader* reader : readers)
        reader->Drop();
}

void EventSocket::StopListening()
{
    DropHeaderReads();
    if (!mListener)
        return;
    mListener->Incoming = nullptr;
    mListener->Close();
    mListener->deleteLater();
    mListener = nullptr;
}

void EventSocket::Accept(qintptr descriptor)
{
    DetachSocket();
    if (!AttachDescriptor(descriptor)) {
        QMetaObject::invokeMethod(this, [this] { HandleError(); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, [this] { HandleConnected(); }, Qt::QueuedConnection);
}

// The socket layer takes the connected descriptor over; false, with the
// descriptor closed and the error kept, when it cannot.
bool EventSocket::AttachDescriptor(qintptr descriptor)
{
    QTcpSocket* socket = SocketFactory::NewStream(mKind, this);
    Attach(socket);
    if (!socket->setSocketDescriptor(descriptor)) {
        mLastError = SocketErrorCodeFor(socket->error());
        ::close(int(descriptor));
        return false;
    }
    PrepareConnection();
    return true;
}

void EventSocket::Attach(QTcpSocket* socket)
{
    mSocket = socket;
    mBytesSent = 0;
    if (mReadBufferSize > 0)
        socket->setReadBufferSize(mReadBufferSize);
    connect(socket, &QTcpSocket::readyRead, this, &EventSocket::OnReadable);
    connect(socket, &QTcpSocket::errorOccurred, this, &EventSocket::OnSocketError);
    connect(socket, &QTcpSocket::bytesWritten, this, &EventSocket::OnBytesWritten);
}

// The socket layer takes over a bare connection, as it would have taken it
// from the start; false when it cannot, and the failure follows from the
// event loop.
bool EventSocket::WrapBareConnection()
{
    if (mBare < 0)
        return mSocket != nullptr;
    if (AttachDescriptor(std::exchange(mBare, -1)))
        return true;
    QMetaObject::invokeMethod(this, [this] { HandleError(); }, Qt::QueuedConnection);
    return false;
}

int EventSocket::Descriptor() const { return mSocket ? int(mSocket->socketDescriptor()) : mBare; }

void EventSocket::DetachSocket()
{
    EndTls();
    ReleaseDescriptor();
    delete mWritable;
    mWritable = nullptr;
    mTakenPeer.reset();
    mRelayed = false;
    if (mBare >= 0)
        ::close(std::exchange(mBare, -1));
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
    SendHeldWrites();
    StopListening();
    DetachSocket();
    emit Closed();
}

void EventSocket::Abort()
{
    mHoldingWrites = false;
    mHeldWrites.clear();
    if (const int descriptor = Descriptor(); descriptor >= 0) {
        const linger reset{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (mSocket)
            mSocket->abort();
    }
    Close();
}

void EventSocket::Write(const QByteArray& bytes)
{
    if (mHoldingWrites) {
        mHeldWrites += bytes;
        if (mHeldWrites.size() >= kMostHeldWrites) {
            SendHeldWrites();
            HoldWrites();
        }
        return;
    }
    if (!WrapBareConnection())
        return;
    if (mTls) {
        if (IsHandshaking()) {
            mTlsHeldBack += bytes;
            return;
        }
        mTls->Write(bytes);
        SendTlsOutgoing();
        return;
    }
    // With nothing queued the bytes go straight to the connection, as the
    // flush below would send them, without the block that Qt's write buffer
    // allocates and then keeps for the connection's life: an idle session
    // holds none. What the connection cannot take now is queued as before.
    qint64 sent = 0;
    if (CanUseDirectly()) {
        const ssize_t now =
            ::send(int(mSocket->socketDescriptor()), bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A failure other than a full buffer is left for Qt's layer to meet and report.
        sent = qMax<qint64>(now, 0);
    }
    if (sent < bytes.size()) {
        mSocket->write(bytes.constData() + sent, bytes.size() - sent);
        mSocket->flush();
    }
    if (sent > 0)
        OnBytesWritten(sent);
}

void EventSocket::SendHeldWrites()
{
    mHoldingWrites = false;
    if (!mHeldWrites.isEmpty())
        Write(std::exchange(mHeldWrites, QByteArray()));
}

void EventSocket::Flush()
{
    if (mSocket)
        mSocket->flush();
}

QByteArray EventSocket::Read(qint64 count)
{
    if (!WrapBareConnection())
        return {};
    // No more than has arrived: a read of `count` would allocate that much
    // whatever came, and the reader may keep the block.
    if (!mTls) {
        const qint64 available = qMin(count, mSocket->bytesAvailable());
        return available > 0 ? mSocket->read(available) : QByteArray();
    }
    QByteArray bytes(count, Qt::Uninitialized);
    bytes.truncate(ReadTls(bytes.data(), count));
    return bytes;
}

qint64 EventSocket::ReadInto(char* buffer, qint64 max)
{
    if (!WrapBareConnection())
        return 0;
    return mTls ? ReadTls(buffer, max) : ReadFromConnection(buffer, max);
}

bool EventSocket::CanUseDirectly() const
{
    // An encrypted stream's bytes pass through the TLS library, never straight to the descriptor.
    return mKind == StreamKind::Plain && !mTls && IsConnected() && BytesToWrite() == 0;
}

EventSocket::FileSend EventSocket::SendFile(int fileDescriptor, qint64& offset, qint64 max)
{
    off_t position = off_t(offset);
    const ssize_t sent = ::sendfile(Descriptor(), fileDescriptor, &position, size_t(max));
    if (sent > 0) {
        offset = qint64(position);
        return FileSend::Sent;
    }
    if (sent == 0)
        return FileSend::EndOfFile;
    if (errno == EAGAIN || errno == EINTR)
        return FileSend::Full;
    mLastError = SocketErrorCodeForErrno(errno);
    return FileSend::Failed;
}

int EventSocket::HandOver(QByteArray& received)
{
    if (!CanUseDirectly())
        return -1;
    if (mBare >= 0) {
        // Whatever the peer sent is still in the connection.
        received.clear();
        const int descriptor = std::exchange(mBare, -1);
        DetachSocket();
        return descriptor;
    }
    const int descriptor = DuplicateDescriptor();
    if (descriptor < 0)
        return -1;
    received = mSocket->readAll();
    // With nothing queued the socket layer closes only its own descriptor.
    DetachSocket();
    return descriptor;
}

// The TLS state leaves this thread here, whole: after this the socket never
// touches it again, and its new owner is the only one that does.
int EventSocket::HandOverTls(std::unique_ptr<TlsStream>& tls)
{
    if (mKind != StreamKind::Plain || !mTls || !mTls->IsEstablished() || !mTlsFailure.isEmpty() || !IsConnected() ||
        mSocket->bytesToWrite() > 0 || !mTlsHeldBack.isEmpty() || mTls->OutgoingCiphertext() > 0)
        return -1;
    const int descriptor = DuplicateDescriptor();
    if (descriptor < 0)
        return -1;
    mTls->Feed(mSocket->readAll());
    tls = std::move(mTls);
    // Without TLS and with nothing queued, the socket layer closes only its own descriptor.
    DetachSocket();
    return descriptor;
}

// Qt's own write notifier on this descriptor is idle while nothing is
// queued through Write, which is the only time a file is sent.
void EventSocket::NotifyWhenWritable()
{
    if (Descriptor() < 0)
        return;
    if (!mWritable) {
        mWritable = new QSocketNotifier(Descriptor(), QSocketNotifier::Write, this);
        connect(mWritable, &QSocketNotifier::activated, this, [this] {
            mWritable->setEnabled(false);
            if (OnWritable)
                OnWritable(*this);
        });
    }
    mWritable->setEnabled(true);
}

void EventSocket::OnSocketError(QAbstractSocket::SocketError error)
{
    if (IsHandshaking()) {
        FailTls(QStringLiteral("the connection ended during the handshake"));
        return;
    }
    mLastError = SocketErrorCodeFor(error);
    if (mLastError == SocketErrorCode::Disconnected && PeerReset())
        mLastError = SocketErrorCode::ConnectionReset;
    ReleaseDescriptor();
    HandleError();
}

void EventSocket::OnBytesWritten(qint64 count)
{
    mBytesSent += count;
    // As Qt's layer does, no report from within a report: a handler that
    // writes again hears of those bytes with the next one.
    if (mReportingSent)
        return;
    const QScopedValueRollback reporting(mReportingSent, true);
    const qint64 left = BytesToWrite();
    HandleSendProgress(mBytesSent, left);
    if (left == 0 && mSocket)
        HandleSendComplete(false);
}

void EventSocket::ClearCallbacks()
{
    OnConnected = nullptr;
    OnDataAvailable = nullptr;
    OnError = nullptr;
    OnSendComplete = nullptr;
    OnSendProgress = nullptr;
    OnPeerRefused = nullptr;
    OnEncrypted = nullptr;
    OnWritable = nullptr;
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

void EventSocket::HandleEncrypted()
{
    if (OnEncrypted)
        OnEncrypted(*this);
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
        mKeptDescriptor = DuplicateDescriptor();
}

int EventSocket::DuplicateDescriptor() const
{
    return ::fcntl(int(mSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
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

void EventSocket::StartServerTls(std::shared_ptr<TlsContext> context, const QByteArray& sessionTag,
                                 const QByteArray& alreadyReceived, int deadlineMilliseconds, bool issueTickets)
{
    // What was written before goes in clear: the reply that agreed to TLS.
    SendHeldWrites();
    if (mTls || !WrapBareConnection())
        return;
    mTls = std::make_unique<TlsStream>(std::move(context), sessionTag, issueTickets);
    mTlsFailure.clear();
    mTls->Feed(alreadyReceived);
    mHandshakeDeadline = new QTimer(this);
    mHandshakeDeadline->setSingleShot(true);
    connect(mHandshakeDeadline, &QTimer::timeout, this,
            [this] { FailTls(QStringLiteral("the handshake did not finish in time")); });
    mHandshakeDeadline->start(deadlineMilliseconds);
    // The peer's first bytes may already be here, with no notification to come.
    QMetaObject::invokeMethod(this, [this] { if (mTls) OnReadable(); }, Qt::QueuedConnection);
}

bool EventSocket::IsHandshaking() const { return mTls && !mTls->IsEstablished() && mTlsFailure.isEmpty(); }

bool EventSocket::TlsPeerClosed() const { return mTls && mTls->PeerClosed(); }

bool EventSocket::TlsResumed() const { return mTls && mTls->Resumed(); }

QByteArray EventSocket::TlsResumedTag() const { return mTls ? mTls->ResumedTag() : QByteArray(); }

QString EventSocket::TlsVersion() const { return mTls ? mTls->Version() : QString(); }

void EventSocket::OnReadable()
{
    if (!mTls) {
        HandleDataAvailable();
        return;
    }
    if (!mTlsFailure.isEmpty())
        return;
    PumpTlsIncoming();
    if (IsHandshaking()) {
        AdvanceHandshake();
        return;
    }
    HandleDataAvailable();
}

void EventSocket::PumpTlsIncoming()
{
    while (mSocket && mTls->BufferedCiphertext() < kTlsIncomingBound) {
        QByteArray bytes(kTlsIncomingBound - mTls->BufferedCiphertext(), Qt::Uninitialized);
        const qint64 got = ReadFromConnection(bytes.data(), bytes.size());
        if (got <= 0)
            break;
        bytes.truncate(got);
        mTls->Feed(bytes);
    }
}

// What the socket layer has buffered, then straight from the connection, so
// that bulk bytes are copied once. An end or a failure that the direct read
// meets stays on the connection for the socket layer's next notification to
// report: a reset leaves the connection closed, which PeerReset tells apart.
qint64 EventSocket::ReadFromConnection(char* buffer, qint64 max)
{
    qint64 got = qMax<qint64>(0, mSocket->read(buffer, max));
    if (got == max || mSocket->state() != QAbstractSocket::ConnectedState)
        return got;
    const ssize_t direct = ::recv(int(mSocket->socketDescriptor()), buffer + got, size_t(max - got), MSG_DONTWAIT);
    if (direct > 0)
        got += direct;
    return got;
}

// Queued, not flushed: a flush may report an error at once, and the owner's
// error handling would then run in the middle of a TLS step.
void EventSocket::SendTlsOutgoing()
{
    const QByteArray bytes = mTls->TakeOutgoing();
    if (!bytes.isEmpty() && mSocket && mSocket->state() == QAbstractSocket::ConnectedState)
        mSocket->write(bytes);
}

void EventSocket::AdvanceHandshake()
{
    const TlsStream::Progress progress = mTls->Handshake();
    SendTlsOutgoing();
    if (progress == TlsStream::Progress::Failed) {
        FailTls(mTls->FailureReason());
        return;
    }
    if (progress != TlsStream::Progress::Established)
        return;
    mHandshakeDeadline->stop();
    if (!mTlsHeldBack.isEmpty()) {
        mTls->Write(std::exchange(mTlsHeldBack, QByteArray()));
        SendTlsOutgoing();
    }
    QPointer<EventSocket> self(this);
    HandleEncrypted();
    // The peer may have sent data right behind its last handshake message.
    if (self && mTls && mTls->BufferedCiphertext() > 0)
        HandleDataAvailable();
}

qint64 EventSocket::ReadTls(char* buffer, qint64 max)
{
    if (IsHandshaking() || !mTlsFailure.isEmpty())
        return 0;
    PumpTlsIncoming();
    const qint64 taken = mTls->Read(buffer, max);
    if (mTls->PeerClosed()) {
        // Clients wait for our close notification before they close.
        mTls->Shutdown();
    }
    SendTlsOutgoing();
    if (!mTls->FailureReason().isEmpty() && mTlsFailure.isEmpty()) {
        const QString reason = mTls->FailureReason();
        // Reported from the event loop: the reader may be inside a notification.
        QMetaObject::invokeMethod(this, [this, reason] { if (mTls) FailTls(reason); }, Qt::QueuedConnection);
    }
    return taken;
}

void EventSocket::FailTls(const QString& reason)
{
    if (!mTlsFailure.isEmpty())
        return;
    mTlsFailure = reason;
    mLastError = SocketErrorCode::TlsFailed;
    mTlsHeldBack.clear();
    if (mHandshakeDeadline)
        mHandshakeDeadline->stop();
    // The alert, if the library made one, tells the peer why.
    SendTlsOutgoing();
    HandleError();
}

void EventSocket::EndTls()
{
    if (mTls && mSocket && mSocket->state() == QAbstractSocket::ConnectedState && mTls->IsEstablished() && mTlsFailure.isEmpty()) {
        mTls->Shutdown();
        SendTlsOutgoing();
    }
    mTls.reset();
    mTlsHeldBack.clear();
    if (mHandshakeDeadline) {
        mHandshakeDeadline->deleteLater();
        mHandshakeDeadline = nullptr;
    }
}
