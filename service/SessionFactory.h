#pragma once

#include "ftp/Server.h"
#include "service/LogonFailureWatch.h"

#include <QHash>

#include <functional>

class LogonService;
struct LogonOutcome;

// Makes the sessions that a listener keeps ready, each configured the same
// way whatever the front end: banner, the anonymous rule, idle limit, logon
// deadline and delay, interface, then the log and logon handlers. It knows the
// connected sessions: how many come from each client address, and how to end
// them all.
class SessionFactory {
public:
    using LogHandler = std::function<void(FTP::Server& session, const QString& text)>;

    SessionFactory(LogonService& logon, LogHandler log);
    SessionFactory(const SessionFactory&) = delete;
    SessionFactory& operator=(const SessionFactory&) = delete;

    // Whether sessions get the idle limit. It is read when a session is made
    // and again when it takes its client, so a session made ready before a
    // change follows the setting in force when its client connects.
    bool InactivityTimeout = false;
    // The idle limit's length; read as InactivityTimeout is.
    qint64 IdleMilliseconds = FTP::Limits::kIdleLimitMilliseconds;
    // Whether sessions follow links that lead out of their root; read as
    // InactivityTimeout is.
    bool AllowLinksOutsideRoot = false;
    // The text of the 220 greeting; read as InactivityTimeout is.
    QString Banner = FTP::Text::DefaultBanner;
    // How sessions offer TLS; read as InactivityTimeout is.
    FTP::TlsSettings Tls;
    // How every session listens for passive connections; changes reach
    // sessions already made.
    const std::shared_ptr<FTP::PassiveSettings> Passive = std::make_shared<FTP::PassiveSettings>();
    // Connected sessions allowed from one client address.
    int MaximumPerAddress = FTP::Limits::kDefaultSessionsPerAddress;
    // Read once from TAVRIN_LOGON_DEADLINE_MS and TAVRIN_FAILED_LOGON_DELAY_MS
    // when set, so that tests need not wait for the real ones.
    int LogonDeadline = FTP::Limits::kLogonDeadlineMilliseconds;
    int FailedLogonDelay = FTP::Limits::kFailedLogonDelayMilliseconds;

    // Raised when a session's logon has been accepted, before its 230 reply.
    std::function<void(FTP::Server& session, const LogonOutcome& outcome)> LoggedOn;

    // Raised with each session's finished transfers and file actions.
    std::function<void(FTP::Server& session, const FTP::FileAction& action)> FileActionDone;

    FTP::Server* NewSession(const NetworkInterface& networkInterface);
    // Gives the session the settings the operator may change while it waits
    // for its client: the idle limit, the links rule, the greeting and TLS.
    void ApplyOperatorSettings(FTP::Server& session) const;

    int ConnectedCount() const { return int(mConnected.size()); }
    // Each connected client gets 421 "Service closing control connection."
    // and is closed; a partial upload keeps its name.
    void EndAll();

private:
    bool Admit(FTP::Server& session);
    void Forget(FTP::Server* session);
    void UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                          const FTP::Server::LogonVerdict& verdict);

    LogonService& mLogon;
    LogHandler mLog;
    LogonFailureWatch mFailures;
    // Admitted sessions, each with its client's address, and the count per address.
    QHash<FTP::Server*, QHostAddress> mConnected;
    QHash<QHostAddress, int> mPerAddress;
};
