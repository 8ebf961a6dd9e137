#pragma once

// Runs the engine in the test's own thread: a listener on 127.0.0.1 with a
// free port, sessions configured as the front ends configure them, a
// temporary root, and the log lines collected in order.

#include "platform/ListenerSocket.h"
#include "common/RawClient.h"
#include "ftp/Server.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class EngineHarness {
public:
    using LogonHandler = std::function<void(FTP::Server&, const QString&, const QString&, FTP::Server::LogonVerdict)>;

    // Configuration for sessions made after it is set.
    qint64 TimeOutPeriod = 0;
    // Failed logons are answered at once unless a test asks for the delay.
    int FailedLogonDelay = 0;
    bool AllowWrite = true;
    bool Anonymous = false;
    bool AttachLogon = true;
    // Accepts alice/secret with the temporary root; anything else is refused.
    LogonHandler Logon = [this](FTP::Server& session, const QString& user, const QString& password,
                                FTP::Server::LogonVerdict verdict) {
        const bool accepted = user == QStringLiteral("alice") && password == QStringLiteral("secret");
        if (accepted)
            session.SetRootDirectory(FileItem::ForPath(RootPath()));
        verdict(accepted);
    };

    QStringList Log;

    EngineHarness()
    {
        mListener.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        mListener.SetPort(0);
        mListener.AddSocket = [this]() -> EventSocket* {
            auto* session = new FTP::Server;
            session->Banner = FTP::Text::DefaultBanner;
            session->AllowWrite = AllowWrite;
            session->Anonymous = Anonymous;
            session->SetTimeOutPeriod(TimeOutPeriod);
            session->SetFailedLogonDelay(FailedLogonDelay);
            session->SetInterface(mListener.Interface());
            session->FTPLog = [this](const QString& text) { Log.append(text); };
            if (AttachLogon) {
                session->UserLogon = [this](FTP::Server& s, const QString& u, const QString& p,
                                            FTP::Server::LogonVerdict v) { Logon(s, u, p, std::move(v)); };
            }
            return session;
        };
        mListener.StartListening();
    }

    ListenerSocket& Listener() { return mListener; }

    // Sessions are configured when they are made: start listening again so
    // that the ready ones pick up changed settings.
    void ApplySettings()
    {
        mListener.StopListening();
        mListener.StartListening();
    }
    quint16 Port() const { return mListener.ListeningPort(); }
    QString RootPath() const { return mRoot.path(); }

    // Makes a folder or file below the root (a trailing "/" makes a folder).
    void Make(const QString& relativePath, const QByteArray& content = {})
    {
        const QString path = mRoot.filePath(relativePath);
        if (relativePath.endsWith(u'/')) {
            QDir().mkpath(path);
            return;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }

    // Connects, checks the greeting and logs in as alice.
    bool LogIn(RawClient& client)
    {
        if (!client.ConnectTo(Port()) || !client.ReadLine().startsWith("220 "))
            return false;
        return client.Command("USER alice").startsWith("331 ") && client.Command("PASS secret").startsWith("230 ");
    }

    // The log lines that followed the first one equal to `from`.
    QStringList LogSince(const QString& from) const
    {
        const qsizetype start = Log.indexOf(from);
        return start < 0 ? QStringList() : Log.mid(start);
    }

private:
    QTemporaryDir mRoot;
    ListenerSocket mListener;
};
