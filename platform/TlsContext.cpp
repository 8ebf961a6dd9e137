#include "platform/TlsContext.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Sessions a context remembers for resumption; the oldest go first.
constexpr long kSessionCacheSize = 1024;
constexpr long kSessionLifetimeSeconds = 60 * 60;

// Every connection of a context shares one session id context, so that any
// session can be resumed on any connection at the TLS level; which sessions
// a connection may use is the application's decision, by the tags.
constexpr unsigned char kSessionIdContext[] = "tavrin-ftp";

// Tickets carry their session, the tag included: stamped as each is made.
int StampTicket(SSL* ssl, void*)
{
    StampSessionTag(ssl);
    return 1;
}

QString ColonHex(const unsigned char* bytes, unsigned length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex(':').toUpper());
}

QString FingerprintOf(X509* certificate, const EVP_MD* digestKind = EVP_sha256())
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!certificate || X509_digest(certificate, digestKind, digest, &length) != 1)
        return {};
    return ColonHex(digest, length);
}

} // namespace

QString TakeTlsErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void StampSessionTag(SSL* ssl)
{
    if (SSL_session_reused(ssl) == 1)
        return;
    const auto* tag = static_cast<const QByteArray*>(SSL_get_app_data(ssl));
    SSL_SESSION* session = SSL_get_session(ssl);
    if (tag && session)
        SSL_SESSION_set1_ticket_appdata(session, tag->constData(), size_t(tag->size()));
}

QByteArray SessionTagOf(const SSL* ssl)
{
    void* data = nullptr;
    size_t length = 0;
    const SSL_SESSION* session = SSL_get0_session(ssl);
    if (!session || SSL_SESSION_get0_ticket_appdata(const_cast<SSL_SESSION*>(session), &data, &length) != 1)
        return {};
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

TlsContext::~TlsContext() { SSL_CTX_free(mContext); }

std::shared_ptr<TlsContext> TlsContext::Load(const QString& certificateFile, const QString& keyFile, QString& error)
{
    // Reading a FIFO named here would hold the event loop until something
    // writes to it: files only.
    for (const QString& file : {certificateFile, keyFile}) {
        if (!QFileInfo(file).isFile()) {
            error = file.isEmpty() ? QStringLiteral("no file named") : QStringLiteral("%1 is not a file").arg(file);
            return nullptr;
        }
    }
    ERR_clear_error();
    SSL_CTX* native = SSL_CTX_new(TLS_server_method());
    if (!native) {
        error = TakeTlsErrorText();
        return nullptr;
    }
    std::shared_ptr<TlsContext> context(new TlsContext(native));
    // SECURITY: TLS 1.2 and 1.3 only, the library's default ciphers; no
    // renegotiation, which a client could use to make the server work.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(native, kSessionCacheSize);
    SSL_CTX_set_timeout(native, kSessionLifetimeSeconds);
    SSL_CTX_set_session_id_context(native, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_session_ticket_cb(native, StampTicket, nullptr, nullptr);
    if (SSL_CTX_use_certificate_chain_file(native, QFile::encodeName(certificateFile).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(native, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
        error = TakeTlsErrorText();
        return nullptr;
    }
    context->mFingerprint = FingerprintOf(SSL_CTX_get0_certificate(native));
    return context;
}

QString TlsContext::Sha1Fingerprint() const
{
    return FingerprintOf(SSL_CTX_get0_certificate(mContext), EVP_sha1());
}

bool TlsContext::Names(const QString& address) const
{
    X509* certificate = SSL_CTX_get0_certificate(mContext);
    if (!certificate || address.isEmpty())
        return false;
    const QByteArray text = address.toUtf8();
    const int asAddress = X509_check_ip_asc(certificate, text.constData(), 0);
    if (asAddress >= 0)
        return asAddress == 1;
    // Not an address: a host name.
    return X509_check_host(certificate, text.constData(), size_t(text.size()), 0, nullptr) == 1;
}
