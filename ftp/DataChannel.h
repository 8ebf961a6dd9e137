#pragma once

#include "ftp/DataEndpoint.h"
#include "ftp/TlsSettings.h"
#include "platform/ByteStream.h"
#include "platform/DataPlane.h"
#include "platform/EventTimer.h"
#include "platform/Machine.h"
#include "platform/SocketFactory.h"

#include <functional>
#include <memory>
#include <optional>

namespace FTP {

// What a download or a listing sends, piece by piece.
class DataSource {
public:
    virtual ~DataSource() = default;
    // At most max bytes; empty once everything has been given. Throws IOError.
    virtual QByteArray Next(qint64 max) = 0;
    // The open file whose bytes from its position on are the source's, when
    // it is one: a plain connection then sends it from the kernel.
    virtual ByteStream* File() { return nullptr; }
    // Where that file ended when the transfer began: one that ends sooner has
    // shrunk, and not all of its bytes were sent.
    virtual quint64 FileEnd() const { return 0; }
};

// One session's data connection: listening for it (PASV) with the peer check,
// connecting out for it (PORT), and the one transfer that runs on it at a
// time, sending as fast as the connection takes the bytes and receiving as
// they come. A file's bytes move on a data-plane thread: a download's after
// its first turn, an upload's from its start (over TLS, from the end of the
// handshake); a listing's stay here. A transfer
// ends with exactly one Finished, after the connection has been closed; what
// the session sent or received stays the session's.
class DataChannel {
public:
    enum class State { Closed, Listening, Connecting, Open, Sending, Receiving };

    explicit DataChannel(StreamKind kind = StreamKind::Plain);
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    // A connection being set up came up (true) or failed (false).
    std::function<void(bool connected)> Settled;
    // A transfer ended: the reply that says how.
    std::function<void(qint64 code, const QString& text)> Finished;
    std::function<void(const QString& line)> Log;

    State CurrentState() const { return mState; }
    // Listening or connecting: the connection may still come.
    bool IsPending() const { return mState == State::Listening || mState == State::Connecting; }
    // Connected, with or without a transfer, as far as the notifications so far tell.
    bool IsConnected() const;
    // The connection a command is about to use, connected and not closed by
    // the peer at this moment. A passive connection waits in the backlog
    // until a command asks for it here (one arriving while the client is
    // still sending that command wakes nobody): it is taken now if it has
    // come, else once it comes.
    bool TakeOpenConnection();
    bool IsTransferring() const { return mState == State::Sending || mState == State::Receiving; }
    // Bytes the transfer in progress has sent (and the client acknowledged)
    // or received so far; once it has ended, all it moved, until the next begins.
    qint64 BytesMoved() const;
    // Microseconds since the transfer in progress last moved a byte (or began).
    qint64 QuietMicroseconds() const;
    // Microseconds since the transfer in progress (or the last one) began.
    qint64 ElapsedMicroseconds() const;

    // Protects the data connections made from now on (none: in clear). A
    // protected connection does the server's TLS handshake before any byte
    // of a transfer moves.
    void SetProtection(std::optional<DataProtection> protection) { mProtection = std::move(protection); }
    bool IsProtected() const { return mProtection.has_value(); }

    // Listens on the local address, on a port of the settings' range, for a
    // connection from the peer address only; the endpoint listened on, or
    // none when no port could be bound.
    std::optional<DataEndpoint> Listen(const QHostAddress& local, const QHostAddress& peer,
                                       const PassiveSettings& settings);
    // Connects out from the local address to the endpoint.
    void Connect(const DataEndpoint& endpoint, const QHostAddress& local);
    // Closes the connection, ending a transfer without a Finished.
    void Close();

    // Sends everything the source gives, then closes: 226.
    void Send(DataSource& source);
    // Writes what arrives to the file until the peer closes: 226 "Upload complete".
    void Receive(ByteStream& file);
    // Ends the transfer in progress with 426.
    void Abort();

private:
    void NewSocket();
    void OnConnected();
    void OnDataAvailable();
    void OnError();
    void OnEncrypted();
    void PumpSend();
    void PumpFile();
    void ReceiveTurn();
    bool DrainInto(qint64 budget);
    void Finish(qint64 code, const QString& text = QString());
    void FinishFileSent(qint64 end);
    void Release();
    void NoteMoved();
    bool HandOverSend();
    bool HandOverReceive();
    bool CanSendTlsOffThread() const;
    bool HandOverTlsSend();
    bool HandOverTlsReceive();
    DataPlane::Ended OffThreadEnded();
    bool MoveOffThread(std::unique_ptr<DataPlane::Transfer> transfer);
    void OnOffThreadEnd(const DataPlane::Outcome& outcome);
    void CountAsDownload(bool counted);

    StreamKind mKind;
    std::optional<DataProtection> mProtection;
    bool mSecured = false;
    State mState = State::Closed;
    SocketFactory::DataSocketPointer mSocket;
    DataSource* mSource = nullptr;
    ByteStream* mSink = nullptr;
    QByteArray mReceiveBuffer;
    bool mSendingFile = false;
    bool mCountedAsDownload = false;
    qint64 mFileOffset = 0;
    bool mSourceDone = false;
    bool mPumping = false;
    qint64 mLastMoved = 0;
    qint64 mStarted = 0;
    qint64 mBytesMoved = 0;
    mutable qint64 mBytesTold = 0;
    // The transfer's bytes moving on a data-plane thread, once handed over:
    // the socket is gone then.
    std::unique_ptr<DataPlane::Transfer> mOffThread;
    // Brings the next turn of a send whose bytes all left at once, or of an
    // upload that stopped at its bound for one turn, when no notification will.
    EventTimer mNextTurn;
};

} // namespace FTP
