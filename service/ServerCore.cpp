/*
 * Joins the account table, the logon service, the session factory, the registry of connected
 * sessions and the listener into one server, and applies the operator's settings to it while it
 * runs. The constructor installs the callbacks: the listener asks for a session, an accepted one
 * receives the policy and enters the registry, and its logon is recorded there. Settings are
 * written into the listener, the logon service and the factory's policy. Where a change can
 * withdraw access, the change is made first and the recorded logons are compared with it
 * afterwards. Closing runs in a fixed order: stop listening, end the sessions, finish hashing,
 * save.
 */
#include "service/ServerCore.h"

#include "ftp/Limits.h"
#include "ftp/Replies.h"
#include "platform/TlsContext.h"

#include <QStringBuilder>

QString ServerTexts::ListenerErrorMeaning(int code)
{
    switch (code) {
    case SocketErrorCode::PortInUse:
        return QStringLiteral("The port is already in use: another program listens on it. Choose another port.");
    case SocketErrorCode::CouldNotBind:
        return QStringLiteral("The address or port cannot be used: the address is not one of this machine's, "
                              "the port is below 1024 (only the system may use those), or the port is not a number "
                              "from 0 to 65535.");
    case SocketErrorCode::CouldNotCreate:
        return QStringLiteral("The system could not make a socket: it may be out of file descriptors.");
    case SocketErrorCode::OutOfMemory:
        return QStringLiteral("The system is out of memory for network buffers.");
    // Catches every code without a case of its own, so the line after an error number is never
    // empty.
    default:
        return QStringLiteral("The listener failed for a reason the system did not name.");
    }
}

// Built in one piece, not from a pattern: every line of every session
// passes here.
QString ServerTexts::SessionLine(quint64 number, QStringView account, QStringView text)
{
    // Must outlive the return expressions: `who` is only a view into it, and the joined pieces
    // become a QString at the return. Number 12 with account alice gives "[12 alice] " before the
    // text, and without an account "[12] ".
    const FTP::DecimalText digits(number);
    const QStringView who = digits.View();
    if (account.isEmpty())
        return u'[' % who % QStringView(u"] ") % text;
    return u'[' % who % u' ' % account % QStringView(u"] ") % text;
}

namespace {

QString ProxyHeaderFailureText(ProxyHeaderReader::Failure failure)
{
    switch (failure) {
    case ProxyHeaderReader::Failure::TimedOut:
        return FTP::Text::ProxyHeaderLate.arg(FTP::Limits::kProxyHeaderMilliseconds);
    case ProxyHeaderReader::Failure::Closed:
        return FTP::Text::ProxyHeaderCut;
    // Leaves the switch for the return below it, which also answers a value outside the
    // enumeration.
    case ProxyHeaderReader::Failure::Invalid:
        break;
    }
    return FTP::Text::ProxyHeaderInvalid;
}

} // namespace

// Members are built in the order the class declares them, so mAccounts exists before mLogon, and
// mLogon before mSessions. The transfer log's handler reaches mLoggit, which is built later, so it
// may run only once construction is over.
ServerCore::ServerCore(SessionFactory::LogHandler logHandler, Loggit loggit)
    : mLogon(mAccounts),
      mSessions(mLogon, std::move(logHandler)),
      mTransferLog([this](const QString& text) { LogError(text); }),
      mLoggit(std::move(loggit))
{
    FTPServer.MinimumReady = FTP::Limits::kSessionsKeptReady;
    // A starting value; SetMaximumSessions replaces it, also when called through
    // ApplyNetworkLimits.
    FTPServer.MaximumConnections = FTP::Limits::kMaximumSessions;
    FTPServer.Refusal = "421 " + FTP::Text::TooManyUsers.toUtf8() + "\r\n";
    FTPServer.AddSocket = [this] { return FTPServer_AddSocket(); };
    FTPServer.Error = [this](int code) { FTPServer_Error(code); };
    FTPServer.Starved = [this](const QString& reason) { LogError(ServerTexts::AcceptPaused.arg(reason)); };
    FTPServer.Recovered = [this] { mLoggit(ServerTexts::AcceptResumed); };
    FTPServer.HeaderRefused = [this](const Endpoint& balancer, ProxyHeaderReader::Failure failure) {
        mLoggit(FTP::Text::ProxyHeaderRefused.arg(balancer.Address.toString(), ProxyHeaderFailureText(failure)));
    };
    FTPServer.Accepted = [this](EventSocket& socket) {
        // Every socket of this listener is one of the factory's sessions.
        auto& session = static_cast<FTP::Server&>(socket);
        // The policy is given on acceptance and not in FTPServer_AddSocket, so a session made
        // ahead of its client starts with the settings in force when the client arrives.
        mSessions.GivePolicy(session);
        mConnected.Add(session);
    };
    mSessions.FileActionDone = [this](FTP::Server& session, const FTP::FileAction& action) {
        // Only a kept log needs the entry, whose clock reading and address are not free.
        if (!mTransferLog.IsKept())
            return;
        // A session without a grant counts as not anonymous; the first test keeps the null grant
        // from being followed.
        const bool anonymous = session.Grant() && session.Grant()->ByAnonymousRule;
        mTransferLog.Record({QDateTime::currentDateTimeUtc(), session.RemoteAddress(), session.AccountName(), anonymous, action});
    };
    mSessions.LoggedOn = [this](FTP::Server& session, const LogonOutcome& outcome) {
        const SessionLogon logon{outcome.UserName, outcome.ByAnonymousRule, outcome.PasswordHash, outcome.RootPath,
                                 outcome.Allowed};
        // Recorded before the check below, so that any later change to the accounts or the
        // anonymous setting finds this logon too.
        mConnected.RecordLogon(session, logon);
        // The password was checked against a copy of the row: the operator
        // may have removed the account while the check ran. Only this
        // session's logon is new; the others were checked at every change.
        if (IsWithdrawn(logon))
            Revoke(mConnected.NumberOf(session));
    };
}

void ServerCore::SetMaximumSessions(int count)
{
    FTPServer.MaximumConnections = count;
    // Each session may wait for one check; the margin covers sessions that
    // ended while their check waited.
    mLogon.SetWaitingInAll(count + FTP::Limits::kWaitingPasswordChecksBeyondSessions);
}

void ServerCore::OpenUsersFile(const QString& path, AccountTable::Edits edits)
{
    // Path and edits are stored before the watch exists, because ReloadUsersFile reads both when
    // the watch reports a change. A failed load is only logged: the watch is set up all the same,
    // so a file repaired later is read without a restart.
    mUsersFile = path;
    mUsersFileEdits = edits;
    if (const std::optional<QString> failure = mAccounts.LoadUsersFromFile(path))
        LogError(AccountTexts::ErrorReadingUsersFile + *failure);
    mUsersFileWatch = std::make_unique<FileWatch>(path, FTP::Limits::kUsersFileSettleMilliseconds);
    mUsersFileWatch->Changed = [this] { ReloadUsersFile(); };
    mAccounts.RehashesChecked = [this] { RevokeWithdrawnLogons(); };
}

void ServerCore::ReloadUsersFile()
{
    if (mUsersFile.isEmpty())
        return;
    const AccountTable::Reload reload = mAccounts.ReloadUsersFromFile(mUsersFile, mUsersFileEdits);
    // Failure and change are looked at separately: a reload that reports both logs the error and
    // still revokes what the change withdrew.
    if (reload.Failure)
        LogError(AccountTexts::ErrorReadingUsersFile + *reload.Failure);
    if (!reload.Changed)
        return;
    mLoggit(ServerTexts::UsersFileReloaded.arg(mUsersFile));
    RevokeWithdrawnLogons();
}

void ServerCore::SaveHashes()
{
    if (mUsersFile.isEmpty())
        return;
    if (const std::optional<QString> failure = mAccounts.SaveHashesToFile(mUsersFile))
        LogError(AccountTexts::ErrorSavingFile + *failure);
}

void ServerCore::SetPassiveAddress(const QString& addressOrHostName)
{
    // Dropped first, so that a lookup of the previous name cannot overwrite the address set below.
    mPassiveAddressWatch.reset();
    mPassiveAddressText = addressOrHostName;
    FTP::PassiveSettings& passive = *mSessions.Policy().Passive;
    // A host name parses to a null address, as does empty text. Null means PASV names the local
    // address, so a host name starts that way until its first lookup succeeds.
    passive.PublicAddress = QHostAddress(addressOrHostName);
    if (addressOrHostName.isEmpty() || !passive.PublicAddress.isNull())
        return;
    mPassiveAddressWatch = std::make_unique<AddressWatch>(addressOrHostName, FTP::Limits::kPassiveAddressRefreshMilliseconds);
    mPassiveAddressWatch->Resolved = [this, addressOrHostName](const QHostAddress& address, const QString& failure) {
        FTP::PassiveSettings& settings = *mSessions.Policy().Passive;
        // A failed lookup keeps the last address found: it is likelier
        // right than the local one.
        if (address.isNull()) {
            // Logged only while no address has been found; after a success, failed refreshes keep
            // that address silently.
            if (settings.PublicAddress.isNull())
                LogError(ServerTexts::PassiveAddressUnresolved.arg(addressOrHostName, failure));
            return;
        }
        // Lookups repeat, so only a change is logged. The first success differs from the null
        // address and is logged as well.
        if (address != settings.PublicAddress)
            mLoggit(ServerTexts::PassiveAddressResolved.arg(addressOrHostName, address.toString()));
        settings.PublicAddress = address;
    };
    // Started only after Resolved is set, so that the first answer has a receiver.
    mPassiveAddressWatch->Start();
}

void ServerCore::SetPassivePorts(quint16 lowest, quint16 highest)
{
    mSessions.Policy().Passive->LowestPort = lowest;
    mSessions.Policy().Passive->HighestPort = highest;
}

// Takes the limits as given; the caller checks them with NetworkLimits::IsValid beforehand.
void ServerCore::ApplyNetworkLimits(const NetworkLimits& limits)
{
    SetMaximumSessions(limits.MaximumSessions);
    mConnected.MaximumPerAddress = limits.MaximumPerAddress;
    // Widened before multiplying: from 2147484 seconds on, the product no longer fits a 32-bit
    // int.
    mSessions.SetIdleLength(qint64(limits.IdleSeconds) * 1000);
    // A client may wait for one password check per session it may hold.
    mLogon.SetWaitingPerAddress(limits.MaximumPerAddress);
    SetPassivePorts(limits.PassivePortLow, limits.PassivePortHigh);
    const BalancerTrust trust{limits.Balancers, FTP::Limits::kProxyHeaderMilliseconds, FTP::Limits::kLongestProxyHeader,
                              FTP::Limits::kProxyHeadersPerPassivePort};
    // The listener and the passive data connections get the same trust, so a balancer is
    // recognised on both.
    FTPServer.Balancers = trust;
    mSessions.Policy().Passive->Balancers = trust;
    // Setting the same host name again would clear the address already found, and PASV would name
    // the local address until the next lookup answered.
    if (limits.PassiveAddress != mPassiveAddressText)
        SetPassiveAddress(limits.PassiveAddress);
}

void ServerCore::StartListening(const NetworkInterface& networkInterface, quint16 port)
{
    FTPServer.SetInterface(networkInterface);
    FTPServer.SetPort(port);
    FTPServer.StartListening();
    if (!FTPServer.IsListening())
        return;
    // Asks the listener for the port, since port 0 lets the system choose one.
    mLoggit(ServerTexts::ListeningOn.arg(networkInterface.Address).arg(FTPServer.ListeningPort()));
    if (mSessions.Policy().Tls.IsOn())
        mLoggit(ServerTexts::TlsFingerprint.arg(TlsFingerprint()));
}

std::optional<QString> ServerCore::UseTls(const QString& certificateFile, const QString& keyFile, FTP::TlsSettings policy)
{
    QString error;
    policy.Context = TlsContext::Load(certificateFile, keyFile, error);
    if (!policy.Context)
        return ServerTexts::TlsNotLoaded.arg(error);
    // Reached only with a loaded context: `policy` is a copy, so a failed load leaves the settings
    // in use untouched.
    mSessions.Policy().Tls = policy;
    return std::nullopt;
}

void ServerCore::StopOfferingTls()
{
    mSessions.Policy().Tls = FTP::TlsSettings();
}

QString ServerCore::TlsFingerprint() const
{
    return mSessions.Policy().Tls.IsOn() ? mSessions.Policy().Tls.Context->Fingerprint() : QString();
}

void ServerCore::StopListening()
{
    if (!FTPServer.IsListening())
        return;
    // Read while the listener still holds the port, for the log line after the stop.
    const quint16 port = FTPServer.ListeningPort();
    FTPServer.StopListening();
    mLoggit(ServerTexts::StoppedListening.arg(FTPServer.Interface().Address).arg(port));
}

bool ServerCore::Kick(quint64 sessionNumber)
{
    // False when the registry ended no session of that number; nothing is logged then.
    if (!mConnected.End(sessionNumber, FTP::Text::EndedByOperator))
        return false;
    mLoggit(ServerTexts::SessionEndedByOperator.arg(sessionNumber));
    return true;
}

void ServerCore::KickAll()
{
    for (const SessionSummary& session : mConnected.Summaries())
        Kick(session.Number);
}

bool ServerCore::IsWithdrawn(const SessionLogon& logon) const
{
    // Any difference in permissions counts, so granting anonymous users more also ends their
    // sessions, not just granting less.
    if (logon.ByAnonymousRule)
        return !mLogon.AnonymousAllowed() || mLogon.AnonymousPermissions() != logon.Allowed;
    // Several rows may share a name, and one row matching in root, password and permissions
    // together keeps the session. With alice in two rows, rooted at /a and /b, a session on /b
    // survives the removal of the /a row but not a new root for the /b row. With no row of that
    // name the loop does not run and the access is gone.
    for (const int row : mAccounts.RowsNamed(logon.AccountName)) {
        const Account& account = mAccounts.Row(row);
        if (account.RootPath == logon.RootPath && account.HoldsPasswordOf(logon.PasswordHash)
            && account.Allowed == logon.Allowed)
            return false;
    }
    return true;
}

void ServerCore::Revoke(quint64 sessionNumber)
{
    if (mConnected.End(sessionNumber, FTP::Text::AccessRevoked))
        mLoggit(ServerTexts::SessionAccessRevoked.arg(sessionNumber));
}

void ServerCore::RevokeWithdrawnLogons()
{
    const auto withdrawn = [this](const SessionLogon& logon) { return IsWithdrawn(logon); };
    // EndWhere gives back the numbers of the sessions it ended, so each gets its own log line.
    for (const quint64 number : mConnected.EndWhere(withdrawn, FTP::Text::AccessRevoked))
        mLoggit(ServerTexts::SessionAccessRevoked.arg(number));
}

void ServerCore::SetAnonymousAllowed(bool allowed)
{
    // Set before revoking, because IsWithdrawn reads this setting. Allowing anonymous logons
    // withdraws nothing, so only turning them off needs the pass.
    mLogon.SetAnonymousAllowed(allowed);
    if (!allowed)
        RevokeWithdrawnLogons();
}

void ServerCore::SetAnonymousPermissions(FTP::Permissions allowed)
{
    if (allowed == mLogon.AnonymousPermissions())
        return;
    mLogon.SetAnonymousPermissions(allowed);
    RevokeWithdrawnLogons();
}

std::optional<QString> ServerCore::SaveEdits()
{
    if (mAccounts.SaveWouldLoseRows())
        return ServerTexts::UsersFileNotSaved;
    if (const std::optional<QString> failure = mAccounts.SaveUsersToFile(mUsersFile))
        return AccountTexts::ErrorSavingFile + *failure;
    return std::nullopt;
}

std::optional<QString> ServerCore::StopAndSave(const std::function<QString()>& usersFilePath)
{
    StopListening();
    mConnected.EndAll();
    // The loop has nothing left to serve: waiting here holds up only the stop.
    if (const int left = mAccounts.FinishHashing(std::chrono::milliseconds(FTP::Limits::kHashingAtStopMilliseconds)))
        LogError(ServerTexts::PasswordsLeftInClear.arg(left));
    if (mAccounts.SaveWouldLoseRows())
        return ServerTexts::UsersFileNotSaved;
    // The path is asked for only now, after the refusal above, so it is not worked out when
    // nothing will be written.
    const QString path = usersFilePath();
    const std::optional<QString> failure = mUsersFileEdits == AccountTable::Edits::Kept
        ? mAccounts.SaveUsersToFile(path)
        : mAccounts.SaveHashesToFile(path);
    if (failure)
        return AccountTexts::ErrorSavingFile + *failure;
    return std::nullopt;
}

EventSocket* ServerCore::FTPServer_AddSocket()
{
    // Must return a session of the factory, because the Accepted handler casts the socket to
    // FTP::Server. StartListening sets the interface before listening begins, so the session gets
    // the one in use.
    return mSessions.NewSession(FTPServer.Interface());
}

void ServerCore::FTPServer_Error(int code)
{
    LogError(ServerTexts::ListenerError + QString::number(code));
    LogError(ServerTexts::ListenerErrorMeaning(code));
}

void ServerCore::LogError(const QString& text)
{
    // Looked up at each call, so a front end may set ErrorLog after construction.
    if (ErrorLog)
        ErrorLog(text);
    else
        mLoggit(text);
}
