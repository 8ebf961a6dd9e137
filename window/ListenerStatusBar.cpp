#include "window/ListenerStatusBar.h"

#include "service/ServerCore.h"
#include "window/WindowTexts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QToolButton>

ListenerStatusBar::ListenerStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(false);
    mState = new QLabel(this);
    mState->setObjectName(QStringLiteral("ListenerState"));
    mState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mCopy = new QToolButton(this);
    mCopy->setObjectName(QStringLiteral("CopyAddress"));
    mCopy->setText(WindowTexts::CopyAddress);
    mCopy->setFocusPolicy(Qt::NoFocus);
    connect(mCopy, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(mAddress); });
    mProtection = new QLabel(this);
    mProtection->setObjectName(QStringLiteral("Protection"));
    addWidget(mState);
    addWidget(mCopy);
    addPermanentWidget(mProtection);
    ShowStopped();
    ShowProtection(Protection::PlainFtp, QString());
}

QString ClientAddressFor(const QString& listened, const QList<NetworkInterface>& interfaces)
{
    const QHostAddress address(listened);
    const bool every = address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
    if (!every)
        return listened;
    for (const NetworkInterface& candidate : interfaces) {
        const QHostAddress ip(candidate.Address);
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() &&
            ip != QHostAddress(QHostAddress::AnyIPv4))
            return candidate.Address;
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void ListenerStatusBar::ShowListening(const QString& address, quint16 port)
{
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    mAddress = WindowTexts::ConnectAddress.arg(host).arg(port);
    mState->setText(WindowTexts::ConnectAt.arg(mAddress));
    mCopy->setVisible(true);
}

void ListenerStatusBar::ShowStopped()
{
    mAddress.clear();
    mState->setText(WindowTexts::NotListening);
    mCopy->setVisible(false);
}

void ListenerStatusBar::ShowProtection(Protection protection, const QString& fingerprint)
{
    switch (protection) {
    case Protection::PlainFtp: mProtection->setText(WindowTexts::PlainFtpWarning); break;
    case Protection::TlsOffered: mProtection->setText(WindowTexts::TlsOfferedWarning); break;
    case Protection::TlsRequired: mProtection->setText(WindowTexts::TlsRequiredNote); break;
    }
    mProtection->setToolTip(fingerprint.isEmpty() ? QString() : ServerTexts::TlsFingerprint.arg(fingerprint));
}
