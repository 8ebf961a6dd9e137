// The session core: greeting, line framing, the verb table, logon and the
// idle limit.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "platform/Machine.h"

#include <QHash>
#include <QPointer>

namespace FTP {

namespace {

// The text cut to at most that many bytes of UTF-8, never inside a character.
QString CutToBytes(const QString& text, qsizetype bytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes)
        return text;
    qsizetype end = bytes;
    while (end > 0 && (quint8(utf8[end]) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(utf8.left(end));
}

// HELP's list as peers lay it out: eight verbs to a line.
constexpr qsizetype kVerbsPerHelpLine = 8;

// A period in milliseconds as a timer takes it.
int TimerPeriod(qint64 milliseconds)
{
    return int(qMin<qint64>(milliseconds, std::numeric_limits<int>::max()));
}

} // namespace

// What a verb needs before its handler runs; checked centrally: the logon
// first, then the permission, then the data connection.
namespace Requires {
constexpr unsigned Nothing = 0;
constexpr unsigned DataConnection = 2;
// Runs before logon too.
constexpr unsigned NoLogon = 4;
// Exists only when TLS is offered; otherwise an unknown verb.
constexpr unsigned TlsOffered = 8;
// The permission is needed only when the command names a path.
constexpr unsigned PermissionWithPath = 16;
} // namespace Requires

namespace {
constexpr unsigned kNone = Permissions::None;
constexpr unsigned kRead = Permissions::Read;
constexpr unsigned kWrite = Permissions::Write;
constexpr unsigned kDelete = Permissions::Delete;
} // namespace

struct Server::VerbEntry {
    const char* Verb;
    VerbHandler Handler;
    unsigned Requirements;
    // The permission letters the verb needs (a STOR that replaces a file
    // needs delete too: only its handler knows whether the file is there).
    unsigned Permission = kNone;
};

// Every verb the session knows, once: HELP lists these rows.
const QList<Server::VerbEntry>& Server::Verbs()
{
    static const QList<VerbEntry> kVerbs = {
        {"ABOR", &Server::DoVerb_ABOR, Requires::Nothing},
        {"ACCT", &Server::DoVerb_Superfluous, Requires::Nothing},
        {"ALLO", &Server::DoVerb_Superfluous, Requires::Nothing},
        {"AUTH", &Server::DoVerb_AUTH, Requires::NoLogon | Requires::TlsOffered},
        {"APPE", &Server::DoVerb_STOR, Requires::DataConnection, kWrite},
        {"CCC", &Server::DoVerb_CCC, Requires::NoLogon | Requires::TlsOffered},
        {"CDUP", &Server::DoVerb_CDUP, Requires::Nothing},
        {"CWD", &Server::DoVerb_CWD, Requires::Nothing},
        {"XCWD", &Server::DoVerb_CWD, Requires::Nothing},
        {"DELE", &Server::DoVerb_DELE, Requires::Nothing, kDelete},
        {"EPRT", &Server::DoVerb_EPRT, Requires::Nothing},
        {"EPSV", &Server::DoVerb_EPSV, Requires::Nothing},
        {"FEAT", &Server::DoVerb_FEAT, Requires::NoLogon},
        {"HELP", &Server::DoVerb_HELP, Requires::NoLogon},
        {"LIST", &Server::DoVerb_LIST, Requires::DataConnection, kRead},
        {"NLST", &Server::DoVerb_LIST, Requires::DataConnection, kRead},
        {"MLSD", &Server::DoVerb_LIST, Requires::DataConnection, kRead},
        {"MDTM", &Server::DoVerb_MDTM, Requires::Nothing, kRead},
        {"MFMT", &Server::DoVerb_MFMT, Requires::Nothing, kWrite},
        {"MKD", &Server::DoVerb_MKD, Requires::Nothing, kWrite},
        {"XMKD", &Server::DoVerb_MKD, Requires::Nothing, kWrite},
        {"MLST", &Server::DoVerb_MLST, Requires::Nothing, kRead},
        {"MODE", &Server::DoVerb_MODE, Requires::Nothing},
        {"NOOP", &Server::DoVerb_NOOP, Requires::NoLogon},
        {"OPTS", &Server::DoVerb_OPTS, Requires::NoLogon},
        {"PASS", &Server::DoVerb_PASS, Requires::NoLogon},
        {"PASV", &Server::DoVerb_PASV, Requires::Nothing},
        {"PBSZ", &Server::DoVerb_PBSZ, Requires::NoLogon | Requires::TlsOffered},
        {"PORT", &Server::DoVerb_PORT, Requires::Nothing},
        {"PROT", &Server::DoVerb_PROT, Requires::NoLogon | Requires::TlsOffered},
        {"PWD", &Server::DoVerb_PWD, Requires::Nothing},
        {"XPWD", &Server::DoVerb_PWD, Requires::Nothing},
        {"QUIT", &Server::DoVerb_QUIT, Requires::NoLogon},
        {"REIN", &Server::DoVerb_NotImplemented, Requires::Nothing},
        {"REST", &Server::DoVerb_REST, Requires::Nothing},
        {"RETR", &Server::DoVerb_RETR, Requires::DataConnection, kRead},
        {"RMD", &Server::DoVerb_RMD, Requires::Nothing, kDelete},
        {"XRMD", &Server::DoVerb_RMD, Requires::Nothing, kDelete},
        {"RNFR", &Server::DoVerb_RNF, Requires::Nothing, kDelete},
        {"RNTO", &Server::DoVerb_RNTO, Requires::Nothing, kDelete},
        {"SITE", &Server::DoVerb_SITE, Requires::Nothing},
        {"SIZE", &Server::DoVerb_SIZE, Requires::Nothing, kRead},
        {"SMNT", &Server::DoVerb_NotImplemented, Requires::Nothing},
        {"STAT", &Server::DoVerb_STAT, Requires::PermissionWithPath, kRead},
        {"STOR", &Server::DoVerb_STOR, Requires::DataConnection, kWrite},
        {"STOU", &Server::DoVerb_STOR, Requires::DataConnection, kWrite},
        {"STRU", &Server::DoVerb_MODE, Requires::Nothing},
        {"SYST", &Server::DoVerb_SYST, Requires::NoLogon},
        {"TYPE", &Server::DoVerb_TYPE, Requires::Nothing},
        {"USER", &Server::DoVerb_USER, Requires::NoLogon},
    };
    return kVerbs;
}

const Server::VerbEntry* Server::FindVerb(const QString& verb)
{
    static const QHash<QString, const VerbEntry*> kByVerb = [] {
        QHash<QString, const VerbEntry*> byVerb;
        for (const VerbEntry& entry : Verbs())
            byVerb.insert(QString::fromLatin1(entry.Verb), &entry);
        return byVerb;
    }();
    return kByVerb.value(verb.toUpper());
}

bool Server::IsOffered(const VerbEntry& entry) const
{
    return !(entry.Requirements & Requires::TlsOffered) || mPolicy.Tls.IsOn();
}

bool Server::MeetsRequirements(const VerbEntry& entry, const QString& verb, const QString& argument)
{
    // SECURITY: what the account may not do is refused before the handler
    // can change anything (an anonymous visitor reads only, by default).
    const bool needsPermission = !(entry.Requirements & Requires::PermissionWithPath) || !argument.trimmed().isEmpty();
    if (needsPermission && entry.Permission != kNone && !(mGrant && mGrant->Allowed.Allows(entry.Permission))) {
        DoResponse(550, Text::PermissionDenied);
        return false;
    }
    if (!(entry.Requirements & Requires::DataConnection))
        return true;
    if (!DataProtectionAllowed()) {
        DoResponse(521, Text::DataMustBeProtected);
        return false;
    }
    // A connection the client has already closed or reset is gone, even
    // when nothing has told of it yet.
    if (!mDataChannel.TakeOpenConnection()) {
        // Clients send RETR, LIST or STOR right after PORT or PASV, often
        // before the data connection is up: one being set up counts as open.
        if (mDataChannel.IsPending())
            AwaitDataConnection(entry, verb, argument);
        else
            DoResponse(503, Text::UseDataConnectionFirst);
        return false;
    }
    return true;
}

// A path that leads out of the root is answered as one that names nothing,
// whatever the verb; a data command refused so spends its connection and
// its restart offset, as every refused transfer does.
void Server::RunVerb(const VerbEntry& entry, const QString& verb, const QString& argument)
{
    if (!MeetsRequirements(entry, verb, argument))
        return;
    try {
        (this->*(entry.Handler))(verb, argument);
    } catch (const LeavesRoot&) {
        if (entry.Requirements & Requires::DataConnection) {
            mDataChannel.Close();
            RestartPos = -1;
        }
        DoResponse(550, Text::NoSuchEntry);
    }
}

void Server::AwaitDataConnection(const VerbEntry& entry, const QString& verb, const QString& argument)
{
    mAwaitingData = AwaitedCommand{&entry, verb, argument};
    if (!DataWaitTimer) {
        DataWaitTimer = std::make_unique<EventTimer>();
        DataWaitTimer->SetPeriod(Limits::kDataConnectionWaitMilliseconds);
        DataWaitTimer->Action = [this](EventTimer&) { ResumeAwaitedCommand(false); };
    }
    DataWaitTimer->SetRunMode(EventTimer::RunMode::Single);
}

// The data connection came up (the command runs), failed, or did not come in
// time (425); then the command lines that waited behind it are read.
void Server::ResumeAwaitedCommand(bool connected)
{
    if (!mAwaitingData)
        return;
    const AwaitedCommand command = *std::exchange(mAwaitingData, std::nullopt);
    DataWaitTimer->SetRunMode(EventTimer::RunMode::Off);
    try {
        if (connected) {
            RunVerb(*command.Entry, command.Verb, command.Argument);
        } else {
            mDataChannel.Close();
            DoResponse(425);
        }
    } catch (const std::exception&) {
        DoResponse(500, Text::RuntimeException);
    }
    ProcessInput();
}

Server::Server(QObject* parent) : Connection(parent)
{
    // MLST names its facts (RFC 3659): clients such as lftp list with MLSD
    // only when they are named.
    ServerFeatures = {QStringLiteral("PASV"),
                      QStringLiteral("EPSV"),
                      QStringLiteral("EPRT"),
                      QStringLiteral("UTF8"),
                      QStringLiteral("MDTM"),
                      QStringLiteral("MFMT"),
                      QStringLiteral("SIZE"),
                      QStringLiteral("REST STREAM"),
                      QStringLiteral("TVFS"),
                      QStringLiteral("MLST Type*;Size*;Modify*;Create*;"),
                      QStringLiteral("XPWD"),
                      QStringLiteral("XCWD")};
    // SECURITY: bounds what a client can make the session buffer while a line waits
    // (for instance during a logon check); TCP flow control holds the rest.
    SetReadBufferSize(Limits::kControlReadBuffer);
    WireDataChannel();
}

Server::~Server() { ForgetTlsSessions(); }

void Server::TakePolicy(const SessionPolicy& policy)
{
    mPolicy = policy;
    OfferTls();
    if (mPolicy.IdleMilliseconds <= 0) {
        InactivityTimer.reset();
        return;
    }
    mIdleSince = MicrosecondCounter();
    InactivityTimer = std::make_unique<EventTimer>();
    InactivityTimer->SetPeriod(TimerPeriod(mPolicy.IdleMilliseconds));
    InactivityTimer->Action = [this](EventTimer&) { InactivityHandler(); };
    InactivityTimer->SetRunMode(EventTimer::RunMode::Multiple);
}

// Only the deadline moves: restarting the timer for every command cost more
// than the rest of a NOOP's bookkeeping, and the timer, when it fires before
// the deadline, waits out what is left.
void Server::RestartIdleCountdown() { mIdleSince = MicrosecondCounter(); }

void Server::InactivityHandler()
{
    if (!IsConnected())
        return;
    qint64 quiet = MicrosecondCounter() - mIdleSince;
    // A transfer keeps its session alive while its bytes move: the countdown
    // runs again from the last byte moved.
    if (mDataChannel.IsTransferring())
        quiet = qMin(quiet, mDataChannel.QuietMicroseconds());
    const qint64 left = mPolicy.IdleMilliseconds * 1000 - quiet;
    if (left > 0) {
        // Rounded up: a timer that fired a little early would only come back.
        InactivityTimer->SetPeriod(TimerPeriod((left + 999) / 1000));
        return;
    }
    InactivityTimer->SetRunMode(EventTimer::RunMode::Off);
    if (TimeOutPeriod() > 0) {
        DoResponse(421, Text::InactivityTimeout);
        Close();
    }
}

void Server::Close()
{
    mEnded = true;
    mAwaitingLogon = false;
    ++mLogonAttempt;
    for (EventTimer* timer : {InactivityTimer.get(), LogonTimer.get(), FailedLogonTimer.get(), InputTurnTimer.get()}) {
        if (timer)
            timer->SetRunMode(EventTimer::RunMode::Off);
    }
    // Timers are stopped, not destroyed: Close may run inside one's own action.
    mAwaitingData.reset();
    if (DataWaitTimer)
        DataWaitTimer->SetRunMode(EventTimer::RunMode::Off);
    // The data connection closes before the control connection.
    mDataChannel.Close();
    ForgetTlsSessions();
    ReleaseTransfer();
    Connection::Close();
}

void Server::EndByOperator(const QString& reason)
{
    if (mEnded)
        return;
    DoResponse(421, reason);
    Close();
}

void Server::HandleConnected()
{
    LogLine(Text::RemoteHostConnected.arg(RemoteAddress()).arg(RemotePort()));
    if (Admit && !Admit(*this)) {
        DoResponse(421, Text::TooManyFromAddress);
        Close();
        return;
    }
    // A silent client gets the full idle period from the moment it connects.
    RestartIdleCountdown();
    // SECURITY: without a deadline, a few silent sockets hold every slot.
    LogonTimer = std::make_unique<EventTimer>();
    LogonTimer->SetPeriod(mPolicy.LogonDeadline);
    LogonTimer->Action = [this](EventTimer&) { LogonDeadlinePassed(); };
    LogonTimer->SetRunMode(EventTimer::RunMode::Single);
    DoResponse(220, mPolicy.Banner);
    if (Connected)
        Connected();
}

void Server::HandleDataAvailable() { ProcessInput(); }

// Reading resumes once the client has taken enough of its replies.
bool Server::HandleSendProgress(qint64 sent, qint64 left)
{
    const bool answer = Connection::HandleSendProgress(sent, left);
    if (!RepliesBackedUp())
        ProcessInput();
    return answer;
}

void Server::LogonDeadlinePassed()
{
    if (IsLoggedOn() || mEnded)
        return;
    DoResponse(421, Text::LogonTimeLimit);
    Close();
}


// RFC 959: the server finishes a transfer before it answers QUIT or lets the
// session go. An upload whose data connection is still open outlives its
// control connection: the client may have sent every byte before it left,
// and only the data connection's own end says whether the file is whole.
void Server::HandleError()
{
    if (mDataChannel.CurrentState() != DataChannel::State::Receiving) {
        Connection::HandleError();
        return;
    }
    LogLine(LastErrorCode() == SocketErrorCode::Disconnected ? Text::RemoteHostClosed : SocketErrorMessage(*this));
    mAfterTransfer = AfterTransfer::Close;
}

void Server::OnDisconnected()
{
    LogLine(Text::RemoteHostClosed);
    Close();
}

void Server::DoResponse(qint64 code, const QString& text, const QString& logTail)
{
    const QString line = ReplyLine(code, QStringView(text).trimmed().isEmpty() ? FormatCode(code) : text);
    Write(WireLine(line));
    LogLine(logTail.isEmpty() ? line : line + logTail);
}

// Takes the complete command lines that have arrived, one at a time, each
// answered before the next is parsed. Reading stops while a logon verdict is
// pending, so replies stay in order, and while the client leaves too many
// replies unread.
// SECURITY: a turn takes a few lines only, then the rest waits for a turn of
// its own: a client that pipelines thousands of commands would otherwise hold
// every other session for as long as they take.
void Server::ProcessInput()
{
    if (mProcessingInput || (InputTurnTimer && InputTurnTimer->Mode() != EventTimer::RunMode::Off))
        return;
    mProcessingInput = true;
    // The replies to the commands of this turn leave together.
    HoldWrites();
    int taken = 0;
    while (!mAwaitingLogon && !mEnded && mAfterTransfer == AfterTransfer::Continue && !RepliesBackedUp()) {
        if (taken == Limits::kCommandsPerTurn) {
            ContinueInNextTurn();
            break;
        }
        std::optional<LineFramer::Next> next = TakeCommandLine();
        if (!next)
            break;
        if (!MayRunNow(*next)) {
            mHeldLine = std::move(next);
            break;
        }
        ++taken;
        if (!AdmitCommandLine())
            break;
        if (next->Kind == LineFramer::Kind::Line)
            ParseVerb(next->Line);
        else
            DoResponse(500, Text::CommandLineTooLong);
    }
    SendHeldWrites();
    mProcessingInput = false;
}

// The line held back by a transfer first, then the next one that has
// arrived, its CR LF and Telnet commands removed; none while a line is incomplete.
std::optional<LineFramer::Next> Server::TakeCommandLine()
{
    if (mHeldLine)
        return std::exchange(mHeldLine, std::nullopt);
    for (;;) {
        LineFramer::Next next = mFramer.TakeNext();
        if (next.Kind == LineFramer::Kind::Line) {
            next.Line.chop(2);
            next.Line = WithoutTelnetCommands(next.Line);
            return next;
        }
        if (next.Kind == LineFramer::Kind::TooLong)
            return next;
        const QByteArray more = EventSocket::Read(mFramer.Room());
        if (more.isEmpty())
            return std::nullopt;
        mFramer.Append(more);
    }
}

// RFC 959: while a transfer runs, or a command waits for its data
// connection, only ABOR is taken at once, and during a transfer STAT and
// QUIT too; any other command waits for the transfer's final reply, so
// that replies keep the order of their commands. Reading stops behind it.
bool Server::MayRunNow(const LineFramer::Next& next) const
{
    const bool transferring = mDataChannel.IsTransferring();
    if (!transferring && !mAwaitingData)
        return true;
    if (next.Kind != LineFramer::Kind::Line)
        return false;
    const QString verb = ParseCommandLine(QString::fromUtf8(next.Line)).Verb.toUpper();
    return verb == QStringLiteral("ABOR") || (transferring && (verb == QStringLiteral("STAT") || verb == QStringLiteral("QUIT")));
}

void Server::ContinueInNextTurn()
{
    if (!InputTurnTimer) {
        InputTurnTimer = std::make_unique<EventTimer>();
        InputTurnTimer->SetPeriod(0);
        InputTurnTimer->Action = [this](EventTimer&) { ProcessInput(); };
    }
    InputTurnTimer->SetRunMode(EventTimer::RunMode::Single);
}

// SECURITY: before logon a client may send only so many command lines: past
// them it is either lost or probing, and each line costs a log line.
bool Server::AdmitCommandLine()
{
    if (IsLoggedOn() || ++mCommandsBeforeLogon <= Limits::kCommandsBeforeLogon)
        return true;
    DoResponse(421, Text::TooManyCommandsBeforeLogon);
    Close();
    return false;
}

void Server::ParseVerb(const QByteArray& line)
{
    try {
        const QString text = QString::fromUtf8(line);
        const CommandLine command = ParseCommandLine(text);
        mLastCommand = LoggedForm(text);
        LogLine(mLastCommand);
        RestartIdleCountdown();
        const VerbEntry* entry = FindVerb(command.Verb);
        if (entry && !IsOffered(*entry))
            entry = nullptr;
        // SECURITY: before logon the session has no root and no permission:
        // only the verbs that need neither run.
        if (!IsLoggedOn() && !(entry && (entry->Requirements & Requires::NoLogon))) {
            DoResponse(530);
            return;
        }
        if (!entry) {
            DoResponse(500);
            return;
        }
        RunVerb(*entry, command.Verb, command.Argument);
    } catch (const std::exception&) {
        // A logon handler that failed will never answer.
        if (mAwaitingLogon) {
            mAwaitingLogon = false;
            ++mLogonAttempt;
        }
        DoResponse(500, Text::RuntimeException);
    }
}

// The command line as the log and the operator's list of sessions show it.
QString Server::LoggedForm(const QString& line) const
{
    // SECURITY: a password never reaches the log, however the PASS line is
    // spaced: "PASS<TAB>secret" and " PASS secret" are refused, but they
    // still carry one.
    const QStringView verb = QStringView(line).trimmed().left(4);
    if (verb.compare(u"PASS", Qt::CaseInsensitive) == 0)
        return verb.toString() + u' ';
    // SECURITY: before logon nobody vouches for the client: long lines would
    // let it fill the operator's disk at the speed of its connection.
    return IsLoggedOn() ? line : CutToBytes(line, Limits::kLoggedLineBeforeLogon);
}

void Server::DoVerb_Superfluous(const QString&, const QString&) { DoResponse(202); }

void Server::DoVerb_NotImplemented(const QString&, const QString&) { DoResponse(502); }

// Stream mode and file structure only (RFC 959's minimum): one letter each.
void Server::DoVerb_MODE(const QString& verb, const QString& argument)
{
    const QString only = verb.compare(QStringLiteral("MODE"), Qt::CaseInsensitive) == 0 ? QStringLiteral("S")
                                                                                        : QStringLiteral("F");
    const QString asked = argument.trimmed();
    if (asked.isEmpty())
        DoResponse(501);
    else
        DoResponse(asked.compare(only, Qt::CaseInsensitive) == 0 ? 200 : 504);
}

// The verbs this session offers, several to a line, from the verb table
// itself; "HELP verb" answers that verb's syntax.
void Server::DoVerb_HELP(const QString&, const QString& argument)
{
    const QString asked = argument.trimmed();
    if (!asked.isEmpty()) {
        const VerbEntry* entry = FindVerb(asked);
        if (entry && IsOffered(*entry))
            DoResponse(214, VerbSyntax(QString::fromLatin1(entry->Verb)));
        else
            DoResponse(501, Text::UnknownVerb);
        return;
    }
    QStringList verbs;
    for (const VerbEntry& entry : Verbs()) {
        if (IsOffered(entry))
            verbs.append(QString::fromLatin1(entry.Verb));
    }
    verbs.sort();
    QString lines = Text::HelpHeader + CRLF();
    for (qsizetype at = 0; at < verbs.size(); at += kVerbsPerHelpLine)
        lines += u' ' + verbs.mid(at, kVerbsPerHelpLine).join(u' ') + CRLF();
    Write(lines.toUtf8());
    DoResponse(214, Text::HelpEnd);
}

void Server::DoVerb_NOOP(const QString&, const QString&) { DoResponse(200); }

void Server::DoVerb_QUIT(const QString&, const QString&)
{
    // The transfer's own reply comes first; a client that keeps its data
    // connection open and silent meets the stall limit.
    if (mDataChannel.IsTransferring()) {
        mAfterTransfer = AfterTransfer::Quit;
        return;
    }
    DoResponse(221, Text::Goodbye);
    Close();
}

void Server::DoVerb_SYST(const QString&, const QString&) { DoResponse(215, Text::SystemType); }

// The name as sent: one with a space at an end names no account.
void Server::DoVerb_USER(const QString&, const QString& argument)
{
    if (!MayLogOnInClear(argument)) {
        DoResponse(530, Text::TlsRequired);
        return;
    }
    mUserSent = argument;
    mGrant.reset();
    if (mPolicy.TakesAnonymously(mUserSent))
        DoResponse(331, Text::AnonymousLoginOK);
    else
        DoResponse(331);
}

void Server::DoVerb_PASS(const QString&, const QString& argument)
{
    if (mUserSent.isEmpty()) {
        DoResponse(530, Text::UserNotSet);
        mGrant.reset();
        return;
    }
    mAwaitingLogon = true;
    if (!UserLogon) {
        FinishLogon(LogonVerdict::Result::Refused, {});
        return;
    }
    const quint64 attempt = ++mLogonAttempt;
    QPointer<Server> self(this);
    UserLogon(*this, mUserSent, argument,
              LogonVerdict([self, attempt](LogonVerdict::Result result, const SessionGrant& grant) {
                  if (!self || self->mLogonAttempt != attempt || !self->mAwaitingLogon)
                      return;
                  self->FinishLogon(result, grant);
                  self->ProcessInput();
              }));
}

// SECURITY: with TLS required, a password never crosses the network in
// clear; only the anonymous logon may be exempted, and only a name that the
// anonymous rule takes (an account named "anonymous" has a password).
bool Server::MayLogOnInClear(const QString& user) const
{
    if (!mPolicy.Tls.Required || mTlsStage != TlsStage::Clear)
        return true;
    return mPolicy.Tls.AnonymousExempt && mPolicy.TakesAnonymously(user);
}

bool Server::DataProtectionAllowed() const
{
    if (!mPolicy.Tls.Required || mDataChannel.IsProtected())
        return true;
    return mPolicy.Tls.AnonymousExempt && mGrant && mGrant->ByAnonymousRule;
}

// Reading stays paused until a failure has been answered.
void Server::FinishLogon(LogonVerdict::Result result, const SessionGrant& grant)
{
    if (result == LogonVerdict::Result::TooManyWaiting) {
        DoResponse(421, Text::TooManyLogonChecks);
        Close();
        return;
    }
    if (result == LogonVerdict::Result::Accepted) {
        mGrant = grant;
        mWorkingDirectory = grant.Root;
        mWorkingPath = QStringLiteral("/");
        mAwaitingLogon = false;
        mCommandsBeforeLogon = 0;
        // Gone, not stopped: a session logged on holds no timer it will not
        // need again. A verdict never arrives inside the timer's own action.
        LogonTimer.reset();
        DoResponse(230);
        return;
    }
    mGrant.reset();
    // SECURITY: a timer, not a wait, slows a password guesser down without
    // holding any other session.
    if (mPolicy.FailedLogonDelay <= 0) {
        AnswerFailedLogon();
        return;
    }
    if (!FailedLogonTimer) {
        FailedLogonTimer = std::make_unique<EventTimer>();
        FailedLogonTimer->Action = [this](EventTimer&) {
            AnswerFailedLogon();
            ProcessInput();
        };
    }
    FailedLogonTimer->SetPeriod(mPolicy.FailedLogonDelay);
    FailedLogonTimer->SetRunMode(EventTimer::RunMode::Single);
}

void Server::AnswerFailedLogon()
{
    mAwaitingLogon = false;
    DoResponse(530, Text::InvalidUserOrPass);
    if (++mLogonFailures >= Limits::kLogonFailuresPerConnection)
        Close();
}

} // namespace FTP
