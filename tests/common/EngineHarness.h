#pragma once

// Runs the engine in the test's own thread: a listener on 127.0.0.1 with a
// free port, sessions made by the front ends' SessionFactory, one account
// (alice/secret) in an account table behind a LogonService, a temporary root,
// and the log lines collected in order.

#include "accounts/AccountTable.h"
#include "accounts/LogonService.h"
#include "common/RawClient.h"
#include "ftp/Server.h"
#include "platform/ListenerSocket.h"
#include "service/SessionFactory.h"
#include "service/SessionRegistry.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sodium.h>

#include <utility>

class EngineHarness {
public:
    using LogonHandler = std::function<void(FTP::Server&, const QString&, const QString&, FTP::Server::LogonVerdict)>;

    // The logon check; by default the one the factory attaches, which asks the
    // LogonService about the account table.
    LogonHandler Logon = [this](FTP::Server& session, const QString& user, const QString& password,
                                FTP::Server::LogonVerdict verdict) {
        mAccountLogon(session, user, password, std::move(verdict));
    };

    QStringList Log;

    // Listens on the address: 127.0.0.1, ::1, or :: for both families.
    explicit EngineHarness(const QString& address = QStringLiteral("127.0.0.1"))
        : mLogonService(mAccounts),
          mFactory(mLogonService, [this](FTP::Server&, const QString& text) { Log.append(text); }),
          mHost(address == QStringLiteral("::") ? QStringLiteral("::1") : address)
    {
        mAccounts.Append(Account{QStringLiteral("alice"), CheapHash(QStringLiteral("secret")), RootPath(), {}});
        mListener.SetInterface(NetworkInterface{QStringLiteral("lo"), address});
        mListener.SetPort(0);
        // Failed logons are answered at once unless a test asks for the
        // delay, as TAVRIN_FAILED_LOGON_DELAY_MS=0 asks the binary.
        mFactory.Policy().FailedLogonDelay = 0;
        mListener.AddSocket = [this]() -> EventSocket* {
            FTP::Server* session = mFactory.NewSession(mListener.Interface());
            // The factory gives every session the same account check; `Logon`
            // stands in front of it so that a test may replace it.
            mAccountLogon = std::exchange(session->UserLogon, nullptr);
            session->UserLogon = [this](FTP::Server& s, const QString& u, const QString& p,
                                        FTP::Server::LogonVerdict v) { Logon(s, u, p, std::move(v)); };
            return session;
        };
        // As ServerCore does it: the session takes the policy in force, and
        // the registry numbers and admits it.
        mListener.Accepted = [this](EventSocket& socket) {
            auto& session = static_cast<FTP::Server&>(socket);
            mFactory.GivePolicy(session);
            mRegistry.Add(session);
        };
        mListener.StartListening();
    }

    LogonService& Logons() { return mLogonService; }
    // What alice's row allows, as a fourth field of the users file would.
    void SetAlicePermissions(FTP::Permissions allowed)
    {
        EditAlice([&](Account& alice) { alice.Allowed = allowed; });
    }
    // Where alice's logons are rooted, as the users file's root field says.
    void SetAliceRoot(const QString& path)
    {
        EditAlice([&](Account& alice) { alice.RootPath = path; });
    }
    // The anonymous rule on, with the temporary root and these permissions.
    void AllowAnonymous(FTP::Permissions allowed)
    {
        mLogonService.SetAnonRoot(RootPath());
        mLogonService.SetAnonymousAllowed(true);
        mLogonService.SetAnonymousPermissions(allowed);
    }
    // What every session takes when its client connects, as the operator
    // edits it; the passive settings reach running sessions too.
    FTP::SessionPolicy& Policy() { return mFactory.Policy(); }
    FTP::PassiveSettings& Passive() { return *Policy().Passive; }
    ListenerSocket& Listener() { return mListener; }
    SessionRegistry& Registry() { return mRegistry; }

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

    // Connects (to the listener's address, or the one given), checks the
    // greeting and logs in as alice.
    bool LogIn(RawClient& client, const QString& host = QString())
    {
        if (!client.ConnectTo(Port(), host.isEmpty() ? mHost : host) || !client.ReadLine().startsWith("220 "))
            return false;
        return client.Command("USER alice").startsWith("331 ") && client.Command("PASS secret").startsWith("230 ");
    }

    // The log lines that followed the first one equal to `from`.
    QStringList LogSince(const QString& from) const
    {
        const qsizetype start = Log.indexOf(from);
        return start < 0 ? QStringList() : Log.mid(start);
    }

    // A real Argon2id hash at the library's lowest cost: the account check runs
    // as in the binary, in microseconds instead of tens of milliseconds.
    static QString CheapHash(const QString& password)
    {
        if (sodium_init() < 0)
            return {};
        const QByteArray secret = password.toUtf8();
        char hash[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(hash, secret.constData(), static_cast<unsigned long long>(secret.size()),
                                  crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13)
            != 0)
            return {};
        return QString::fromLatin1(hash);
    }

private:
    void EditAlice(const std::function<void(Account&)>& edit)
    {
        Account alice = mAccounts.Row(0);
        edit(alice);
        mAccounts.Remove(0);
        mAccounts.Append(alice);
    }

    QTemporaryDir mRoot;
    AccountTable mAccounts;
    LogonService mLogonService;
    SessionFactory mFactory;
    LogonHandler mAccountLogon;
    // Before the listener, which destroys the sessions it holds.
    SessionRegistry mRegistry;
    QString mHost;
    ListenerSocket mListener;
};
