#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>

// Which password last verified against which stored hash, for a while: a
// client that opens several sessions at once (rclone, lftp's parallel
// transfers) pays for the slow hash on its first logon only. Wrong passwords
// always take the slow path, so guessing costs what it did.
//
// SECURITY: it keeps no password, only a digest keyed with a random key that
// lives in this process alone; a changed password has a new stored hash and
// finds nothing. Bounded in size and age.
//
// Used on one thread.
class VerifiedLogons {
public:
    VerifiedLogons();

    void Remember(const QString& storedHash, const QString& password);
    // True when this password verified against this stored hash lately.
    bool Knows(const QString& storedHash, const QString& password) const;

private:
    using Digest = std::array<unsigned char, 32>;
    struct Entry {
        Digest Proof;
        qint64 RememberedAt; // milliseconds on the monotonic clock
        quint64 Order;       // the oldest entry has the lowest
    };
    Digest ProofOf(const QString& storedHash, const QString& password) const;
    void DropOldest();

    std::array<unsigned char, 32> mKey;
    QHash<QString, Entry> mEntries; // by stored hash
    quint64 mNextOrder = 0;
};
