/*
 * Makes FTP sessions whose callbacks lead back here: log text and finished file actions go on to
 * the owner's handlers, and a logon request goes to the logon service and comes back as a verdict.
 * The callbacks hold plain pointers to the factory, so it has to outlive their use. A verdict may
 * come after the client has left, so that path follows the session through a guarded pointer.
 */
#include "service/SessionFactory.h"

#include "accounts/AccountTable.h"
#include "accounts/LogonService.h"

#include <QPointer>

namespace {

// An unset variable, text that is no integer and a negative number give the fallback; "0" is taken
// as 0.
int MillisecondsFromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

} // namespace

SessionFactory::SessionFactory(LogonService& logon, LogHandler log) : mLogon(logon), mLog(std::move(log))
{
    mPolicy.LogonDeadline = MillisecondsFromEnvironment("TAVRIN_LOGON_DEADLINE_MS", FTP::Limits::kLogonDeadlineMilliseconds);
    mPolicy.FailedLogonDelay =
        MillisecondsFromEnvironment("TAVRIN_FAILED_LOGON_DELAY_MS", FTP::Limits::kFailedLogonDelayMilliseconds);
    mPolicy.AnonymousRule = [this](const QString& user) { return mLogon.TakesAnonymously(user); };
}

// The policy holds 0 while the switch is off: a length of 60000 set then leaves 0 in force, and
// switching on makes it 60000.
void SessionFactory::SetIdleLimitOn(bool on)
{
    mIdleLimitOn = on;
    mPolicy.IdleMilliseconds = mIdleLimitOn ? mIdleLength : 0;
}

void SessionFactory::SetIdleLength(qint64 milliseconds)
{
    mIdleLength = milliseconds;
    mPolicy.IdleMilliseconds = mIdleLimitOn ? mIdleLength : 0;
}

FTP::Server* SessionFactory::NewSession(const NetworkInterface& networkInterface)
{
    // Made without a parent, so the caller takes charge of its lifetime.
    auto* session = new FTP::Server;
    session->SetInterface(networkInterface);
    session->FTPLog = [this, session](const QString& text) { mLog(*session, text); };
    session->FileActionDone = [this, session](const FTP::FileAction& action) {
        if (FileActionDone)
            FileActionDone(*session, action);
    };
    session->UserLogon = [this](FTP::Server& s, const QString& user, const QString& password,
                                FTP::Server::LogonVerdict verdict) { UserLogonHandler(s, user, password, verdict); };
    return session;
}

void SessionFactory::UserLogonHandler(FTP::Server& session, const QString& user, const QString& password,
                                      const FTP::Server::LogonVerdict& verdict)
{
    QPointer<FTP::Server> guarded(&session);
    // Read before the check starts, so that a failure is counted for the address that asked,
    // however long the verdict takes.
    const QString address = session.RemoteAddress();
    const auto stillWanted = [guarded] { return guarded && guarded->IsConnected(); };
    mLogon.UserLogonHandler(
        user, password,
        [this, guarded, verdict, address](const LogonOutcome& outcome) {
            if (!guarded)
                return;
            if (const QString line = outcome.LogLine(); !line.isEmpty())
                guarded->LogLine(line);
            // No password was judged here, so this leaves before the failure count.
            if (outcome.Result == LogonOutcome::Verdict::TooManyWaiting) {
                verdict.Deliver(FTP::Server::LogonVerdict::Result::TooManyWaiting);
                return;
            }
            if (!outcome.IsAccepted() && mFailures.Record(address))
                guarded->LogLine(FTP::Text::TooManyLogonFailures.arg(FTP::Limits::kLogonFailuresReported).arg(address));
            if (!outcome.IsAccepted()) {
                verdict.Refuse();
                return;
            }
            if (LoggedOn)
                LoggedOn(*guarded, outcome);
            verdict.Accept(outcome.Grant());
        },
        address, stillWanted);
}
