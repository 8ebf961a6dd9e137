#pragma once

#include "ftp/Server.h"
#include "service/LogonFailureWatch.h"

#include <functional>

class LogonService;
struct LogonOutcome;

// Makes the sessions that a listener keeps ready, each wired the same way
// whatever the front end (interface, log and logon handlers), and holds the
// policy they take when their clients connect.
class SessionFactory {
public:
    using LogHandler = std::function<void(FTP::Server& session, const QString& text)>;

    SessionFactory(LogonService& logon, LogHandler log);
    SessionFactory(const SessionFactory&) = delete;
    SessionFactory& operator=(const SessionFactory&) = delete;

    // What every session takes when its client connects; the operator's
    // changes edit it, and reach the sessions that connect after them (and
    // running ones for the passive settings, which are shared). Its logon
    // deadline and failed-logon delay are read once from
    // TAVRIN_LOGON_DEADLINE_MS and TAVRIN_FAILED_LOGON_DELAY_MS when set, so
    // that tests need not wait for the real ones.
    FTP::SessionPolicy& Policy() { return mPolicy; }
    const FTP::SessionPolicy& Policy() const { return mPolicy; }
    // The window's switch for the idle limit and the limit's length make the
    // policy's idle limit together: off keeps the length for later.
    void SetIdleLimitOn(bool on);
    bool IdleLimitOn() const { return mIdleLimitOn; }
    void SetIdleLength(qint64 milliseconds);
    qint64 IdleLength() const { return mIdleLength; }
    // Raised when a session's logon has been accepted, before its 230 reply.
    std::function<void(FTP::Server& session, const LogonOutcome& outcome)> LoggedOn;

    // Raised with each session's finished transfers and file actions.
    std::function<void(FTP::Server& session, const FTP::FileAction& action)> FileActionDone;

    // A session kept ready for a client, wired to the log and the logon check.
    FTP::Server* NewSession(const NetworkInterface& networkInterface);
    // The session has just taken its client: it takes the policy in force now.
    void GivePolicy(FTP::Server& session) const { session.TakePolicy(mPolicy); }

private:
    void UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                          const FTP::Server::LogonVerdict& verdict);

    LogonService& mLogon;
    LogHandler mLog;
    FTP::SessionPolicy mPolicy;
    bool mIdleLimitOn = false;
    qint64 mIdleLength = FTP::Limits::kIdleLimitMilliseconds;
    LogonFailureWatch mFailures;
};
