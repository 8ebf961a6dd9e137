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

// The integer that a text starts with (after white space), 0 when none.
qint64 LeadingInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == u'-' || trimmed[end] == u'+'))
        ++end;
    while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128)
        ++end;
    return trimmed.left(end).toLongLong();
}

} // namespace

QString SocketErrorMessage(const EventSocket& socket)
{
    const int code = socket.LastErrorCode();
    QString suffix = socket.IsConnected() ? QStringLiteral(": System error code.") : QStringLiteral(": Socket not connected.");
    for (const ErrorSuffix& entry : kErrorSuffixes) {
        if (entry.Code == code)
            suffix = QString::fromUtf8(entry.Suffix);
    }
    return Text::SocketError.arg(code).arg(suffix);
}

QString IPv4_to_PASV(const QString& address, qint64 port)
{
    const QStringList parts = address.split(u'.');
    QStringList fields;
    for (int i = 0; i < 4; ++i)
        fields.append(parts.value(i));
    fields.append(QString::number(port / 256));
    fields.append(QString::number(port % 256));
    return fields.join(u',');
}

QString PASV_to_IPv4(const QString& text)
{
    QString numbers = text.split(u' ').constLast();
    for (const QChar bracket : QStringLiteral("(){}[]<>"))
        numbers.remove(bracket);
    const QStringList fields = numbers.split(u',');
    const QString host = QStringList{fields.value(0), fields.value(1), fields.value(2), fields.value(3)}.join(u'.');
    const qint64 port = LeadingInteger(fields.value(4)) * 256 + LeadingInteger(fields.value(5));
    return host + u':' + QString::number(port);
}

Connection::Connection(QObject* parent) : EventSocket(parent) {}

Connection::~Connection()
{
    // Close without telling an owner pool that is itself going away.
    blockSignals(true);
    Close();
}

void Connection::Close()
{
    LoginOK = false;
    ServerFeatures.clear();
    TransferInProgress = false;
    TransferMode = 0;
    if (mDataSocket) {
        CloseData();
        mDataSocket.reset();
    }
    EventSocket::Close();
}

void Connection::Connect()
{
    if (!HasInterface())
        SetInterface(NetworkInterfaces().value(0));
    EventSocket::Connect();
}

bool Connection::Listen()
{
    if (!HasInterface())
        SetInterface(NetworkInterfaces().value(0));
    return EventSocket::Listen();
}

void Connection::Write(const QByteArray& bytes)
{
    if (IsConnected())
        EventSocket::Write(bytes);
    else
        ErrorHandler(*this);
}

QByteArray Connection::Read()
{
    if (IsConnected())
        return ReadAll();
    ErrorHandler(*this);
    return {};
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

void Connection::HandleSendComplete(bool) {}

bool Connection::HandleSendProgress(qint64, qint64) { return false; }

void Connection::OnDisconnected()
{
    if (Disconnected)
        Disconnected();
}

void Connection::OnTransferComplete(bool userAborted)
{
    if (TransferComplete)
        TransferComplete(userAborted);
}

bool Connection::OnTransferProgress(qint64 sent, qint64 left)
{
    return TransferProgress ? TransferProgress(sent, left) : false;
}

void Connection::CreateDataSocket(const QString& address, const std::optional<NetworkInterface>& networkInterface)
{
    CloseData();
    DataReadBuffer.clear();
    mDataSocket.reset(new EventSocket);
    EventSocket& socket = *mDataSocket;
    socket.SetInterface(networkInterface.value_or(Interface()));
    socket.SetReadBufferSize(Limits::kDataReadBuffer);
    // An upload ends well only by the client's close; a reset aborts it.
    socket.SetDetectResets(true);
    socket.OnConnected = [this](EventSocket&) { OnDataConnected(); };
    socket.OnDataAvailable = [this](EventSocket& s) { DataAvailableHandler(s); };
    socket.OnError = [this](EventSocket& s) { ErrorHandler(s); };
    socket.OnSendComplete = [this](EventSocket& s, bool userAborted) { SendCompleteHandler(s, userAborted); };
    socket.OnSendProgress = [this](EventSocket& s, qint64 sent, qint64 left) { return SendProgressHandler(s, sent, left); };
    socket.OnPeerRefused = [this](EventSocket&, const QString& peer) { LogLine(Text::DataConnectionRefused.arg(peer)); };
    if (!address.trimmed().isEmpty()) {
        const QString hostAndPort = PASV_to_IPv4(address);
        const qsizetype colon = hostAndPort.indexOf(u':');
        socket.SetAddress(hostAndPort.left(colon));
        socket.SetPort(quint16(hostAndPort.mid(colon + 1).toLongLong()));
    } else {
        socket.SetAddress(socket.Interface().IPv4);
        socket.SetPort(quint16(RandomInRange(1025, 65534)));
    }
}

bool Connection::ListenData(qint64 port)
{
    CreateDataSocket(IPv4_to_PASV(Interface().IPv4, port), std::nullopt);
    // SECURITY: only the control connection's peer may open the data connection:
    // otherwise anyone who guesses the port takes the listing or the file.
    mDataSocket->SetAllowedPeer(RemoteAddress());
    return mDataSocket->Listen();
}

void Connection::ConnectData(const QString& address, const std::optional<NetworkInterface>& networkInterface)
{
    CreateDataSocket(address, networkInterface);
    mDataSocket->Connect();
}

void Connection::CloseData()
{
    if (!mDataSocket)
        return;
    mDataSocket->Flush();
    mDataSocket->Close();
}

bool Connection::IsDataConnected() const { return mDataSocket && mDataSocket->IsConnected(); }

bool Connection::IsDataConnecting() const
{
    return mDataSocket && (mDataSocket->IsListening() || mDataSocket->IsConnecting());
}

// Takes what the socket holds as well: a socket whose bounded buffer is full
// reads nothing more from the network until it is emptied.
QByteArray Connection::GetData()
{
    if (mDataSocket)
        DataReadBuffer.append(mDataSocket->ReadAll());
    return std::exchange(DataReadBuffer, {});
}

qint64 Connection::DataBytesQueued() const { return mDataSocket ? mDataSocket->BytesToWrite() : 0; }

void Connection::TransmitData(const QByteArray& data)
{
    if (mDataSocket)
        mDataSocket->Write(data);
}

QString Connection::PASVAddress()
{
    if (!mDataSocket)
        CreateDataSocket(QString(), std::nullopt);
    return IPv4_to_PASV(mDataSocket->Interface().IPv4, mDataSocket->Port());
}

void Connection::SetPASVAddress(const QString& address) { CreateDataSocket(address, std::nullopt); }

void Connection::DataAvailableHandler(EventSocket& socket)
{
    // SECURITY: bytes nobody takes stay in the socket's bounded buffer, so a client
    // sending without an upload cannot make this buffer grow.
    if (DataReadBuffer.size() < Limits::kDataReadBuffer)
        DataReadBuffer.append(socket.ReadAll());
    TransferInProgress = true;
    OnDataReceived();
}

void Connection::ErrorHandler(EventSocket& socket)
{
    const int code = socket.LastErrorCode();
    const bool isDataSocket = &socket == mDataSocket.get();
    // The last bytes of an upload may still sit in the socket when the client closes.
    if (isDataSocket)
        DataReadBuffer.append(socket.ReadAll());
    socket.Close();
    if (code == SocketErrorCode::Disconnected)
        TransferInProgress = false;
    else
        LogLine(SocketErrorMessage(socket));
    if (isDataSocket)
        OnDataEnded(code);
}

void Connection::SendCompleteHandler(EventSocket&, bool userAborted)
{
    TransferInProgress = false;
    OnTransferComplete(userAborted);
}

bool Connection::SendProgressHandler(EventSocket&, qint64 sent, qint64 left) { return OnTransferProgress(sent, left); }

} // namespace FTP
