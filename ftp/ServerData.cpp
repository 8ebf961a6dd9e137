// Data connections: PASV and PORT, and the one path that every transfer
// takes: a 1xx reply, the bytes moved by the data channel, and exactly one
// final reply once the file and the connection are closed.
#include "ftp/Server.h"

#include "platform/IOError.h"

#include <utility>

namespace FTP {

// Listens at once for PASV or EPSV, on the address the client reached the
// server at; replies itself and gives none when there is nothing to
// announce: 125 while a connection is still open, 425 when no port can be had.
std::optional<DataEndpoint> Server::OpenPassive()
{
    // A connection the client has already closed is not open, even when
    // its close has not been noticed yet: the client needs a new address.
    if (mDataChannel.TakeOpenConnection()) {
        DoResponse(125);
        return std::nullopt;
    }
    mDataChannel.Abort();
    const std::optional<DataEndpoint> endpoint =
        mDataChannel.Listen(LocalEndpoint().Address, RemoteEndpoint().Address, *mPolicy.Passive);
    if (!endpoint)
        DoResponse(425);
    return endpoint;
}

bool Server::RefusedAfterEpsvAll()
{
    if (mEpsvAll)
        DoResponse(503, Text::OnlyEpsvAfterEpsvAll);
    return mEpsvAll;
}

void Server::DoVerb_PASV(const QString&, const QString&)
{
    if (RefusedAfterEpsvAll())
        return;
    const QHostAddress local = LocalEndpoint().Address;
    if (!IsIPv4(local)) {
        DoResponse(425, Text::UseEpsvOnIPv6);
        return;
    }
    if (const std::optional<DataEndpoint> endpoint = OpenPassive()) {
        const QHostAddress announced = AnnouncedAddress(*mPolicy.Passive, local, RemoteEndpoint().Address, IsRelayed());
        DoResponse(227, Text::EnteringPassiveMode.arg(PassiveModeText(DataEndpoint{announced, endpoint->Port})));
    }
}

// RFC 2428: no argument or the control connection's family listens; ALL
// keeps the client to EPSV; another family is not this connection's (522).
void Server::DoVerb_EPSV(const QString&, const QString& argument)
{
    if (argument.compare(QStringLiteral("ALL"), Qt::CaseInsensitive) == 0) {
        mEpsvAll = true;
        DoResponse(200, Text::EpsvAllAccepted);
        return;
    }
    const int family = FamilyOf(LocalEndpoint().Address);
    if (!argument.isEmpty()) {
        bool isNumber = false;
        const int asked = argument.toInt(&isNumber);
        if (!isNumber || argument.front() < u'0' || argument.front() > u'9') {
            DoResponse(501);
            return;
        }
        if (asked != family) {
            DoResponse(522, Text::NetworkProtocolNotSupported.arg(family));
            return;
        }
    }
    if (const std::optional<DataEndpoint> endpoint = OpenPassive())
        DoResponse(229, Text::EnteringExtendedPassiveMode.arg(ExtendedPassiveModeText(endpoint->Port)));
}

// SECURITY: the server connects only back to its own client, and never to
// a privileged port: anything else would let a client aim the server's
// connections at third parties or at system services.
bool Server::IsClientsOwnEndpoint(const DataEndpoint& target) const
{
    return PlainAddress(target.Address) == RemoteEndpoint().Address && target.Port >= Limits::kLowestActivePort;
}

void Server::ConnectActive(const DataEndpoint& target, const QString& text)
{
    mDataChannel.Abort();
    DoResponse(200, text);
    mDataChannel.Connect(target, LocalEndpoint().Address);
}

void Server::DoVerb_PORT(const QString&, const QString& argument)
{
    if (RefusedAfterEpsvAll())
        return;
    if (!IsIPv4(LocalEndpoint().Address)) {
        DoResponse(425, Text::UseEprtOnIPv6);
        return;
    }
    const std::optional<DataEndpoint> named = ParsePortArgument(argument);
    if (!named || !IsClientsOwnEndpoint(*named)) {
        DoResponse(504);
        return;
    }
    ConnectActive(*named, argument);
}

void Server::DoVerb_EPRT(const QString&, const QString& argument)
{
    if (RefusedAfterEpsvAll())
        return;
    const ExtendedPort named = ParseExtendedPortArgument(argument);
    const int family = FamilyOf(LocalEndpoint().Address);
    if (named.Result == ExtendedPort::Verdict::Malformed) {
        DoResponse(501);
        return;
    }
    if (named.Family != family) {
        DoResponse(522, Text::NetworkProtocolNotSupported.arg(family));
        return;
    }
    if (!IsClientsOwnEndpoint(named.Target)) {
        DoResponse(504);
        return;
    }
    ConnectActive(named.Target, Text::ExtendedPortAccepted);
}

void Server::WireDataChannel()
{
    mDataChannel.Settled = [this](bool connected) { ResumeAwaitedCommand(connected); };
    mDataChannel.Finished = [this](qint64 code, const QString& text) { FinishTransfer(code, text); };
    mDataChannel.Log = [this](const QString& line) { LogLine(line); };
}

void Server::BeginSending(std::unique_ptr<DataSource> source, qint64 code)
{
    mSource = std::move(source);
    DoResponse(code);
    mDataChannel.Send(*mSource);
    ArmRETRTimer();
}

void Server::BeginReceiving(UploadTarget target, qint64 code)
{
    DataBuffer = std::move(target.File);
    mWriteClaim = std::move(target.Claim);
    mTransferReport = TransferInProgress{FileAction::Kind::Upload, target.ClientPath, MicrosecondCounter()};
    DoResponse(code, target.StartText);
    mDataChannel.Receive(*DataBuffer);
    ArmRETRTimer();
}

// For a transfer that outlives the turn that began it: a small file has
// mostly been sent, and its transfer ended, by now.
void Server::ArmRETRTimer()
{
    if (!mDataChannel.IsTransferring())
        return;
    if (!RETRTimer) {
        RETRTimer = std::make_unique<EventTimer>();
        RETRTimer->Action = [this](EventTimer& timer) { RETRHandler(timer); };
    }
    RETRTimer->SetPeriod(int(mPolicy.StallLimit));
    RETRTimer->SetRunMode(EventTimer::RunMode::Single);
}

// Looks at the transfer once per stall limit rather than restarting a timer
// for every piece moved.
void Server::RETRHandler(EventTimer& timer)
{
    if (!mDataChannel.IsTransferring())
        return;
    const qint64 quiet = mDataChannel.QuietMicroseconds() / 1000;
    if (quiet >= mPolicy.StallLimit) {
        mDataChannel.Abort();
        return;
    }
    timer.SetPeriod(int(mPolicy.StallLimit - quiet));
    timer.SetRunMode(EventTimer::RunMode::Single);
}

// Stops the transfer's timer and closes its file and source; the data
// connection is the channel's business. An upload still open here did not
// complete: a replacement goes, a file written in place keeps what came,
// and the log says which.
void Server::ReleaseTransfer()
{
    if (RETRTimer)
        RETRTimer->SetRunMode(EventTimer::RunMode::Off);
    ReportTransfer(false);
    mSource.reset();
    if (DataBuffer && mWriteClaim) {
        const QString& line = DataBuffer->IsReplacement() ? Text::ReplacementDiscarded : Text::PartialUploadKept;
        LogLine(line.arg(DataBuffer->Path()).arg(DataBuffer->Length()));
        DataBuffer->Discard();
    }
    DataBuffer.reset();
    mWriteClaim.reset();
}

void Server::FinishTransfer(qint64 code, const QString& text)
{
    qint64 finalCode = code;
    QString finalText = text;
    // An upload's file takes its name only once every byte is in it.
    if (finalCode == 226 && mWriteClaim && DataBuffer) {
        try {
            std::exchange(DataBuffer, nullptr)->Commit();
        } catch (const IOError& error) {
            finalCode = 451;
            finalText = Text::ErrorWritingFile + error.Message();
        }
    }
    ReportTransfer(finalCode == 226);
    ReleaseTransfer();
    // The transfer kept the session alive; the client's next command may
    // take the full idle period from its end.
    RestartIdleCountdown();
    if (mAfterTransfer == AfterTransfer::Close) {
        Close();
        return;
    }
    DoResponse(finalCode, finalText, finalCode == 226 ? TransferMeasure() : QString());
    if (mAfterTransfer == AfterTransfer::Quit) {
        DoVerb_QUIT(QString(), QString());
        return;
    }
    // The command lines that waited behind the transfer, in a turn of their
    // own; a transfer that ended within its command's turn leaves them to
    // that turn.
    if (!mProcessingInput)
        ContinueInNextTurn();
}

QString Server::TransferMeasure() const
{
    return Text::TransferMeasure(mDataChannel.BytesMoved(), mDataChannel.ElapsedMicroseconds());
}

// Once per transfer: the first report of its end is the one that counts.
void Server::ReportTransfer(bool complete)
{
    const std::optional<TransferInProgress> transfer = std::exchange(mTransferReport, std::nullopt);
    if (!transfer || !FileActionDone)
        return;
    FileAction action;
    action.What = transfer->What;
    action.Path = transfer->Path;
    action.Bytes = mDataChannel.BytesMoved();
    action.Milliseconds = (MicrosecondCounter() - transfer->StartMicroseconds) / 1000;
    action.Complete = complete;
    FileActionDone(action);
}

void Server::ReportFileAction(FileAction::Kind what, const FileItem& item, const QString& newPath)
{
    if (!FileActionDone)
        return;
    FileAction action;
    action.What = what;
    action.Path = ClientPath(item);
    action.NewPath = newPath;
    FileActionDone(action);
}

QString Server::TransferPath() const
{
    return mDataChannel.IsTransferring() && mTransferReport ? mTransferReport->Path : QString();
}

std::optional<qint64> Server::TransferSize() const
{
    return mDataChannel.IsTransferring() && mTransferReport ? mTransferReport->Size : std::nullopt;
}

std::optional<qint64> Server::TransferBytes() const
{
    if (!mDataChannel.IsTransferring())
        return std::nullopt;
    return mDataChannel.BytesMoved();
}

} // namespace FTP
