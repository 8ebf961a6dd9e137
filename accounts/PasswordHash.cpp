#include "accounts/PasswordHash.h"

#include <QByteArray>

#include <sodium.h>

#include <new>
#include <stdexcept>

namespace {

// Argon2id with 19 MiB and two passes: the baseline that current password
// storage guidance recommends, about 45 ms per check on a desktop core.
constexpr unsigned long long HashOpsLimit = 2;
constexpr size_t HashMemLimit = 19u * 1024u * 1024u;

void EnsureSodium()
{
    // A function-local static is initialised exactly once even when several
    // worker threads arrive together.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

QString HashPassword(const QString& password)
{
    EnsureSodium();
    const QByteArray secret = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, secret.constData(), static_cast<unsigned long long>(secret.size()),
                              HashOpsLimit, HashMemLimit, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::bad_alloc();
    return QString::fromLatin1(hash);
}

bool VerifyPassword(const QString& hash, const QString& password)
{
    EnsureSodium();
    const QByteArray stored = hash.toLatin1();
    // The library reads the stored form as a C string of bounded size.
    if (!IsPasswordHash(hash) || stored.size() >= qsizetype(crypto_pwhash_STRBYTES))
        return false;
    const QByteArray offered = password.toUtf8();
    return crypto_pwhash_str_verify(stored.constData(), offered.constData(),
                                    static_cast<unsigned long long>(offered.size()))
        == 0;
}

bool IsPasswordHash(const QString& text)
{
    return text.startsWith(QLatin1String("$argon2id$")) || text.startsWith(QLatin1String("$argon2i$"));
}

const QString& DummyPasswordHash()
{
    static const QString dummy = [] {
        EnsureSodium();
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        return HashPassword(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toBase64()));
    }();
    return dummy;
}

QString PendingHash::Hash()
{
    if (IsReady())
        return mHash;
    const QString made = HashPassword(mClearText);
    const std::lock_guard<std::mutex> lock(mPublishing);
    if (!IsReady()) {
        mHash = made;
        mReady.store(true, std::memory_order_release);
    }
    return mHash;
}

QString PendingHash::StoredForm() const { return IsReady() ? mHash : mClearText; }
