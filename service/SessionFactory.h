#pragma once

#include "ftp/Server.h"

#include <functional>

class LogonService;
struct LogonOutcome;

// Makes the sessions that a listener keeps ready, each configured the same
// way whatever the front end: banner, write permission, idle limit, interface,
// then the log and logon handlers.
class SessionFactory {
public:
    using LogHandler = std::function<void(FTP::Server& session, const QString& text)>;

    SessionFactory(LogonService& logon, LogHandler log);

    // Whether sessions get the idle limit. It is read when a session is made
    // and again when it takes its client, so a session made ready before a
    // change follows the setting in force when its client connects.
    bool InactivityTimeout = false;

    // Raised when a session's logon has been accepted, before its 230 reply.
    std::function<void(FTP::Server& session, const LogonOutcome& outcome)> LoggedOn;

    FTP::Server* NewSession(const NetworkInterface& networkInterface);
    // Sets the idle limit that InactivityTimeout stands for now.
    void ApplyIdleLimit(FTP::Server& session) const;

private:
    void UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                          const FTP::Server::LogonVerdict& verdict);

    LogonService& mLogon;
    LogHandler mLog;
};
