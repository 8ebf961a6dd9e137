// Data connections: PASV and PORT, and the one path that every transfer
// takes: a 1xx reply, the bytes moved as the data connection takes or brings
// them, and exactly one final reply once the file and the connection are closed.
#include "ftp/Server.h"

#include "platform/IOError.h"

namespace FTP {

namespace {

// Whether two dotted texts name the same four IPv4 numbers ("127.000.0.1" is "127.0.0.1").
bool SameIPv4Numbers(const QString& first, const QString& second)
{
    const QStringList a = first.split(u'.');
    const QStringList b = second.split(u'.');
    if (a.size() != 4 || b.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool aIsNumber = false;
        bool bIsNumber = false;
        const int x = a[i].trimmed().toInt(&aIsNumber);
        const int y = b[i].trimmed().toInt(&bIsNumber);
        if (!aIsNumber || !bIsNumber || x != y || x < 0 || x > 255)
            return false;
    }
    return true;
}

} // namespace

// Listens at once and replies at once; a port that cannot be bound is never
// named: another random one is tried, and 425 follows when none can be had.
void Server::DoVerb_PASV(const QString&, const QString&)
{
    if (IsDataConnected()) {
        DoResponse(125);
        return;
    }
    for (int attempt = 0; attempt < Limits::kPassiveListenAttempts; ++attempt) {
        if (ListenData(RandomInRange(Limits::kPassivePortLow, Limits::kPassivePortHigh))) {
            DoResponse(227, Text::EnteringPassiveMode.arg(PASVAddress()));
            return;
        }
    }
    CloseData();
    DoResponse(425);
}

void Server::DoVerb_PORT(const QString&, const QString& argument)
{
    const QString hostAndPort = PASV_to_IPv4(argument);
    const qsizetype colon = hostAndPort.indexOf(u':');
    // SECURITY: the server connects only back to its own client: anything else would
    // let a client aim the server's connections at third parties.
    if (!SameIPv4Numbers(hostAndPort.left(colon), RemoteAddress())) {
        DoResponse(504);
        return;
    }
    AbortTransfer();
    DoResponse(200, argument);
    // SECURITY: connect to the address just compared, not to the client's text: the
    // system's resolver reads "010" as octal 8, so "10,0,0,010" from the
    // client at 10.0.0.10 would reach 10.0.0.8.
    ConnectData(IPv4_to_PASV(RemoteAddress(), hostAndPort.mid(colon + 1).toLongLong()));
}

void Server::BeginTransfer(TransferDirection direction, qint64 code, const QString& text)
{
    mTransfer = direction;
    mTransferBytes = 0;
    DoResponse(code, text);
}

// Tops the data connection's queue up from the listing text or the file,
// a few chunks per call, while it holds less than the low-water mark. The
// send-progress notifications call again; when everything went out at once,
// the RETR timer brings the next turn. Finishes once the source is exhausted
// and the queue is empty.
void Server::SendQueued()
{
    if (mTransfer != TransferDirection::Sending || mSending)
        return;
    if (!IsDataConnected()) {
        FinishTransfer(426);
        return;
    }
    mSending = true;
    try {
        for (int chunks = 0; chunks < Limits::kChunksPerTurn && mTransfer == TransferDirection::Sending &&
                             DataBytesQueued() < Limits::kSendQueueLowWater;
             ++chunks) {
            QByteArray chunk = std::exchange(mPendingOutput, {});
            if (chunk.isEmpty() && DataBuffer) {
                chunk = DataBuffer->Read(Limits::kDownloadChunk);
                if (chunk.isEmpty()) {
                    DataBuffer->Close();
                    DataBuffer.reset();
                }
            }
            if (chunk.isEmpty())
                break;
            mTransferBytes += chunk.size();
            TransmitData(chunk);
        }
    } catch (const IOError& error) {
        mSending = false;
        FinishTransfer(451, Text::ErrorReadingFile + error.Message());
        return;
    }
    mSending = false;
    if (mTransfer != TransferDirection::Sending || DataBytesQueued() > 0)
        return;
    if (mPendingOutput.isEmpty() && !DataBuffer)
        FinishTransfer(226);
    else
        ArmRETRTimer(0);
}

void Server::ArmRETRTimer(int milliseconds)
{
    if (!RETRTimer) {
        RETRTimer = std::make_unique<EventTimer>();
        RETRTimer->Action = [this](EventTimer& timer) { RETRHandler(timer); };
    }
    RETRTimer->SetPeriod(milliseconds);
    RETRTimer->SetRunMode(EventTimer::RunMode::Single);
}

void Server::RETRHandler(EventTimer&) { SendQueued(); }

// Writes what has arrived, as it arrives.
void Server::STORHandler()
{
    try {
        for (QByteArray chunk = GetData(); !chunk.isEmpty(); chunk = GetData()) {
            DataBuffer->Write(chunk);
            mTransferBytes += chunk.size();
        }
    } catch (const IOError& error) {
        FinishTransfer(451, Text::ErrorWritingFile + error.Message());
    }
}

// Stops the transfer's timer and closes its file; the data connection is the
// caller's business.
void Server::ReleaseTransfer()
{
    mTransfer = TransferDirection::None;
    mPendingOutput.clear();
    if (RETRTimer)
        RETRTimer->SetRunMode(EventTimer::RunMode::Off);
    if (DataBuffer) {
        DataBuffer->Close();
        DataBuffer.reset();
    }
}

std::optional<qint64> Server::TransferBytes() const
{
    if (mTransfer == TransferDirection::None)
        return std::nullopt;
    return mTransferBytes;
}

void Server::FinishTransfer(qint64 code, const QString& text)
{
    ReleaseTransfer();
    CloseData();
    DoResponse(code, text);
}

void Server::AbortTransfer()
{
    if (mTransfer != TransferDirection::None)
        FinishTransfer(426);
}

void Server::OnTransferComplete(bool) { SendQueued(); }

bool Server::OnTransferProgress(qint64 sent, qint64 left)
{
    RestartIdleCountdown();
    const bool answer = Connection::OnTransferProgress(sent, left);
    SendQueued();
    return answer;
}

void Server::OnDataConnected() { ResumeAwaitedCommand(true); }

void Server::OnDataReceived()
{
    if (mTransfer != TransferDirection::Receiving)
        return;
    // An upload keeps its session alive as a download does.
    RestartIdleCountdown();
    STORHandler();
}

void Server::OnDataEnded(int code)
{
    if (mAwaitingData) {
        ResumeAwaitedCommand(false);
        return;
    }
    if (mTransfer == TransferDirection::Receiving) {
        STORHandler();
        if (mTransfer != TransferDirection::Receiving)
            return;
        if (code == SocketErrorCode::Disconnected)
            FinishTransfer(226, Text::UploadComplete);
        else
            FinishTransfer(426);
    } else if (mTransfer == TransferDirection::Sending) {
        FinishTransfer(426);
    }
}

} // namespace FTP
