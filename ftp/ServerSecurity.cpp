// TLS on the control and data connections (explicit TLS): AUTH, PBSZ, PROT
// and CCC, offered only when a certificate is configured.
#include "ftp/Server.h"

#include "platform/Machine.h"

namespace FTP {

namespace {

QByteArray NewSessionTag()
{
    QByteArray bytes;
    while (bytes.size() < Limits::kTlsSessionTagBytes)
        bytes.append(char(RandomInRange(0, 255)));
    return bytes;
}

} // namespace

void Server::OfferTls()
{
    if (!mPolicy.Tls.IsOn())
        return;
    mTlsSessionTag = NewSessionTag();
    ServerFeatures << QStringLiteral("AUTH TLS") << QStringLiteral("PBSZ") << QStringLiteral("PROT");
}

// "AUTH TLS" or "AUTH SSL" (the older name clients still send): 234, then
// the handshake. Whatever the client sent behind the command belongs to the
// handshake and is never read as a command.
void Server::DoVerb_AUTH(const QString&, const QString& argument)
{
    if (mTlsStage != TlsStage::Clear) {
        DoResponse(503);
        return;
    }
    const QString mechanism = argument.trimmed().toUpper();
    if (mechanism != QStringLiteral("TLS") && mechanism != QStringLiteral("SSL")) {
        DoResponse(504);
        return;
    }
    DoResponse(234, Text::ProceedWithTls);
    mTlsStage = TlsStage::Secured;
    mPolicy.Tls.Owners->Add(mTlsSessionTag, *this);
    StartServerTls(mPolicy.Tls.Context, mTlsSessionTag, mFramer.TakeRemainder(), Limits::kTlsHandshakeMilliseconds, true);
}

// SECURITY: a client with parallel connections (rclone shares one session
// cache among them) may resume on a data connection the session of another
// of its control connections. That connection must be open, from the same
// address and logged on with the same grant: a stranger's session never
// carries a transfer of this one.
bool Server::MayResumeTlsSession(const QByteArray& tag) const
{
    if (tag == mTlsSessionTag)
        return true;
    return mGrant && mPolicy.Tls.Owners->Any(tag, [this](const Server& owner) {
        return owner.Grant() == mGrant && owner.RemoteEndpoint().Address == RemoteEndpoint().Address;
    });
}

void Server::ForgetTlsSessions()
{
    if (mPolicy.Tls.Owners)
        mPolicy.Tls.Owners->Remove(mTlsSessionTag, *this);
}

// A control connection that resumed a session proves it holds the session's
// secrets, so it is of the same client as the connection that made it: its
// sessions keep that tag. Another control connection of that client, still
// logging on, then does not hold back a sibling's data connection that
// resumes one of them.
void Server::HandleEncrypted()
{
    LogLine(Text::TlsEstablished.arg(TlsVersion()));
    if (const QByteArray resumed = TlsResumedTag(); !resumed.isEmpty()) {
        ForgetTlsSessions();
        mTlsSessionTag = resumed;
        mPolicy.Tls.Owners->Add(mTlsSessionTag, *this);
    }
}

// TLS needs no protection buffer: 0 is the only size.
void Server::DoVerb_PBSZ(const QString&, const QString& argument)
{
    if (mTlsStage == TlsStage::Clear) {
        DoResponse(503);
        return;
    }
    mTlsStage = TlsStage::BufferSizeSet;
    if (argument.trimmed() == QStringLiteral("0"))
        DoResponse(200);
    else
        DoResponse(200, Text::ProtectionBufferSizeZero);
}

// P (private) and C (clear); S and E have no meaning over TLS.
void Server::DoVerb_PROT(const QString&, const QString& argument)
{
    if (mTlsStage != TlsStage::BufferSizeSet) {
        DoResponse(503);
        return;
    }
    const QString level = argument.trimmed().toUpper();
    if (level == QStringLiteral("P"))
        mDataChannel.SetProtection(DataProtection{mPolicy.Tls.Context, mTlsSessionTag, mPolicy.Tls.RequireReuse,
                                                  [this](const QByteArray& tag) { return MayResumeTlsSession(tag); }});
    else if (level == QStringLiteral("C"))
        mDataChannel.SetProtection(std::nullopt);
    else {
        DoResponse(504);
        return;
    }
    DoResponse(200);
}

// SECURITY: the control connection never goes back to clear text.
void Server::DoVerb_CCC(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
