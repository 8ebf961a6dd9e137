#include "ftp/Connection.h"

#include "ftp/Limits.h"
#include "ftp/Replies.h"

namespace FTP {

namespace {

struct ErrorSuffix {
    int Code;
    const char* Suffix;
};

constexpr ErrorSuffix kErrorSuffixes[] = {
    {SocketErrorCode::CouldNotCreate, ": Could not create a socket!"},
    {SocketErrorCode::Disconnected, ": Disconnected."},
    {SocketErrorCode::HostUnreachable, ": Unable to contact host."},
    {SocketErrorCode::PortInUse, ": That port number is already in use."},
    {SocketErrorCode::InvalidState, ": You can't do that right now."},
    {SocketErrorCode::CouldNotBind, ": Could not bind to port."},
    {SocketErrorCode::OutOfMemory, ": Out of memory."},
    {SocketErrorCode::ConnectionReset, ": Connection reset by peer."},
};

} // namespace

QString SocketErrorMessage(int code, bool connected, const QString& tlsFailure)
{
    QString suffix = connected ? QStringLiteral(": System error code.") : QStringLiteral(": Socket not connected.");
    for (const ErrorSuffix& entry : kErrorSuffixes) {
        if (entry.Code == code)
            suffix = QString::fromUtf8(entry.Suffix);
    }
    if (code == SocketErrorCode::TlsFailed)
        suffix = Text::TlsFailedSuffix.arg(tlsFailure);
    return Text::SocketError.arg(code).arg(suffix);
}

QString SocketErrorMessage(const EventSocket& socket)
{
    return SocketErrorMessage(socket.LastErrorCode(), socket.IsConnected(), socket.TlsFailureReason());
}

Connection::Connection(QObject* parent) : EventSocket(StreamKind::Plain, parent) {}

Connection::~Connection()
{
    // Close without telling an owner pool that is itself going away.
    blockSignals(true);
    Close();
}

void Connection::Close()
{
    ServerFeatures.clear();
    TransferMode = 0;
    EventSocket::Close();
}

void Connection::Write(const QByteArray& bytes)
{
    if (IsConnected())
        EventSocket::Write(bytes);
    else
        ErrorHandler();
}

void Connection::LogLine(const QString& message)
{
    if (FTPLog)
        FTPLog(EscapedForLog(message));
}

void Connection::HandleError()
{
    if (LastErrorCode() == SocketErrorCode::Disconnected) {
        OnDisconnected();
        return;
    }
    Close();
    LogLine(SocketErrorMessage(*this));
}

// Using a control connection that is gone ends the session; only a failure
// other than the peer's close is worth a log line.
void Connection::ErrorHandler()
{
    const int code = LastErrorCode();
    Close();
    if (code != SocketErrorCode::Disconnected)
        LogLine(SocketErrorMessage(*this));
}

} // namespace FTP
