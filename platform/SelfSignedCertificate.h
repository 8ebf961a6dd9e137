#pragma once

#include <QString>

// Where a new certificate and its key were written.
struct CertificateFiles {
    QString Certificate;
    QString Key;
};

// Makes a new EC P-256 key and an X.509 v3 certificate for it, signed by
// itself with SHA-256, for a server named `hostName` ("localhost" when empty)
// and reached at `ipv4` (none when empty): the name is its subject's common name, both are its
// alternative names, so clients that check names accept it once they trust it.
// The pair is written as PEM files of new names in `folder` (made when
// missing): tls-certificate.pem and tls-key.pem, or the first free pair
// numbered -2, -3, ...; an existing file is never replaced. Failures throw
// IOError.
class SelfSignedCertificate {
public:
    // Ten years: a certificate that the operator checks by its fingerprint
    // gains nothing from expiring, and renewing one breaks every client that
    // has pinned it.
    static constexpr int kValidityDays = 3650;

    static CertificateFiles WriteNew(const QString& folder, const QString& hostName, const QString& ipv4);
};
