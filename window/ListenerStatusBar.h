#pragma once

#include "platform/Machine.h"

#include <QStatusBar>

class QLabel;
class QToolButton;

// The address clients use to reach a listener on the listened address: that
// one, or for every address (0.0.0.0 or ::) the machine's main LAN address,
// its first IPv4 address other than loopback (loopback when it has none).
QString ClientAddressFor(const QString& listened, const QList<NetworkInterface>& interfaces);

// Below the window's content: where clients connect while the server listens
// (with a button that copies the address), that it does not listen otherwise,
// and how the network sees passwords and files: readable with plain FTP,
// encrypted with TLS required.
class ListenerStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit ListenerStatusBar(QWidget* parent = nullptr);

    // An IPv6 address is shown in brackets, as URLs write it.
    void ShowListening(const QString& address, quint16 port);
    void ShowStopped();
    enum class Protection { PlainFtp, TlsOffered, TlsRequired };
    // `fingerprint`, the certificate's, when it is known.
    void ShowProtection(Protection protection, const QString& fingerprint);
    // The address to give to others; empty while stopped.
    QString Address() const { return mAddress; }

private:
    QLabel* mState = nullptr;
    QToolButton* mCopy = nullptr;
    QLabel* mProtection = nullptr;
    QString mAddress;
};
