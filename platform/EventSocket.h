#pragma once

#include "platform/Endpoint.h"
#include "platform/Machine.h"
#include "platform/ProxyHeaderReader.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class AcceptingServer;
class QSocketNotifier;
class QTcpSocket;
class QTimer;
class TlsContext;
class TlsStream;

// Socket error codes that the system distinguishes.
namespace SocketErrorCode {
constexpr int None = 0;
constexpr int CouldNotCreate = 100;
constexpr int Unknown = 101;
constexpr int Disconnected = 102;
constexpr int HostUnreachable = 103;
constexpr int TimedOut = 104;
constexpr int PortInUse = 105;
constexpr int InvalidState = 106;
constexpr int CouldNotBind = 107;
constexpr int OutOfMemory = 108;
// The peer reset the connection; reported only by sockets that detect resets.
constexpr int ConnectionReset = 109;
// The TLS handshake failed or did not finish in time, or the encrypted
// stream broke; TlsFailureReason says why.
constexpr int TlsFailed = 110;
} // namespace SocketErrorCode

// The system's code for a Qt socket error.
int SocketErrorCodeFor(QAbstractSocket::SocketError error);
// The system's code for a failed socket call's errno.
int SocketErrorCodeForErrno(int error);

// What a stream carries its bytes over (see SocketFactory).
enum class StreamKind { Plain };

// A non-blocking TCP stream socket driven by the event loop. It is either
// connected out (Connect), waiting for one incoming connection (Listen), or
// handed an accepted connection by a ListenerSocket (Accept). Its stream comes
// from SocketFactory.
//
// Notifications go to the virtual Handle... members, whose default is to raise
// the matching callback; a missing callback does nothing (and answers false).
class EventSocket : public QObject {
    Q_OBJECT
public:
    explicit EventSocket(StreamKind kind = StreamKind::Plain, QObject* parent = nullptr);
    ~EventSocket() override;

    // Settings.
    // Where Connect connects to.
    const QHostAddress& Address() const { return mAddress; }
    void SetAddress(const QHostAddress& address) { mAddress = address; }
    quint16 Port() const { return mPort; }
    void SetPort(quint16 port) { mPort = port; }
    // The interface the socket belongs to; its address is the one bound.
    const NetworkInterface& Interface() const { return mInterface; }
    void SetInterface(const NetworkInterface& networkInterface);
    // The local address that Listen listens on and Connect connects from;
    // none: any.
    void SetBindAddress(const QHostAddress& address) { mBindAddress = address; }
    // When set, Listen takes a connection only from this peer address (of
    // either family) and drops any other, reporting it through
    // OnPeerRefused, while it goes on waiting.
    void SetAllowedPeer(const QHostAddress& address) { mAllowedPeer = PlainAddress(address); }
    // Connections that Listen takes from these balancers begin with a PROXY
    // header; the allowed peer is checked against the client it names.
    void SetBalancers(const BalancerTrust& trust) { mBalancers = trust; }
    // The client a trusted balancer relays the connection for: from now on
    // the remote endpoint is the client's, not the balancer's.
    void SetRelayedPeer(const Endpoint& client)
    {
        mTakenPeer = client;
        mRelayed = true;
    }
    bool IsRelayed() const { return mRelayed; }
    // Caps what the socket buffers from the peer; TCP flow control holds back the rest.
    void SetReadBufferSize(qint64 bytes);
    // Tells a peer's reset (ConnectionReset) from its orderly close
    // (Disconnected), which the socket layer reports alike.
    void SetDetectResets(bool detect) { mDetectResets = detect; }
    // A connection that Listen takes is kept as a bare descriptor until it
    // is first read or written through the socket layer (Read, Write, TLS):
    // sending a file from the kernel and handing the connection over need
    // none of the layer's objects. Nothing is heard from a bare connection
    // on its own; its failures show in the calls made on it.
    void SetBareUntilUsed(bool bare) { mBareUntilUsed = bare; }

    // State.
    bool IsConnected() const;
    bool IsConnecting() const;
    bool IsListening() const;
    int LastErrorCode() const { return mLastError; }
    // Connected, and the peer has neither closed nor reset its side, as the
    // kernel knows it now: the notification of a close may still be queued.
    bool IsEstablished() const;
    // The ends of the connection, IPv4 clients of a dual-stack socket as plain IPv4.
    Endpoint RemoteEndpoint() const;
    Endpoint LocalEndpoint() const;
    // Their addresses as shown in logs and replies.
    QString RemoteAddress() const;
    quint16 RemotePort() const;
    QString LocalAddress() const;
    // The port of the connection, or the listening port while listening.
    quint16 LocalPort() const;
    qint64 BytesToWrite() const;

    // Operations.
    void Connect();
    // Listens on Port of the interface's address; false (with LastErrorCode set) when binding fails.
    // The connection waits in the backlog until TakeWaitingConnection.
    bool Listen();
    // Takes the connection now if it has come, else once it comes.
    void TakeWaitingConnection();
    virtual void Close();
    // Closes at once, dropping what is queued: the peer sees a reset.
    void Abort();
    // Queues the bytes and starts sending at once, unless writes are held.
    virtual void Write(const QByteArray& bytes);
    void Flush();
    // Writes made from HoldWrites until SendHeldWrites leave together, in
    // one send: replies written in one turn (a small download's 150 and 226)
    // wake the peer once, not once each. Close, StartServerTls and a bound
    // on what is held send it earlier; Abort drops it.
    void HoldWrites() { mHoldingWrites = true; }
    void SendHeldWrites();
    QByteArray Read(qint64 count);
    // Up to max bytes into the buffer; the count taken (0 when none has arrived).
    qint64 ReadInto(char* buffer, qint64 max);

    // A plain, connected stream with nothing queued, in TLS or in the socket
    // layer: its descriptor may take bytes directly, from the kernel
    // (SendFile) or from another owner (HandOver).
    bool CanUseDirectly() const;
    // Sending a file from the kernel, without copying it through the program.
    // Up to max bytes of the open file from *offset, which advances.
    enum class FileSend { Sent, Full, EndOfFile, Failed };
    FileSend SendFile(int fileDescriptor, qint64& offset, qint64 max);
    // Raises OnWritable once, when the connection can take more after a SendFile answered Full.
    void NotifyWhenWritable();

    // Gives the connection up to another owner: a descriptor of its own, and
    // whatever had already arrived from the peer into received. Only a stream
    // that CanUseDirectly can be handed over; -1 otherwise, and the socket is
    // untouched. Afterwards the socket is closed and silent,
    // while the connection lives on through the descriptor.
    int HandOver(QByteArray& received);
    // The same for an encrypted stream whose handshake has ended and that
    // has nothing queued: the TLS state goes along into tls, with whatever
    // ciphertext had already arrived fed into it. -1 otherwise, and the
    // socket is untouched.
    int HandOverTls(std::unique_ptr<TlsStream>& tls);

    // Takes over an accepted connection; the connected notification follows
    // from the event loop.
    void Accept(qintptr descriptor);

    // Becomes the server side of TLS on the connection: what the peer has
    // already sent (alreadyReceived first, then what the socket holds) goes
    // to the handshake, and from now on nothing moves in clear. Bytes written
    // during the handshake wait for its end. The encrypted notification
    // follows the handshake; a handshake that fails or does not end within
    // the deadline ends in an error with TlsFailed.
    // issueTickets: see TlsStream.
    void StartServerTls(std::shared_ptr<TlsContext> context, const QByteArray& sessionTag,
                        const QByteArray& alreadyReceived, int deadlineMilliseconds, bool issueTickets);
    // TLS is on and its handshake still runs: no data can move yet.
    bool IsHandshaking() const;
    // The handshake resumed an earlier session.
    bool TlsResumed() const;
    // The tag of the connection that made the resumed session (see TlsStream).
    QByteArray TlsResumedTag() const;
    QString TlsVersion() const;
    QString TlsFailureReason() const { return mTlsFailure; }
    // The peer ended its encrypted stream properly (a close notification):
    // whatever follows at the TCP level, everything it sent has arrived.
    bool TlsPeerClosed() const;

    // Drops every callback below: an owner letting the socket go hears nothing more.
    void ClearCallbacks();

    // Callbacks for owners that do not subclass.
    std::function<void(EventSocket&)> OnConnected;
    std::function<void(EventSocket&)> OnDataAvailable;
    std::function<void(EventSocket&)> OnError;
    std::function<void(EventSocket&, bool userAborted)> OnSendComplete;
    std::function<bool(EventSocket&, qint64 sent, qint64 left)> OnSendProgress;
    std::function<void(EventSocket&, const QString& peerAddress)> OnPeerRefused;
    std::function<void(EventSocket&)> OnEncrypted;
    std::function<void(EventSocket&)> OnWritable;

signals:
    // The socket was closed by Close; an owner pool releases it then.
    void Closed();

protected:
    virtual void HandleConnected();
    virtual void HandleDataAvailable();
    virtual void HandleError();
    virtual void HandleSendComplete(bool userAborted);
    virtual bool HandleSendProgress(qint64 sent, qint64 left);
    virtual void HandleEncrypted();

private:
    void Attach(QTcpSocket* socket);
    bool AttachDescriptor(qintptr descriptor);
    int Descriptor() const;
    bool WrapBareConnection();
    void DetachSocket();
    void StopListening();
    void TakeIncomingConnection(qintptr descriptor, const Endpoint& peer);
    void ReadBalancerHeader(qintptr descriptor, const Endpoint& balancer);
    void TakeFromPeer(qintptr descriptor, const Endpoint& peer, bool relayed);
    void DropHeaderReads();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnBytesWritten(qint64 count);
    void PrepareConnection();
    void KeepDescriptor();
    int DuplicateDescriptor() const;
    void ReleaseDescriptor();
    bool PeerReset() const;
    void OnReadable();
    void PumpTlsIncoming();
    qint64 ReadFromConnection(char* buffer, qint64 max);
    void SendTlsOutgoing();
    void AdvanceHandshake();
    void FailTls(const QString& reason);
    void EndTls();
    qint64 ReadTls(char* buffer, qint64 max);

    StreamKind mKind;
    QHostAddress mAddress;
    quint16 mPort = 0;
    NetworkInterface mInterface;
    QHostAddress mBindAddress;
    QHostAddress mAllowedPeer;
    BalancerTrust mBalancers;
    QList<ProxyHeaderReader*> mHeaderReads;
    // The peer of the connection, where known without asking the socket
    // layer: the client a balancer named, or the address accept gave.
    std::optional<Endpoint> mTakenPeer;
    bool mRelayed = false;
    qint64 mReadBufferSize = 0;
    bool mDetectResets = false;
    // A duplicate of the connection's descriptor: it keeps the connection's
    // state readable after the socket layer has closed its own on an error.
    int mKeptDescriptor = -1;
    int mLastError = SocketErrorCode::None;
    qint64 mBytesSent = 0;
    bool mReportingSent = false;
    bool mBareUntilUsed = false;
    // A connection taken without the socket layer (SetBareUntilUsed), until
    // the layer is first needed.
    int mBare = -1;
    QTcpSocket* mSocket = nullptr;
    QSocketNotifier* mWritable = nullptr;
    AcceptingServer* mListener = nullptr;
    std::unique_ptr<TlsStream> mTls;
    // What the owner wrote while the handshake ran.
    QByteArray mTlsHeldBack;
    bool mHoldingWrites = false;
    QByteArray mHeldWrites;
    QString mTlsFailure;
    QTimer* mHandshakeDeadline = nullptr;
};
