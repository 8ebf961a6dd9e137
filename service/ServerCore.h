#pragma once

#include "accounts/AccountTable.h"
#include "platform/AddressWatch.h"
#include "platform/FileWatch.h"
#include "platform/ListenerSocket.h"
#include "accounts/LogonService.h"
#include "service/NetworkLimits.h"
#include "service/SessionFactory.h"
#include "service/SessionRegistry.h"
#include "service/TransferLog.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The texts that both front ends show for the listener and the users file.
namespace ServerTexts {
inline const QString ListenerError = QStringLiteral("ServerSocket error: ");
inline const QString ListeningOn = QStringLiteral("Listening on %1 port %2");
inline const QString TlsFingerprint = QStringLiteral("TLS certificate SHA-256 fingerprint: %1");
inline const QString TlsNotLoaded = QStringLiteral("TLS certificate or key not usable: %1");
inline const QString StoppedListening = QStringLiteral("Stopped listening on %1 port %2");
inline const QString SessionEndedByOperator = QStringLiteral("Session %1 ended by the operator.");
inline const QString SessionAccessRevoked = QStringLiteral("Session %1 ended: its access was revoked.");
inline const QString AcceptPaused =
    QStringLiteral("Not accepting connections for now (%1); waiting clients are taken once descriptors are free.");
inline const QString SettingsReloaded = QStringLiteral("Settings reloaded; new sessions follow them.");
inline const QString SettingsNotReloaded = QStringLiteral("Settings not reloaded, the old ones stay: %1");
inline const QString SettingsNeedRestart = QStringLiteral("Changed settings that apply only after a restart: %1");
inline const QString PassiveAddressResolved = QStringLiteral("Passive address %1 is %2.");
inline const QString PassiveAddressUnresolved =
    QStringLiteral("Passive address %1 not found (%2); PASV names the local address meanwhile.");
inline const QString AcceptResumed = QStringLiteral("Accepting connections again.");
// A session's line in the daemon's log: "[12] text", or "[12 alice] text"
// once logged on.
QString SessionLine(quint64 number, QStringView account, QStringView text);
// What a listener error code means, in plain words, for the line after it.
QString ListenerErrorMeaning(int code);
inline const QString UsersFileReloaded = QStringLiteral("Users file changed: accounts read again from %1");
inline const QString PasswordsLeftInClear =
    QStringLiteral("%1 passwords of the users file could not be hashed in time and stay in the clear.");
inline const QString UsersFileNotSaved = QStringLiteral(
    "Users file not saved: it could not be read entirely when the program started, and saving would lose accounts.");
inline const QString TransferLogNotOpened = QStringLiteral("Transfer log %1 not opened: %2");
inline const QString TransferLogNotWritten = QStringLiteral("Transfer log %1 not written: %2");
} // namespace ServerTexts

// What both front ends run: the account table, the logon decision, the
// session factory and the listener, wired the same way. The front end says
// where log lines go and how it shows a failure to the operator.
class ServerCore {
public:
    using Loggit = std::function<void(const QString& text)>;

    // `logHandler` receives every session's log lines; `loggit` the lines of
    // the listener and of the users file.
    ServerCore(SessionFactory::LogHandler logHandler, Loggit loggit);
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    // Where the lines that report failures go (the listener's errors, an
    // unreadable users file); to the ordinary log when unset.
    Loggit ErrorLog;

    AccountTable& Accounts() { return mAccounts; }
    LogonService& Logon() { return mLogon; }
    const LogonService& Logon() const { return mLogon; }
    SessionFactory& Sessions() { return mSessions; }
    const SessionFactory& Sessions() const { return mSessions; }
    SessionRegistry& Connected() { return mConnected; }
    const SessionRegistry& Connected() const { return mConnected; }
    ListenerSocket& Listener() { return FTPServer; }
    // Where every session's finished transfers and file actions are written.
    TransferLog& Transfers() { return mTransferLog; }
    const TransferLog& Transfers() const { return mTransferLog; }

    // Ends connected sessions as the operator asks, with a 421 reply and a log line.
    bool Kick(quint64 sessionNumber);
    void KickAll();
    // SECURITY: access that the operator withdraws is withdrawn from the
    // sessions that hold it, not only from later logons: sessions logged on
    // as an account that no row holds any more with the password, root and permissions
    // they logged on with, or through the anonymous setting while it is off,
    // are ended with 421.
    void RevokeWithdrawnLogons();
    void SetAnonymousAllowed(bool allowed);
    // Anonymous sessions that logged on with other permissions are ended.
    void SetAnonymousPermissions(FTP::Permissions allowed);

    // Connected sessions allowed; the next client is answered 421 and closed.
    void SetMaximumSessions(int count);

    // Loads the users file; logs a line when it exists but could not be read
    // entirely. From then on a change of the file reads it again (see
    // ReloadUsersFile), `edits` saying whether the table holds edits of its own.
    void OpenUsersFile(const QString& path, AccountTable::Edits edits);
    // Reads the users file again when it changed, and revokes the logons that
    // the change withdrew.
    void ReloadUsersFile();
    // Writes the hashes of the passwords the file holds in the clear back into
    // it; logs a failure.
    void SaveHashes();

    // Offers TLS with the certificate and key (PEM files) to the sessions made
    // from now on; the reason when they cannot be used (TLS stays as it was).
    std::optional<QString> UseTls(const QString& certificateFile, const QString& keyFile, FTP::TlsSettings policy);
    // The sessions made from now on speak plain FTP only.
    void StopOfferingTls();
    bool OffersTls() const { return mSessions.Policy().Tls.IsOn(); }
    bool RequiresTls() const { return mSessions.Policy().Tls.IsOn() && mSessions.Policy().Tls.Required; }
    QString TlsFingerprint() const;

    // What PASV names to clients from outside the local networks: an IPv4
    // address, or a host name looked up now and every few minutes; empty:
    // the local address to every client.
    void SetPassiveAddress(const QString& addressOrHostName);
    // The ports passive listeners choose from, both included.
    void SetPassivePorts(quint16 lowest, quint16 highest);
    // For the sessions made from now on: the session limits, the passive
    // ports and the passive address; a passive address as it was keeps its
    // lookup running.
    void ApplyNetworkLimits(const NetworkLimits& limits);
    // A failure to listen arrives later through FTPServer_Error; success is logged.
    void StartListening(const NetworkInterface& networkInterface, quint16 port);
    // Logs what it stopped.
    void StopListening();
    bool IsListening() const { return FTPServer.IsListening(); }
    quint16 ListeningPort() const { return FTPServer.ListeningPort(); }

    // Saves the table's rows to the users file opened last, merged with what
    // others changed in it since it was read, while serving. The line to show
    // the operator when the file was not saved.
    std::optional<QString> SaveEdits();

    // The closing step: stop listening first, so that no session starts while
    // the accounts are written, end every session (each client is told),
    // finish hashing the passwords read in the clear (bounded; logs how many
    // are left), then work out the path and save: the table's edits, or only
    // the hashes when the table holds none. Returns the line to show the
    // operator when the file was not saved. A file that could not be read
    // entirely is not overwritten: its unread accounts would be lost.
    std::optional<QString> StopAndSave(const std::function<QString()>& usersFilePath);

    // The listener's events.
    EventSocket* FTPServer_AddSocket();
    void FTPServer_Error(int code);

private:
    void LogError(const QString& text);
    // Whether the access a session logged on with is gone.
    bool IsWithdrawn(const SessionLogon& logon) const;
    void Revoke(quint64 sessionNumber);

    AccountTable mAccounts;
    LogonService mLogon;
    SessionFactory mSessions;
    TransferLog mTransferLog;
    // Before the listener, which destroys the sessions it holds.
    SessionRegistry mConnected;
    ListenerSocket FTPServer;
    Loggit mLoggit;
    std::unique_ptr<AddressWatch> mPassiveAddressWatch;
    QString mPassiveAddressText;
    QString mUsersFile;
    AccountTable::Edits mUsersFileEdits = AccountTable::Edits::None;
    std::unique_ptr<FileWatch> mUsersFileWatch;
};
