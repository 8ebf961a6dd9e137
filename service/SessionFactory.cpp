#include "service/SessionFactory.h"

#include "accounts/AccountTable.h"
#include "accounts/LogonService.h"

#include <QPointer>

SessionFactory::SessionFactory(LogonService& logon, LogHandler log) : mLogon(logon), mLog(std::move(log)) {}

FTP::Server* SessionFactory::NewSession(const NetworkInterface& networkInterface)
{
    auto* session = new FTP::Server;
    session->Banner = FTP::Text::DefaultBanner;
    session->AllowWrite = true;
    ApplyIdleLimit(*session);
    session->SetInterface(networkInterface);
    session->FTPLog = [this, session](const QString& text) { mLog(*session, text); };
    session->UserLogon = [this](FTP::Server& s, const QString& user, const QString& password,
                                FTP::Server::LogonVerdict verdict) { UserLogonHandler(s, user, password, verdict); };
    return session;
}

void SessionFactory::ApplyIdleLimit(FTP::Server& session) const
{
    session.SetTimeOutPeriod(InactivityTimeout ? FTP::Limits::kIdleLimitMilliseconds : 0);
}

void SessionFactory::UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                                      const FTP::Server::LogonVerdict& verdict)
{
    QPointer<FTP::Server> guarded(&session);
    mLogon.UserLogonHandler(user, password, [this, guarded, verdict](const LogonOutcome& outcome) {
        if (!guarded)
            return;
        if (const QString line = outcome.LogLine(); !line.isEmpty())
            guarded->LogLine(line);
        if (outcome.IsAccepted()) {
            guarded->SetRootDirectory(FileItem::ForPath(outcome.RootPath));
            if (LoggedOn)
                LoggedOn(*guarded, outcome);
        }
        verdict(outcome.IsAccepted());
    });
}
