// TLS on the control and data connections (explicit TLS): AUTH, PBSZ, PROT
// and CCC, offered only when a certificate is configured.
#include "ftp/Server.h"

#include "platform/Machine.h"

namespace FTP {

namespace {

QByteArray NewSessionContext()
{
    QByteArray bytes;
    while (bytes.size() < Limits::kTlsSessionContextBytes)
        bytes.append(char(RandomInRange(0, 255)));
    return bytes;
}

} // namespace

void Server::SetTls(const TlsSettings& settings)
{
    mTls = settings;
    if (!mTls.IsOn())
        return;
    mTlsSessionContext = NewSessionContext();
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
    StartServerTls(mTls.Context, mTlsSessionContext, mFramer.TakeRemainder(), Limits::kTlsHandshakeMilliseconds, true);
}

void Server::HandleEncrypted() { LogLine(Text::TlsEstablished.arg(TlsVersion())); }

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
        mDataChannel.SetProtection(DataProtection{mTls.Context, mTlsSessionContext, mTls.RequireReuse});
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
