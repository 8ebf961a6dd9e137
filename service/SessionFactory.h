#pragma once

#include "ftp/Server.h"

#include <functional>

class LogonService;

// Makes the sessions that a listener keeps ready, each configured the same
// way whatever the front end: banner, write permission, idle limit, interface,
// then the log and logon handlers.
class SessionFactory {
public:
    using LogHandler = std::function<void(FTP::Server& session, const QString& text)>;

    SessionFactory(LogonService& logon, LogHandler log);

    // Whether new sessions get the idle limit; sessions already made keep theirs.
    bool InactivityTimeout = false;
    // How new sessions offer TLS.
    FTP::TlsSettings Tls;

    FTP::Server* NewSession(const NetworkInterface& networkInterface);

private:
    void UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                          const FTP::Server::LogonVerdict& verdict);

    LogonService& mLogon;
    LogHandler mLog;
};
