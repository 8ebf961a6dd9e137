#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// One server certificate and key, loaded once and shared by every encrypted
// connection that presents them. Sharing is what lets a client resume on its
// data connection the session of its control connection: the session cache
// and the ticket keys live here. Every session it makes carries the tag of
// the connection that made it (see TlsStream), in the cache and inside its
// tickets, where the client cannot change it.
class TlsContext {
public:
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Loads PEM files; nothing and the reason when they cannot be used.
    static std::shared_ptr<TlsContext> Load(const QString& certificateFile, const QString& keyFile, QString& error);

    SSL_CTX* Native() const { return mContext; }
    // The certificate's SHA-256 fingerprint, as clients show it (AB:CD:...).
    QString Fingerprint() const { return mFingerprint; }
    // The SHA-1 fingerprint, which some clients show instead.
    QString Sha1Fingerprint() const;
    // Whether the certificate names the address (an IPv4 or IPv6 address, or
    // a host name) among its alternative names, as clients that check names require.
    bool Names(const QString& address) const;

private:
    explicit TlsContext(SSL_CTX* context) : mContext(context) {}
    SSL_CTX* mContext;
    QString mFingerprint;
};

// The oldest error of the calling thread's TLS library queue as text, the queue emptied.
QString TakeTlsErrorText();

// The connection's tag (its application data, a QByteArray) written into
// its current session; a resumed session keeps the tag it came with.
void StampSessionTag(SSL* ssl);
// The tag its current session carries; empty when none.
QByteArray SessionTagOf(const SSL* ssl);
