#pragma once

#include "window/OperatorDialogs.h"
#include "platform/SelfSignedCertificate.h"
#include "window/WindowSettings.h"

#include <QList>

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Where "Create a Self-Signed Certificate" writes, and whom it names.
struct NewCertificateFor {
    QString Folder; // the file choosers open there too
    QString HostName;
    QString IPv4; // empty when unknown
};

// File > TLS Settings: the certificate and key files, made here or chosen,
// the certificate's fingerprint (or why the pair cannot be used), and the
// TLS policy. OK hands the choice over through Chosen; it applies at the next
// Listen. While the server listens everything is shown and nothing changes.
class TlsDialog : public QDialog {
    Q_OBJECT
public:
    TlsDialog(const TlsChoice& choice, bool listening, NewCertificateFor newCertificate, OpenFileChooser chooseFile,
              QWidget* parent);

    // As the controls say now.
    TlsChoice Choice() const;
    // The fingerprint line: the text the log gives on Listen, or the reason
    // the files cannot be used.
    QString Verdict() const;

    void CreateSelfSigned();

signals:
    void Chosen(const TlsChoice& choice);

private:
    void ChooseInto(QLineEdit* field, const QString& title);
    void ShowVerdict();
    void RemoveMade();

    NewCertificateFor mNewCertificate;
    OpenFileChooser mChooseFile;
    QLineEdit* mCertificate = nullptr;
    QLineEdit* mKey = nullptr;
    QPushButton* mCreate = nullptr;
    QLabel* mVerdict = nullptr;
    // Beside the SHA-256 line: the SHA-1 fingerprint, and a warning when the
    // certificate does not name the address chosen.
    QLabel* mSha1 = nullptr;
    QLabel* mAddressWarning = nullptr;
    // The pairs Create made while the dialog was open; Cancel removes them.
    QList<CertificateFiles> mMade;
    QCheckBox* mRequired = nullptr;
    QCheckBox* mAnonymousExempt = nullptr;
    QCheckBox* mRequireReuse = nullptr;
};
