#pragma once

#include <QString>

// Salted one-way password hashes in the standard Argon2id string form
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>"): one line, no TAB, with the
// salt and the cost inside it. All functions are safe to call from any thread.

// Hashes with a fresh random salt. Takes tens of milliseconds by design: call it
// off the event-loop thread where a client waits. Throws std::bad_alloc when the
// hash's working memory cannot be had.
QString HashPassword(const QString& password);

// True when the password, hashed with the salt and cost stored in the hash,
// gives that hash. Letter case counts. Anything that is not a hash gives false.
bool VerifyPassword(const QString& hash, const QString& password);

// True when the text has the form of a stored hash rather than a password in
// the clear.
bool IsPasswordHash(const QString& text);

// SECURITY: a hash of a random secret that no offered password matches. Checking a logon
// for an unknown user name against it costs the same as a wrong password, so the
// time of a refusal does not tell which user names exist.
const QString& DummyPasswordHash();

#include <atomic>
#include <mutex>

// A password read in the clear, hashed by whichever thread needs the hash
// first: the background hasher after start-up, the stop that cannot wait for
// it, or a logon check. Safe to use from any thread.
class PendingHash {
public:
    explicit PendingHash(QString clearText) : mClearText(std::move(clearText)) {}
    PendingHash(const PendingHash&) = delete;
    PendingHash& operator=(const PendingHash&) = delete;

    // Hashes now unless done already. A caller arriving while another thread
    // hashes makes a hash of its own rather than wait: that thread may be the
    // low-priority one, and a logon must not wait behind it. The first hash
    // made is the one every caller gets. Throws std::bad_alloc as HashPassword does.
    QString Hash();
    bool IsReady() const { return mReady.load(std::memory_order_acquire); }
    bool IsFor(const QString& clearText) const { return mClearText == clearText; }
    // Whether the hash is of this password, whatever its salt: slow, as
    // VerifyPassword is.
    bool Verifies(const QString& hash) const { return VerifyPassword(hash, mClearText); }
    // What the users file keeps: the hash once ready, until then the clear
    // text the file held.
    QString StoredForm() const;
    // SECURITY: for writing the file back as it was read, never for a log line.
    const QString& ClearText() const { return mClearText; }

private:
    std::mutex mPublishing;
    const QString mClearText;
    QString mHash;
    std::atomic<bool> mReady{false};
};
