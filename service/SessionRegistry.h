#pragma once

#include "ftp/Limits.h"
#include "ftp/SessionGrant.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace FTP {
class Server;
}

// Whom a session logged on as: an account of the table (by its user name as
// the table holds it, with the password hash and root it logged on with), or
// the anonymous-logon setting.
struct SessionLogon {
    QString AccountName;
    bool ByAnonymousRule = false;
    QString PasswordHash;
    QString RootPath;
    FTP::Permissions Allowed;
};

// One connected session as the operator sees it.
struct SessionSummary {
    quint64 Number = 0;
    QString Address;
    quint16 Port = 0;
    QString User; // empty until logged on
    QDateTime ConnectedSince;
    QString LastCommand;
    std::optional<qint64> TransferBytes; // the transfer in progress, if any
    QString Permissions;                 // the grant's letters (r, w, d) once logged on
    QString TransferPath;                // the file of the transfer in progress, from the root
    std::optional<qint64> TransferSize;  // what a download has to move in all
};

// The connected sessions, the one account of them: each numbered from 1 in
// the order the clients connected, counted per client address for
// admission, ended one, some or all at once, and summed up for the operator.
// A session leaves when it closes or is destroyed, so the registry holds no
// more entries than the listener holds connections.
class SessionRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Connected sessions allowed from one client address; the next is
    // answered 421 "Too many connections from your address." and closed.
    int MaximumPerAddress = FTP::Limits::kDefaultSessionsPerAddress;

    // A session that has just taken its client: numbered, and admitted or
    // refused by its address when it greets the client.
    quint64 Add(FTP::Server& session);
    // 0 for a session that never connected through the listener.
    quint64 NumberOf(const FTP::Server& session) const { return mNumbers.value(&session, 0); }
    void RecordLogon(FTP::Server& session, const SessionLogon& logon);
    // None until the session has logged on.
    std::optional<SessionLogon> LogonOf(const FTP::Server& session) const;

    int Count() const { return int(mEntries.size()); }
    QList<SessionSummary> Summaries() const;

    // Ends one session, or every session whose logon the predicate picks,
    // with a 421 reply giving the reason. Returns the numbers of those ended.
    bool End(quint64 number, const QString& reason);
    QList<quint64> EndWhere(const std::function<bool(const SessionLogon&)>& picks, const QString& reason);
    // Every session gets 421 "Service closing control connection." and is
    // closed; a partial upload keeps its name.
    void EndAll();

private:
    struct Entry {
        QPointer<FTP::Server> Session;
        QDateTime ConnectedSince;
        std::optional<SessionLogon> Logon;
        // The client's address once admitted; counted in mPerAddress then.
        std::optional<QHostAddress> Admitted;
    };
    bool Admit(FTP::Server& session);
    void Remove(const FTP::Server* session);

    std::map<quint64, Entry> mEntries;
    QHash<const FTP::Server*, quint64> mNumbers;
    QHash<QHostAddress, int> mPerAddress;
    quint64 mLastNumber = 0;
};
