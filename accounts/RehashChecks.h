#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class PendingHash;
class QThreadPool;

// Tells a password hashed anew from a changed one. Servers that share a users
// file holding a password in the clear each hash it with a salt of their own,
// and the first to save writes its hash there: to the others that hash is
// the password they read, in another form, and their sessions keep their
// logon. Each check costs a password hash, so they run on the worker given
// (the account table's low-priority one), and the verdicts come back on the
// event-loop thread.
class RehashChecks {
public:
    struct Check {
        // SECURITY: holds the clear text the file held; the caller drops it
        // when the verdict arrives.
        std::shared_ptr<PendingHash> ReadInTheClear;
        QString StoredHash; // what the file holds in its place now
        bool SamePassword = false; // the verdict
    };

    // The pool outlives this object; a check it still runs then is dropped.
    explicit RehashChecks(QThreadPool& pool) : mPool(pool) {}
    ~RehashChecks();
    RehashChecks(const RehashChecks&) = delete;
    RehashChecks& operator=(const RehashChecks&) = delete;

    // Raised on the thread that started the checks, once per Start.
    std::function<void(const QList<Check>&)> Checked;

    void Start(QList<Check> checks);

private:
    QThreadPool& mPool;
    std::shared_ptr<std::atomic<bool>> mCancelled = std::make_shared<std::atomic<bool>>(false);
    // Parent of the watchers; destroying it drops their verdicts.
    QObject mContext;
};
