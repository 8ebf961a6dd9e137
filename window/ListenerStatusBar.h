#pragma once

#include "platform/Machine.h"

#include <QLabel>
#include <QStatusBar>

class QLabel;
class QToolButton;

// A one-line label that, given less room than its text needs, shows the
// text shortened with an ellipsis and the whole of it in its tooltip.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // `more`, when not empty, follows the text in the tooltip.
    void SetFullText(const QString& text, const QString& more = QString());
    QString FullText() const { return mFullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString mFullText;
};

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
    ElidingLabel* mProtection = nullptr;
    QString mAddress;
};
