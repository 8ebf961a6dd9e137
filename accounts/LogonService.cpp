#include "accounts/LogonService.h"

#include "platform/FileItem.h"
#include "accounts/PasswordHash.h"
#include "ftp/Arguments.h"

#include <QDir>
#include <QFutureWatcher>
#include <QObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// What the worker found among the copied rows.
struct AccountMatch {
    bool Found = false;
    Account Row;
    bool RootUsable = false;
    QString VerifiedHash; // the stored hash the password verified against
};

bool IsUsableRoot(const QString& rootPath)
{
    // SECURITY: a relative text such as the new-row prompt "Set Root" would otherwise name
    // a folder below whatever the current folder happens to be.
    return QDir::isAbsolutePath(rootPath) && FileItem::ForPath(rootPath).IsFolder();
}

// Runs on a worker thread: it sees only its own copies. firstKnown: the
// first row's password is known to verify, which spares its slow hash.
AccountMatch FindAccountUnguarded(const QList<Account>& candidates, const QString& password, bool firstKnown)
{
    if (candidates.isEmpty()) {
        // SECURITY: spend the same time as a wrong password, so a refusal does not reveal
        // whether the user name exists.
        VerifyPassword(DummyPasswordHash(), password);
        return {};
    }
    for (const Account& row : candidates) {
        // A password read in the clear whose hash is not ready yet: waits for
        // it, or makes it now.
        const QString hash = row.Pending ? row.Pending->Hash() : row.PasswordHash;
        if (hash.isEmpty()) {
            VerifyPassword(DummyPasswordHash(), password); // same cost as a real check
            continue;
        }
        // The root is checked here, off the event-loop thread: a query on a slow
        // or network mount may block.
        const bool known = firstKnown && &row == &candidates.first();
        if (known || VerifyPassword(hash, password))
            return {true, row, IsUsableRoot(row.RootPath), hash};
    }
    return {};
}

AccountMatch FindAccount(const QList<Account>& candidates, const QString& password, bool firstKnown)
{
    // An exception stored in the future would be rethrown on the event-loop
    // thread; a check that could not run (no memory for the hash) refuses.
    try {
        return FindAccountUnguarded(candidates, password, firstKnown);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QString LogonOutcome::LogLine() const
{
    if (Result == Verdict::RefusedBadRoot)
        return AccountTexts::LogonRefusedBadRoot(UserName, RootPath);
    return NoPasswordAccount.isEmpty() ? QString() : AccountTexts::LogonRefusedNoPassword(NoPasswordAccount);
}

LogonService::LogonService(const AccountTable& accounts)
    : mAccounts(accounts), mContext(std::make_unique<QObject>())
{
}

LogonService::~LogonService() = default;

void LogonService::UserLogonHandler(const QString& userName, const QString& password,
                                    std::function<void(LogonOutcome)> done, const QString& clientAddress,
                                    std::function<bool()> stillWanted)
{
    Q_ASSERT(QThread::currentThread() == mContext->thread());
    // No row holds a password to check: the anonymous rule takes any, and a
    // slow hash would only burn a worker (anonymous clients log on often).
    if (TakesAnonymously(userName)) {
        QMetaObject::invokeMethod(
            mContext.get(),
            [this, userName, done = std::move(done)] {
                if (done)
                    done(DecideWithoutAccount(userName));
            },
            Qt::QueuedConnection);
        return;
    }
    // SECURITY: every check costs a worker tens of milliseconds; a client
    // that connects, sends PASS and leaves must not queue up hours of them.
    if (!HasRoomFor(clientAddress)) {
        if (done)
            done(LogonOutcome::NotChecked());
        return;
    }
    mWaiting.push_back({clientAddress, userName, password, std::move(stillWanted), std::move(done)});
    ++mWaitingPerAddress[clientAddress];
    StartWaitingChecks();
}

bool LogonService::HasRoomFor(const QString& clientAddress)
{
    const auto full = [&] {
        return mWaiting.size() >= size_t(mWaitingBound)
            || mWaitingPerAddress.value(clientAddress) >= mWaitingPerAddressBound;
    };
    if (full())
        DropAbandoned();
    return !full();
}

void LogonService::DropAbandoned()
{
    for (auto check = mWaiting.begin(); check != mWaiting.end();) {
        if (check->StillWanted && !check->StillWanted()) {
            ForgetWaiting(check->ClientAddress);
            check = mWaiting.erase(check);
        } else {
            ++check;
        }
    }
}

void LogonService::ForgetWaiting(const QString& clientAddress)
{
    const auto count = mWaitingPerAddress.find(clientAddress);
    if (count != mWaitingPerAddress.end() && --count.value() <= 0)
        mWaitingPerAddress.erase(count);
}

void LogonService::StartWaitingChecks()
{
    while (mRunning < FTP::Limits::kConcurrentPasswordChecks && !mWaiting.empty()) {
        ForgetWaiting(mWaiting.front().ClientAddress);
        PendingCheck check = std::move(mWaiting.front());
        mWaiting.pop_front();
        if (!check.StillWanted || check.StillWanted())
            Run(std::move(check));
    }
}

void LogonService::Run(PendingCheck check)
{
    // The table may change while the check runs; the worker gets its own copies
    // of the rows that could match.
    QList<Account> candidates;
    for (const int row : mAccounts.RowsNamed(check.UserName))
        candidates.append(mAccounts.Row(row));

    // Rows are tried in order, so only the first row's logon may be taken
    // as known without its hash.
    const bool firstKnown = !candidates.isEmpty() && mVerified.Knows(candidates.first().ReadyHash(), check.Password);
    const bool noPassword = !candidates.isEmpty() && std::all_of(candidates.cbegin(), candidates.cend(), [](const Account& account) {
        return AccountTable::IsNamed(account) && account.ReadyHash().isEmpty() && !account.Pending;
    });
    const QString noPasswordAccount = noPassword ? candidates.first().UserName : QString();

    ++mRunning;
    // A child of the context: destroying the service destroys the watcher, which
    // detaches from the future, so a late verdict reaches nobody.
    auto* watcher = new QFutureWatcher<AccountMatch>(mContext.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, userName = check.UserName, password = check.Password, noPasswordAccount,
                      done = std::move(check.Done)] {
                         watcher->deleteLater();
                         --mRunning;
                         const AccountMatch match = watcher->result();
                         if (match.Found)
                             mVerified.Remember(match.VerifiedHash, password);
                         LogonOutcome outcome = !match.Found ? DecideWithoutAccount(userName)
                             : match.RootUsable ? LogonOutcome::AcceptedWith(match.Row, match.VerifiedHash)
                                                : LogonOutcome::RefusedForRoot(match.Row.UserName, match.Row.RootPath);
                         if (outcome.Result == LogonOutcome::Verdict::Refused)
                             outcome.NoPasswordAccount = noPasswordAccount;
                         if (done)
                             done(outcome);
                         StartWaitingChecks();
                     });
    watcher->setFuture(QtConcurrent::run(FindAccount, std::move(candidates), check.Password, firstKnown));
}

LogonOutcome LogonService::DecideWithoutAccount(const QString& userName) const
{
    // Read now rather than when the check started: the operator may have
    // switched anonymous logon off meanwhile.
    if (!mAnonymousAllowed || !FTP::IsAnonymousName(userName))
        return LogonOutcome::Refused();
    const QString root = mAnonRoot.value_or(QString());
    if (!IsUsableRoot(root))
        return LogonOutcome::RefusedForRoot(AccountTexts::AnonymousUserName, root);
    return LogonOutcome::AcceptedAnonymously(root, mAnonymousPermissions);
}

bool LogonService::TakesAnonymously(const QString& userName) const
{
    return mAnonymousAllowed && FTP::IsAnonymousName(userName) && mAccounts.RowsNamed(userName).isEmpty();
}

FTP::SessionGrant LogonOutcome::Grant() const
{
    return FTP::SessionGrant{FileItem::ForPath(RootPath), ByAnonymousRule ? AccountTexts::AnonymousUserName : UserName,
                             ByAnonymousRule, Allowed};
}
