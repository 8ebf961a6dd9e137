#include "platform/TlsStream.h"

#include "platform/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

TlsStream::TlsStream(std::shared_ptr<TlsContext> context, const QByteArray& sessionTag, bool issueTickets)
    : mContext(std::move(context)), mSessionTag(sessionTag)
{
    mSsl = SSL_new(mContext->Native());
    SSL_set_app_data(mSsl, const_cast<QByteArray*>(&mSessionTag));
    if (!issueTickets)
        SSL_set_num_tickets(mSsl, 0);
    mIncoming = BIO_new(BIO_s_mem());
    mOutgoing = BIO_new(BIO_s_mem());
    // An empty memory source means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(mIncoming, -1);
    BIO_set_mem_eof_return(mOutgoing, -1);
    SSL_set_bio(mSsl, mIncoming, mOutgoing);
    SSL_set_accept_state(mSsl);
}

TlsStream::~TlsStream() { SSL_free(mSsl); }

void TlsStream::Feed(const QByteArray& ciphertext)
{
    if (!ciphertext.isEmpty())
        BIO_write(mIncoming, ciphertext.constData(), int(ciphertext.size()));
}

qint64 TlsStream::BufferedCiphertext() const { return qint64(BIO_ctrl_pending(mIncoming)); }

qint64 TlsStream::OutgoingCiphertext() const { return qint64(BIO_ctrl_pending(mOutgoing)); }

QByteArray TlsStream::TakeOutgoing()
{
    const size_t pending = BIO_ctrl_pending(mOutgoing);
    if (pending == 0)
        return {};
    QByteArray bytes(qsizetype(pending), Qt::Uninitialized);
    const int read = BIO_read(mOutgoing, bytes.data(), int(pending));
    bytes.resize(qMax(read, 0));
    return bytes;
}

TlsStream::Progress TlsStream::Handshake()
{
    if (mProgress != Progress::Handshaking)
        return mProgress;
    ERR_clear_error();
    const int result = SSL_do_handshake(mSsl);
    if (result == 1) {
        mProgress = Progress::Established;
        // Tickets were stamped as they were made; the cache holds the session itself.
        StampSessionTag(mSsl);
    } else
        NoteFailure(result);
    return mProgress;
}

// False, with the connection failed, unless the library only waits for more bytes.
bool TlsStream::NoteFailure(int result)
{
    const int error = SSL_get_error(mSsl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return true;
    if (error == SSL_ERROR_ZERO_RETURN) {
        mPeerClosed = true;
        return true;
    }
    mProgress = Progress::Failed;
    mFailure = error == SSL_ERROR_SSL ? TakeTlsErrorText() : QStringLiteral("protocol error %1").arg(error);
    return false;
}

bool TlsStream::Resumed() const { return IsEstablished() && SSL_session_reused(mSsl) == 1; }

QByteArray TlsStream::ResumedTag() const { return Resumed() ? SessionTagOf(mSsl) : QByteArray(); }

QString TlsStream::Version() const { return QString::fromLatin1(SSL_get_version(mSsl)); }

// One call of the library decrypts at most one record (16 KiB): the records
// already here are taken until the buffer is full.
qint64 TlsStream::Read(char* buffer, qint64 max)
{
    qint64 taken = 0;
    while (IsEstablished() && !mPeerClosed && taken < max) {
        size_t read = 0;
        ERR_clear_error();
        const int result = SSL_read_ex(mSsl, buffer + taken, size_t(max - taken), &read);
        if (result != 1) {
            NoteFailure(result);
            break;
        }
        taken += qint64(read);
    }
    return taken;
}

void TlsStream::Write(const QByteArray& plaintext)
{
    if (!IsEstablished() || plaintext.isEmpty())
        return;
    size_t written = 0;
    ERR_clear_error();
    // Into a memory sink a write is taken whole.
    const int result = SSL_write_ex(mSsl, plaintext.constData(), size_t(plaintext.size()), &written);
    if (result != 1)
        NoteFailure(result);
}

void TlsStream::Shutdown()
{
    if (mShutDown || !IsEstablished())
        return;
    mShutDown = true;
    ERR_clear_error();
    SSL_shutdown(mSsl);
}
