#include "accounts/VerifiedLogons.h"

#include "ftp/Limits.h"

#include <sodium.h>

#include <chrono>
#include <stdexcept>

namespace {

qint64 NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

VerifiedLogons::VerifiedLogons()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    randombytes_buf(mKey.data(), mKey.size());
}

VerifiedLogons::Digest VerifiedLogons::ProofOf(const QString& storedHash, const QString& password) const
{
    const QByteArray hash = storedHash.toUtf8();
    const QByteArray secret = password.toUtf8();
    Digest proof;
    crypto_generichash_state state;
    crypto_generichash_init(&state, mKey.data(), mKey.size(), proof.size());
    // The hash never holds a NUL byte, so the pair is read back one way only.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(hash.constData()),
                              size_t(hash.size()) + 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(secret.constData()),
                              size_t(secret.size()));
    crypto_generichash_final(&state, proof.data(), proof.size());
    return proof;
}

void VerifiedLogons::Remember(const QString& storedHash, const QString& password)
{
    if (storedHash.isEmpty())
        return;
    if (!mEntries.contains(storedHash) && mEntries.size() >= FTP::Limits::kVerifiedLogonsKept)
        DropOldest();
    mEntries.insert(storedHash, {ProofOf(storedHash, password), NowMilliseconds(), mNextOrder++});
}

bool VerifiedLogons::Knows(const QString& storedHash, const QString& password) const
{
    const auto entry = mEntries.constFind(storedHash);
    if (entry == mEntries.cend() || NowMilliseconds() - entry->RememberedAt > FTP::Limits::kVerifiedLogonMilliseconds)
        return false;
    const Digest offered = ProofOf(storedHash, password);
    return sodium_memcmp(offered.data(), entry->Proof.data(), offered.size()) == 0;
}

// Runs only when the table is full: a pass over it is cheap beside the slow
// hash that a remembered logon saves.
void VerifiedLogons::DropOldest()
{
    auto oldest = mEntries.begin();
    for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
        if (entry->Order < oldest->Order)
            oldest = entry;
    }
    if (oldest != mEntries.end())
        mEntries.erase(oldest);
}
