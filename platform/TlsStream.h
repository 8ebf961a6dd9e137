#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class TlsContext;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

// The server side of one TLS connection, kept apart from the socket: the
// socket feeds it what the peer sent and sends what it has to say, so it
// never waits on the network and never blocks the event loop.
class TlsStream {
public:
    enum class Progress { Handshaking, Established, Failed };

    // sessionTag marks the sessions this connection makes, so that a later
    // connection that resumes one can tell whose it is (ResumedTag).
    // issueTickets: whether the client gets tickets to resume this session
    // later (a data connection resumes the control connection's instead: a
    // ticket it never reads would turn its close into a reset).
    TlsStream(std::shared_ptr<TlsContext> context, const QByteArray& sessionTag, bool issueTickets);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Ciphertext from the peer, and how much of it is still undecrypted.
    void Feed(const QByteArray& ciphertext);
    qint64 BufferedCiphertext() const;
    // Ciphertext to send to the peer.
    QByteArray TakeOutgoing();

    // Takes the handshake as far as the bytes fed so far allow.
    Progress Handshake();
    bool IsEstablished() const { return mProgress == Progress::Established; }
    // Why the handshake or the connection failed.
    QString FailureReason() const { return mFailure; }
    // The client resumed an earlier session.
    bool Resumed() const;
    // The tag of the connection that made the resumed session; empty when
    // the session is new.
    QByteArray ResumedTag() const;
    QString Version() const;

    // At most max decrypted bytes into the buffer; the count (0 when none are ready).
    qint64 Read(char* buffer, qint64 max);
    // The peer ended its side with a close notification.
    bool PeerClosed() const { return mPeerClosed; }
    void Write(const QByteArray& plaintext);
    // Ciphertext waiting in the outgoing buffer, to be taken.
    qint64 OutgoingCiphertext() const;
    // Our close notification; sent once.
    void Shutdown();

private:
    bool NoteFailure(int result);

    std::shared_ptr<TlsContext> mContext;
    const QByteArray mSessionTag;
    SSL* mSsl = nullptr;
    BIO* mIncoming = nullptr;
    BIO* mOutgoing = nullptr;
    Progress mProgress = Progress::Handshaking;
    QString mFailure;
    bool mPeerClosed = false;
    bool mShutDown = false;
};
