#include "accounts/LogonService.h"

#include "platform/FileItem.h"
#include "accounts/PasswordHash.h"

#include <QDir>
#include <QFutureWatcher>
#include <QObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// What the worker found among the copied rows.
struct AccountMatch {
    bool Found = false;
    Account Row;
    bool RootUsable = false;
};

bool IsUsableRoot(const QString& rootPath)
{
    // SECURITY: a relative text such as the new-row prompt "Set Root" would otherwise name
    // a folder below whatever the current folder happens to be.
    return QDir::isAbsolutePath(rootPath) && FileItem::ForPath(rootPath).IsFolder();
}

// Runs on a worker thread: it sees only its own copies.
AccountMatch FindAccountUnguarded(const QList<Account>& candidates, const QString& password)
{
    if (candidates.isEmpty()) {
        // SECURITY: spend the same time as a wrong password, so a refusal does not reveal
        // whether the user name exists.
        VerifyPassword(DummyPasswordHash(), password);
        return {};
    }
    for (const Account& row : candidates) {
        if (row.PasswordHash.isEmpty()) {
            VerifyPassword(DummyPasswordHash(), password); // same cost as a real check
            continue;
        }
        // The root is checked here, off the event-loop thread: a query on a slow
        // or network mount may block.
        if (VerifyPassword(row.PasswordHash, password))
            return {true, row, IsUsableRoot(row.RootPath)};
    }
    return {};
}

AccountMatch FindAccount(const QList<Account>& candidates, const QString& password)
{
    // An exception stored in the future would be rethrown on the event-loop
    // thread; a check that could not run (no memory for the hash) refuses.
    try {
        return FindAccountUnguarded(candidates, password);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QString LogonOutcome::LogLine() const
{
    return Result == Verdict::RefusedBadRoot ? AccountTexts::LogonRefusedBadRoot(UserName, RootPath) : QString();
}

LogonService::LogonService(const AccountTable& accounts)
    : mAccounts(accounts), mContext(std::make_unique<QObject>())
{
}

LogonService::~LogonService() = default;

void LogonService::UserLogonHandler(const QString& userName, const QString& password,
                                    std::function<void(LogonOutcome)> done)
{
    Q_ASSERT(QThread::currentThread() == mContext->thread());

    // The table may change while the check runs; the worker gets its own copies
    // of the rows that could match.
    QList<Account> candidates;
    for (const Account& row : mAccounts.Rows()) {
        if (QString::compare(row.UserName, userName, Qt::CaseInsensitive) == 0)
            candidates.append(row);
    }

    // A child of the context: destroying the service destroys the watcher, which
    // detaches from the future, so a late verdict reaches nobody.
    auto* watcher = new QFutureWatcher<AccountMatch>(mContext.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, userName, done = std::move(done)] {
                         watcher->deleteLater();
                         const AccountMatch match = watcher->result();
                         const LogonOutcome outcome = !match.Found ? DecideWithoutAccount(userName)
                             : match.RootUsable ? LogonOutcome::AcceptedWith(match.Row.RootPath, match.Row.UserName)
                                                : LogonOutcome::RefusedForRoot(match.Row.UserName, match.Row.RootPath);
                         if (done)
                             done(outcome);
                     });
    watcher->setFuture(QtConcurrent::run(FindAccount, std::move(candidates), password));
}

LogonOutcome LogonService::DecideWithoutAccount(const QString& userName) const
{
    // Read now rather than when the check started: the operator may have
    // switched anonymous logon off meanwhile.
    if (!mAnonymousAllowed || QString::compare(userName, AccountTexts::AnonymousUserName, Qt::CaseInsensitive) != 0)
        return LogonOutcome::Refused();
    const QString root = mAnonRoot.value_or(QString());
    if (!IsUsableRoot(root))
        return LogonOutcome::RefusedForRoot(AccountTexts::AnonymousUserName, root);
    return LogonOutcome::AcceptedAnonymously(root);
}
