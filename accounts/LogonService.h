#pragma once

#include "accounts/AccountTable.h"
#include "accounts/VerifiedLogons.h"
#include "ftp/Limits.h"
#include "ftp/SessionGrant.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// The verdict on one logon.
struct LogonOutcome {
    enum class Verdict {
        Accepted,
        Refused,
        RefusedBadRoot, // the credentials matched, but the account's root is unusable
        TooManyWaiting, // not checked: too many checks wait already
    };

    Verdict Result = Verdict::Refused;
    QString RootPath; // Accepted: the session's root. RefusedBadRoot: the unusable root text.
    QString UserName; // the account's user name as the table holds it (none for the anonymous rule)
    bool ByAnonymousRule = false; // Accepted: through the anonymous-logon setting, not an account
    QString PasswordHash; // Accepted through an account: the stored hash the password verified against
    FTP::Permissions Allowed; // Accepted: what the session may do
    // Refused because every account of the name has no password, which the
    // operator may not know: that account's name.
    QString NoPasswordAccount;

    static LogonOutcome AcceptedWith(const Account& account, const QString& passwordHash)
    {
        return {Verdict::Accepted, account.RootPath, account.UserName, false, passwordHash, account.Allowed, {}};
    }
    static LogonOutcome AcceptedAnonymously(const QString& rootPath, FTP::Permissions allowed)
    {
        return {Verdict::Accepted, rootPath, {}, true, {}, allowed, {}};
    }
    static LogonOutcome Refused() { return {}; }
    static LogonOutcome NotChecked() { return {Verdict::TooManyWaiting, {}, {}, false, {}, {}, {}}; }
    static LogonOutcome RefusedForRoot(const QString& userName, const QString& rootPath)
    {
        return {Verdict::RefusedBadRoot, rootPath, userName, false, {}, {}, {}};
    }

    bool IsAccepted() const { return Result == Verdict::Accepted; }
    // What an accepted logon gives its session.
    FTP::SessionGrant Grant() const;
    // The line the caller logs for this outcome; empty when there is nothing to
    // tell the operator (an ordinary refusal is logged by the session itself).
    QString LogLine() const;
};

// Decides logons against the account table and the anonymous-logon setting.
// Used on one thread, the event-loop thread it was created on.
class LogonService {
public:
    explicit LogonService(const AccountTable& accounts);
    ~LogonService();
    LogonService(const LogonService&) = delete;
    LogonService& operator=(const LogonService&) = delete;

    bool AnonymousAllowed() const { return mAnonymousAllowed; }
    void SetAnonymousAllowed(bool allowed) { mAnonymousAllowed = allowed; }
    // Set only by the operator; switching anonymous logon off keeps it.
    const std::optional<QString>& AnonRoot() const { return mAnonRoot; }
    void SetAnonRoot(const std::optional<QString>& rootPath) { mAnonRoot = rootPath; }
    // What anonymous sessions may do: read only unless the operator allows more.
    FTP::Permissions AnonymousPermissions() const { return mAnonymousPermissions; }
    void SetAnonymousPermissions(FTP::Permissions allowed) { mAnonymousPermissions = allowed; }
    // Whether the name logs on by the anonymous rule, no password checked:
    // anonymous logon is on and no account has the name.
    bool TakesAnonymously(const QString& userName) const;

    // Rows are tried in table order: the user name matches ignoring letter case,
    // the password must verify against the row's hash (letter case counts), and
    // the first row matching both decides. Only when no row matched may the user
    // "anonymous" or "ftp" (any letter case, any password) log on with AnonRoot, if
    // anonymous logon is allowed when the verdict arrives. A root that is not an
    // existing absolute folder refuses the logon.
    //
    // Returns at once: the passwords are checked on a worker thread and `done`
    // runs later on this service's thread. If the service is destroyed first,
    // `done` is never called.
    //
    // A password that verified against a row lately is known again without
    // the slow hash (see VerifiedLogons); the root is checked all the same.
    //
    // Checks run a few at a time, in order of arrival; the others wait. A
    // waiting check whose `stillWanted` answers false when its turn comes is
    // dropped without running (its `done` is never called). When as many
    // checks wait as the bounds allow, in all or for the client's address,
    // `done` gets TooManyWaiting at once.
    void UserLogonHandler(const QString& userName, const QString& password,
                          std::function<void(LogonOutcome)> done, const QString& clientAddress = {},
                          std::function<bool()> stillWanted = {});

    // How many checks may wait for one client address.
    void SetWaitingPerAddress(int count) { mWaitingPerAddressBound = count; }
    // How many checks may wait in all; above the number of sessions allowed.
    void SetWaitingInAll(int count) { mWaitingBound = count; }

private:
    struct PendingCheck {
        QString ClientAddress;
        QString UserName;
        QString Password;
        std::function<bool()> StillWanted;
        std::function<void(LogonOutcome)> Done;
    };
    bool HasRoomFor(const QString& clientAddress);
    void DropAbandoned();
    void ForgetWaiting(const QString& clientAddress);
    void StartWaitingChecks();
    void Run(PendingCheck check);
    LogonOutcome DecideWithoutAccount(const QString& userName) const;

    const AccountTable& mAccounts;
    bool mAnonymousAllowed = false;
    std::optional<QString> mAnonRoot;
    FTP::Permissions mAnonymousPermissions{FTP::Permissions::Read};
    std::deque<PendingCheck> mWaiting;
    QHash<QString, int> mWaitingPerAddress;
    int mRunning = 0;
    VerifiedLogons mVerified;
    int mWaitingPerAddressBound = FTP::Limits::kDefaultSessionsPerAddress;
    int mWaitingBound = FTP::Limits::kMaximumSessions + FTP::Limits::kWaitingPasswordChecksBeyondSessions;
    // Parent of the watchers of pending checks; deleting it drops their verdicts.
    std::unique_ptr<QObject> mContext;
};
