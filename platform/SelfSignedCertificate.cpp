/*
 * Makes a P-256 key and a certificate signed with that same key, and stores them as a pair of PEM
 * files. WriteNew prepares both texts in memory before it touches the folder, so a failure in
 * OpenSSL leaves no files behind. Failures travel as IOError, raised through Check for the OpenSSL
 * steps, and the owning pointer types free what they hold on the way out.
 */
#include "platform/SelfSignedCertificate.h"

#include "platform/IOError.h"
#include "platform/TlsContext.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// The free function is part of the type, so each alias below is bound to the right one and needs
// no deleter passed at construction.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, Freer<BIO_free>>;

// A serial number is positive and 20 bytes at most; 16 random bytes make two
// certificates of this server with the same serial unheard of.
constexpr int kSerialBytes = 16;
// How many numbered pairs are tried before giving up on a folder.
constexpr int kMostNumberedPairs = 100;
// X.509's upper bound for a common name.
constexpr int kMostCommonNameCharacters = 64;

[[noreturn]] void Fail(const QString& what)
{
    throw IOError(QStringLiteral("%1: %2").arg(what, TakeTlsErrorText()));
}

void Check(bool succeeded, const char* what)
{
    if (!succeeded)
        Fail(QString::fromLatin1(what));
}

void SetRandomSerial(X509* certificate)
{
    unsigned char bytes[kSerialBytes];
    Check(RAND_bytes(bytes, sizeof bytes) == 1, "random serial");
    bytes[0] &= 0x7f; // positive
    // The bytes are read with the highest first, so with the top bit of bytes[0] cleared the
    // number stays below 2^127 and is encoded in 16 bytes at most.
    const Number serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // The certificate's own serial field is filled in place; the pointer to it is not ours to
    // free.
    Check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)), "serial");
}

void AddName(GENERAL_NAMES* names, int type, ASN1_STRING* value)
{
    GENERAL_NAME* name = GENERAL_NAME_new();
    // Checking value here lets callers pass a conversion's result straight in: text that is no IP
    // address arrives as null and throws.
    Check(name && value, "alternative name");
    // "set0" hands value over to name, and the list frees its names along with itself, so neither
    // is freed here.
    GENERAL_NAME_set0_value(name, type, value);
    sk_GENERAL_NAME_push(names, name);
}

// Built as values rather than through OpenSSL's configuration syntax, so that
// no host name can add names of its own with a comma.
void AddAlternativeNames(X509* certificate, const QString& hostName, const QString& ipv4)
{
    const Names names(sk_GENERAL_NAME_new_null());
    Check(bool(names), "alternative names");
    // A name outside ASCII goes in its DNS form (xn--...).
    const QByteArray dnsName = QUrl::toAce(hostName);
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    Check(dns && ASN1_STRING_set(dns, dnsName.constData(), int(dnsName.size())) == 1, "host name");
    AddName(names.get(), GEN_DNS, dns);
    if (!ipv4.isEmpty())
        AddName(names.get(), GEN_IPADD, a2i_IPADDRESS(ipv4.toLatin1().constData()));
    // The names are encoded into the certificate, so the list remains ours and is freed on return.
    // The 0 marks the extension as not critical.
    Check(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "alternative names");
}

void AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    // The certificate stands as both issuer and subject. The "hash" value is computed from the
    // subject's public key, so the key must have been set before this is called.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext adds a copy at the end (-1), so the extension made here is still freed on
    // return.
    Check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "certificate extension");
}

// The order matters: the public key goes in before the extensions, one of which is derived from
// it, and the signature comes last because it covers everything set before.
Certificate SignedCertificate(EVP_PKEY* key, const QString& hostName, const QString& ipv4)
{
    Certificate certificate(X509_new());
    Check(bool(certificate), "certificate");
    X509* native = certificate.get();
    Check(X509_set_version(native, X509_VERSION_3) == 1, "version");
    SetRandomSerial(native);
    // Valid from the present moment; the null time in the second call means that the days are
    // counted from now as well.
    Check(X509_gmtime_adj(X509_getm_notBefore(native), 0) &&
              X509_time_adj_ex(X509_getm_notAfter(native), SelfSignedCertificate::kValidityDays, 0, nullptr),
          "validity");
    // This points into the certificate, so adding an entry changes the certificate itself and
    // there is nothing to free.
    X509_NAME* subject = X509_get_subject_name(native);
    // Cut before the conversion, because the bound counts characters, not UTF-8 bytes. A longer
    // host name is shortened only here; the alternative name is made from the full one.
    const QByteArray commonName = hostName.left(kMostCommonNameCharacters).toUtf8();
    Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.constData()),
                                     int(commonName.size()), -1, 0) == 1,
          "common name");
    // An issuer equal to the subject is what marks the certificate as self-signed.
    Check(X509_set_issuer_name(native, subject) == 1 && X509_set_pubkey(native, key) == 1, "issuer");
    AddExtension(native, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(native, NID_ext_key_usage, "serverAuth");
    AddExtension(native, NID_subject_key_identifier, "hash");
    AddAlternativeNames(native, hostName, ipv4);
    // X509_sign returns the signature's size, and 0 on failure, hence the comparison with 0 rather
    // than 1.
    Check(X509_sign(native, key, EVP_sha256()) > 0, "signature");
    return certificate;
}

// Runs a PEM writer, which must return 1 on success, against a memory buffer and returns the text.
template <typename Writer>
QByteArray Pem(Writer write)
{
    const Memory memory(BIO_new(BIO_s_mem()));
    Check(memory && write(memory.get()) == 1, "PEM");
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &bytes);
    // The bytes belong to the BIO, so they are copied before it is freed on return.
    return QByteArray(bytes, qsizetype(length));
}

// SECURITY: the file is made with its final mode, so that a private key is
// never readable by others, not even for a moment; NewOnly never opens an
// existing file, nor follows a link planted at the name.
void WriteNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode))
        throw IOError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // QFile buffers its writes, so a full disk may only show at the flush; without it the failure
    // would go unnoticed when the file closes.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The message is put together before remove(), which can change the file's error text.
        const QString failure = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.remove();
        throw IOError(failure);
    }
}

// The first pair has no number; the next is tls-certificate-2.pem with tls-key-2.pem. Both names
// must be free, so that the two files of a pair carry the same number. Nothing is reserved: if a
// name is taken in the meantime, WriteNewFile throws.
CertificateFiles FreeNames(const QDir& folder)
{
    for (int number = 1; number <= kMostNumberedPairs; ++number) {
        const QString suffix = number == 1 ? QString() : QStringLiteral("-%1").arg(number);
        const CertificateFiles files{folder.filePath(QStringLiteral("tls-certificate%1.pem").arg(suffix)),
                                     folder.filePath(QStringLiteral("tls-key%1.pem").arg(suffix))};
        if (!QFile::exists(files.Certificate) && !QFile::exists(files.Key))
            return files;
    }
    throw IOError(QStringLiteral("%1: no free name for a new certificate").arg(folder.path()));
}

} // namespace

CertificateFiles SelfSignedCertificate::WriteNew(const QString& folder, const QString& hostName, const QString& ipv4)
{
    // Errors left in the thread's OpenSSL queue by earlier work would otherwise turn up in the
    // message of a failure here.
    ERR_clear_error();
    const Key key(EVP_EC_gen("P-256"));
    Check(bool(key), "EC key");
    const Certificate certificate =
        SignedCertificate(key.get(), hostName.isEmpty() ? QStringLiteral("localhost") : hostName, ipv4);
    // No cipher or passphrase is given, so the key is stored unencrypted and its file mode is what
    // keeps others from reading it.
    const QByteArray keyPem =
        Pem([&](BIO* out) { return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    const QByteArray certificatePem = Pem([&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });

    if (!QDir().mkpath(folder))
        throw IOError(QStringLiteral("%1: the folder cannot be made").arg(folder));
    const CertificateFiles files = FreeNames(QDir(folder));
    WriteNewFile(files.Key, keyPem, QFile::ReadOwner | QFile::WriteOwner);
    // The key is already on disk, so if the certificate cannot be written the key is removed again
    // and no half pair stays behind. The original error is passed on.
    try {
        WriteNewFile(files.Certificate, certificatePem,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    } catch (const IOError&) {
        QFile::remove(files.Key);
        throw;
    }
    return files;
}
