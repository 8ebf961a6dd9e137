#include "ftp/DataChannel.h"

#include "ftp/Connection.h"
#include "ftp/Limits.h"
#include "ftp/Replies.h"
#include "platform/IOError.h"

#include <limits>

namespace FTP {

namespace {

// Downloads and uploads move at this pace, on the event loop and on a
// data-plane thread alike.
constexpr DataPlane::Pace kSendPace{Limits::kSendPerTurn, Limits::kShareFloor, 0};
constexpr DataPlane::Pace kReceivePace{Limits::kReceivePerTurn, Limits::kShareFloor, Limits::kReceivePiece};
constexpr DataPlane::Pace kTlsSendPace{Limits::kSendPerTurn, Limits::kShareFloor, Limits::kTlsSendPiece};

// Downloads running on this thread's event loop. Together they move at most
// Limits::kSendPerTurn per turn, so that a command's reply waits behind a
// bounded amount of copying (or encrypting) however many downloads run.
thread_local int tDownloads = 0;

qint64 SendShare() { return kSendPace.ShareOf(tDownloads); }

} // namespace

DataChannel::DataChannel(StreamKind kind) : mKind(kind)
{
    mNextTurn.SetPeriod(0);
    mNextTurn.Action = [this](EventTimer&) {
        if (mState == State::Receiving)
            ReceiveTurn();
        else
            PumpSend();
    };
}

DataChannel::~DataChannel()
{
    Settled = nullptr;
    Finished = nullptr;
    Close();
}

bool DataChannel::IsConnected() const
{
    return mOffThread || (mSocket && mState >= State::Open && mSocket->IsConnected());
}

bool DataChannel::TakeOpenConnection()
{
    if (mState == State::Listening)
        mSocket->TakeWaitingConnection();
    return mOffThread || (IsConnected() && mSocket->IsEstablished());
}

qint64 DataChannel::BytesMoved() const
{
    if (!mOffThread)
        return mBytesMoved;
    // What waits in the kernel's queue has not reached the client. The count
    // and the queue are read at different moments: what was told once is
    // not taken back.
    mBytesTold = qMax(mBytesTold, mBytesMoved + mOffThread->BytesMoved() - mOffThread->BytesQueued());
    return mBytesTold;
}

qint64 DataChannel::QuietMicroseconds() const
{
    return MicrosecondCounter() - (mOffThread ? qMax(mLastMoved, mOffThread->LastMoved()) : mLastMoved);
}

qint64 DataChannel::ElapsedMicroseconds() const { return MicrosecondCounter() - mStarted; }

void DataChannel::NewSocket()
{
    Close();
    mSocket = SocketFactory::NewDataSocket(mKind, Limits::kDataReadBuffer);
    mSocket->OnConnected = [this](EventSocket&) { OnConnected(); };
    mSocket->OnDataAvailable = [this](EventSocket&) { OnDataAvailable(); };
    mSocket->OnError = [this](EventSocket&) { OnError(); };
    mSocket->OnEncrypted = [this](EventSocket&) { OnEncrypted(); };
    mSocket->OnSendProgress = [this](EventSocket&, qint64, qint64) {
        NoteMoved();
        PumpSend();
        return false;
    };
    mSocket->OnWritable = [this](EventSocket&) { PumpFile(); };
    mSocket->OnPeerRefused = [this](EventSocket&, const QString& peer) {
        if (Log)
            Log(Text::DataConnectionRefused.arg(peer));
    };
}

// A port that cannot be bound is never named: the next one is tried, from a
// random one on, so that a small range is tried whole before 425.
std::optional<DataEndpoint> DataChannel::Listen(const QHostAddress& local, const QHostAddress& peer,
                                                const PassiveSettings& settings)
{
    const qint64 low = settings.LowestPort;
    const qint64 count = qMax<qint64>(1, qint64(settings.HighestPort) - low + 1);
    const qint64 first = RandomInRange(0, count - 1);
    NewSocket();
    mSocket->SetBindAddress(local);
    // SECURITY: only the control connection's peer may open the data
    // connection; otherwise anyone who guesses the port takes the file.
    mSocket->SetAllowedPeer(peer);
    mSocket->SetBalancers(settings.Balancers);
    for (qint64 probe = 0; probe < qMin<qint64>(count, Limits::kPassivePortProbes); ++probe) {
        mSocket->SetPort(quint16(low + (first + probe) % count));
        if (mSocket->Listen()) {
            mState = State::Listening;
            return mSocket->LocalEndpoint();
        }
    }
    Close();
    return std::nullopt;
}

void DataChannel::Connect(const DataEndpoint& endpoint, const QHostAddress& local)
{
    NewSocket();
    mSocket->SetBindAddress(local);
    mSocket->SetAddress(endpoint.Address);
    mSocket->SetPort(endpoint.Port);
    mState = State::Connecting;
    mSocket->Connect();
}

void DataChannel::Close()
{
    // Taken out and silenced first: flushing may report the connection's
    // failure at once, and the channel must not hear of it while it closes.
    if (SocketFactory::DataSocketPointer socket = std::move(mSocket)) {
        socket->ClearCallbacks();
        socket->Flush();
        socket->Close();
    }
    Release();
}

void DataChannel::Release()
{
    mState = State::Closed;
    mSource = nullptr;
    mSink = nullptr;
    mReceiveBuffer = QByteArray();
    mNextTurn.SetRunMode(EventTimer::RunMode::Off);
    CountAsDownload(false);
    // The count of a transfer that has ended stays for whoever asks after it.
    if (mOffThread)
        mBytesMoved += mOffThread->BytesMoved();
    mOffThread.reset();
    mSocket.reset();
}

void DataChannel::CountAsDownload(bool counted)
{
    if (counted != mCountedAsDownload)
        tDownloads += counted ? 1 : -1;
    mCountedAsDownload = counted;
}

void DataChannel::Send(DataSource& source)
{
    mSource = &source;
    mSourceDone = false;
    mBytesMoved = 0;
    mBytesTold = 0;
    mState = State::Sending;
    NoteMoved();
    mStarted = mLastMoved;
    ByteStream* file = source.File();
    CountAsDownload(true);
    mSendingFile = file && mSocket->CanUseDirectly();
    if (mSendingFile) {
        mFileOffset = qint64(file->Position());
        PumpFile();
    } else {
        PumpSend();
    }
}

void DataChannel::Receive(ByteStream& file)
{
    mSink = &file;
    mBytesMoved = 0;
    mBytesTold = 0;
    mState = State::Receiving;
    NoteMoved();
    mStarted = mLastMoved;
    if (HandOverReceive() || HandOverTlsReceive())
        return;
    mReceiveBuffer.resize(Limits::kReceivePiece);
    // Bytes may have come before the transfer began.
    DrainInto(Limits::kReceivePerTurn);
}

// What was queued is dropped: the client learns of the abort from the reset
// at once, even while it is not reading.
void DataChannel::Abort()
{
    if (!IsTransferring())
        return;
    if (mOffThread)
        mOffThread->Cancel(true);
    else
        mSocket->Abort();
    Release();
    if (Finished)
        Finished(426, QString());
}

void DataChannel::OnConnected()
{
    mState = State::Open;
    mSecured = false;
    // Clients begin the handshake when they please, some only after the 1xx
    // reply: the connection counts as open, and a transfer waits for it.
    if (mProtection)
        mSocket->StartServerTls(mProtection->Context, mProtection->SessionTag, {}, Limits::kTlsHandshakeMilliseconds, false);
    if (Settled)
        Settled(true);
}

void DataChannel::OnDataAvailable()
{
    // Bytes nobody takes stay in the socket's bounded buffer: a client
    // sending without an upload cannot make the session hold more.
    if (mState == State::Receiving)
        ReceiveTurn();
}

void DataChannel::ReceiveTurn()
{
    if (HandOverTlsReceive())
        return;
    if (DrainInto(Limits::kReceivePerTurn))
        NoteMoved();
}

void DataChannel::OnEncrypted()
{
    const bool resumed = mSocket->TlsResumed();
    if (Log)
        Log(Text::TlsDataSecured.arg(mSocket->TlsVersion(), resumed ? Text::TlsSessionResumed : Text::TlsSessionNew));
    // SECURITY: a data connection that resumes a session of the client that
    // logged on comes from that client; anyone else who reached the port
    // first can only make a new session, or resume one of their own.
    if (mProtection->RequireReuse
        && !(resumed && mProtection->MayResume && mProtection->MayResume(mSocket->TlsResumedTag()))) {
        if (IsTransferring())
            Finish(425, Text::TlsSessionReuseRequired);
        else
            Close();
        return;
    }
    mSecured = true;
    if (mState == State::Sending)
        PumpSend();
    else if (mState == State::Receiving)
        ReceiveTurn();
}

void DataChannel::OnError()
{
    const int code = mSocket->LastErrorCode();
    const State state = mState;
    if (code != SocketErrorCode::Disconnected && Log)
        Log(SocketErrorMessage(*mSocket));
    // No byte moved over a connection whose handshake failed.
    if (code == SocketErrorCode::TlsFailed && !mSecured && IsTransferring()) {
        Finish(425);
        return;
    }
    if (state == State::Receiving) {
        // The last bytes of an upload may still sit in the socket when the
        // client closes; no more can arrive, so all of them are taken now.
        if (!DrainInto(std::numeric_limits<qint64>::max()))
            return;
        // Over TLS the close notification marks the end; a client that
        // closes with bytes unread (say, an alert) resets instead.
        if (code == SocketErrorCode::Disconnected || mSocket->TlsPeerClosed())
            Finish(226, Text::UploadComplete);
        else
            Finish(426);
        return;
    }
    if (state == State::Sending) {
        Finish(426);
        return;
    }
    Close();
    if ((state == State::Listening || state == State::Connecting) && Settled)
        Settled(false);
}

// Tops the connection's queue up from the source, a few pieces per turn,
// while it holds less than the low-water mark; each send-progress
// notification calls again. Finishes once the source is exhausted and the
// queue is empty.
void DataChannel::PumpSend()
{
    if (mState != State::Sending || mPumping || mSendingFile || mSocket->IsHandshaking())
        return;
    // A protected file's first turn goes from here, so that a small one is
    // sent at once; the rest moves on a data-plane thread once the
    // connection has taken what was queued.
    if (mBytesMoved > 0 && CanSendTlsOffThread() && (mSocket->BytesToWrite() > 0 || HandOverTlsSend()))
        return;
    mPumping = true;
    try {
        qint64 budget = SendShare();
        for (int pieces = 0; pieces < Limits::kPiecesPerTurn && budget > 0 && mState == State::Sending &&
                             !mSourceDone && mSocket->BytesToWrite() < Limits::kSendQueueLowWater;
             ++pieces) {
            const QByteArray chunk = mSource->Next(qMin(budget, Limits::kDownloadChunk));
            if (chunk.isEmpty()) {
                mSourceDone = true;
            } else {
                budget -= chunk.size();
                mBytesMoved += chunk.size();
                mSocket->Write(chunk);
            }
        }
    } catch (const IOError& error) {
        mPumping = false;
        Finish(451, Text::ErrorReadingFile + error.Message());
        return;
    }
    mPumping = false;
    if (mState != State::Sending || mSocket->BytesToWrite() > 0)
        return;
    if (mSourceDone)
        Finish(226);
    else
        mNextTurn.SetRunMode(EventTimer::RunMode::Single);
}

// Sends from the kernel, at most a bounded amount per turn so that many fast
// downloads leave the event loop free between turns. A small file goes whole
// in the first turn; what is left then moves on a data-plane thread, or,
// should the connection not be handed over, in the next turns here, each when
// the connection can take more.
void DataChannel::PumpFile()
{
    if (mState != State::Sending)
        return;
    const int descriptor = mSource->File()->Descriptor();
    qint64 budget = SendShare();
    while (budget > 0) {
        const qint64 before = mFileOffset;
        switch (mSocket->SendFile(descriptor, mFileOffset, budget)) {
        case EventSocket::FileSend::Sent:
            budget -= mFileOffset - before;
            mBytesMoved += mFileOffset - before;
            break;
        case EventSocket::FileSend::Full:
            budget = 0;
            break;
        case EventSocket::FileSend::EndOfFile:
            FinishFileSent(mFileOffset);
            return;
        case EventSocket::FileSend::Failed:
            if (mSocket->LastErrorCode() != SocketErrorCode::Disconnected && Log)
                Log(SocketErrorMessage(*mSocket));
            Finish(426);
            return;
        }
    }
    NoteMoved();
    if (!HandOverSend())
        mSocket->NotifyWhenWritable();
}

// What is left of the file moves on a data-plane thread.
bool DataChannel::HandOverSend()
{
    return MoveOffThread(DataPlane::SendFile(*mSocket, *mSource->File(), mFileOffset, kSendPace, OffThreadEnded()));
}

// An upload over a plain connection that is still open moves on a
// data-plane thread, what has already arrived first. One whose end the
// socket has already seen is finished here.
bool DataChannel::HandOverReceive()
{
    return MoveOffThread(DataPlane::Receive(*mSocket, *mSink, kReceivePace, OffThreadEnded()));
}

bool DataChannel::CanSendTlsOffThread() const { return mSecured && !mSourceDone && mSource->File(); }

bool DataChannel::HandOverTlsSend()
{
    mFileOffset = qint64(mSource->File()->Position());
    return MoveOffThread(
        DataPlane::SendFileTls(*mSocket, *mSource->File(), mFileOffset, kTlsSendPace, OffThreadEnded()));
}

// Only once the data connection has passed the checks of its handshake.
bool DataChannel::HandOverTlsReceive()
{
    return mSecured && MoveOffThread(DataPlane::ReceiveTls(*mSocket, *mSink, kReceivePace, OffThreadEnded()));
}

DataPlane::Ended DataChannel::OffThreadEnded()
{
    return [this](const DataPlane::Outcome& outcome) { OnOffThreadEnd(outcome); };
}

// False when the connection was not handed over. Otherwise the socket has
// nothing more to say, and a download no longer takes turns here.
bool DataChannel::MoveOffThread(std::unique_ptr<DataPlane::Transfer> transfer)
{
    if (!transfer)
        return false;
    mOffThread = std::move(transfer);
    // A turn already asked for would find no socket.
    mNextTurn.SetRunMode(EventTimer::RunMode::Off);
    CountAsDownload(false);
    mSocket->ClearCallbacks();
    mSocket.reset();
    return true;
}

void DataChannel::OnOffThreadEnd(const DataPlane::Outcome& outcome)
{
    const bool sending = mState == State::Sending;
    switch (outcome.What) {
    case DataPlane::Outcome::Kind::Complete:
        if (sending)
            FinishFileSent(mFileOffset + mOffThread->BytesMoved());
        else
            Finish(226, Text::UploadComplete);
        return;
    case DataPlane::Outcome::Kind::ConnectionFailed:
        if (outcome.SocketError != SocketErrorCode::Disconnected && Log)
            Log(SocketErrorMessage(outcome.SocketError, true, outcome.TlsFailure));
        Finish(426);
        return;
    case DataPlane::Outcome::Kind::FileFailed:
        Finish(451, (sending ? Text::ErrorReadingFile : Text::ErrorWritingFile) + outcome.FileError);
        return;
    }
}

// Writes what has arrived to the file, through one buffer kept for the
// transfer, up to budget bytes (what is left comes at the next turn); false
// when writing failed and the transfer has ended.
bool DataChannel::DrainInto(qint64 budget)
{
    try {
        while (budget > 0) {
            const qint64 got = mSocket->ReadInto(mReceiveBuffer.data(), mReceiveBuffer.size());
            if (got <= 0)
                break;
            mSink->Write(mReceiveBuffer.constData(), got);
            mBytesMoved += got;
            budget -= got;
        }
        // Bytes that TLS has already taken from the connection bring no
        // notification of their own: what the bound left waits for a turn.
        if (budget <= 0)
            mNextTurn.SetRunMode(EventTimer::RunMode::Single);
    } catch (const IOError& error) {
        Finish(451, Text::ErrorWritingFile + error.Message());
        return false;
    }
    return true;
}

void DataChannel::Finish(qint64 code, const QString& text)
{
    Close();
    if (Finished)
        Finished(code, text);
}

void DataChannel::FinishFileSent(qint64 end)
{
    if (quint64(end) < mSource->FileEnd())
        Finish(451, Text::ErrorReadingFile + Text::FileShrank);
    else
        Finish(226);
}

void DataChannel::NoteMoved()
{
    mLastMoved = MicrosecondCounter();
}

} // namespace FTP
