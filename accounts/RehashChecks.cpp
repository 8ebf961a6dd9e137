/*
 * Runs the slow password verifications on the given pool and hands the whole list back through
 * Checked on the thread that started them. The cancel flag is shared with the worker, so it stays
 * valid after this object is gone.
 */
#include "accounts/RehashChecks.h"

#include "accounts/PasswordHash.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// Does not wait: the worker finishes the check in hand, sees the flag before the next one and
// stops.
RehashChecks::~RehashChecks() { *mCancelled = true; }

void RehashChecks::Start(QList<Check> checks)
{
    if (checks.isEmpty())
        return;
    auto* watcher = new QFutureWatcher<QList<Check>>(&mContext);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        watcher->deleteLater();
        if (Checked)
            Checked(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&mPool, [checks = std::move(checks), cancelled = mCancelled]() mutable {
        for (Check& check : checks) {
            if (cancelled->load())
                break;
            try {
                check.SamePassword = check.ReadInTheClear->Verifies(check.StoredHash);
            } catch (const std::exception&) {
                // Out of memory: taken for a changed password, which only
                // ends sessions that may log on again.
            }
        }
        return checks;
    }));
}
