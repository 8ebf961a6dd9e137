/*
 * Tells the operator where clients can connect and how the traffic is protected, shortening the
 * protection text to the room it gets. ShowListening and ShowStopped change the stored address,
 * the label and the copy button together, and the button reads the stored address at the moment of
 * the click. ShowListening displays the address as given, so a wildcard has to pass through
 * ClientAddressFor first.
 */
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
    mProtection = new ElidingLabel(this);
    mProtection->setObjectName(QStringLiteral("Protection"));
    addWidget(mState);
    addWidget(mCopy);
    addPermanentWidget(mProtection);
    // Both calls use the widgets made above, so they come last; they give the bar a definite first
    // state.
    ShowStopped();
    ShowProtection(Protection::PlainFtp, QString());
}

QString ClientAddressFor(const QString& listened, const QList<NetworkInterface>& interfaces)
{
    const QHostAddress address(listened);
    // Compared as parsed addresses, so another spelling of a wildcard matches too. Text that
    // parses as no address matches neither and is returned unchanged.
    const bool every = address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
    if (!every)
        return listened;
    for (const NetworkInterface& candidate : interfaces) {
        const QHostAddress ip(candidate.Address);
        // IPv6 candidates are passed over even for a listener on ::, and the order of the list
        // decides between several that fit.
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() &&
            ip != QHostAddress(QHostAddress::AnyIPv4))
            return candidate.Address;
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void ListenerStatusBar::ShowListening(const QString& address, quint16 port)
{
    // Without brackets the colons of an IPv6 address could not be told from the one before a port.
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
    const QString more = fingerprint.isEmpty() ? QString() : ServerTexts::TlsFingerprint.arg(fingerprint);
    switch (protection) {
    case Protection::PlainFtp: mProtection->SetFullText(WindowTexts::PlainFtpWarning, more); break;
    case Protection::TlsOffered: mProtection->SetFullText(WindowTexts::TlsOfferedWarning, more); break;
    case Protection::TlsRequired: mProtection->SetFullText(WindowTexts::TlsRequiredNote, more); break;
    }
}

void ElidingLabel::SetFullText(const QString& text, const QString& more)
{
    // The label's own text is only the shortened form; Elide starts from this copy each time, so a
    // wider label gets its words back.
    mFullText = text;
    setToolTip(more.isEmpty() ? text : text + u'\n' + more);
    Elide();
    // The size hints follow the full text, so the surrounding layout has to ask for them again.
    updateGeometry();
}

// Measured on the whole text, so that shortening it never changes the hints.
QSize ElidingLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(mFullText) + margins.left() + margins.right() + 2 * margin(),
                 QLabel::sizeHint().height());
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Room for the first words and the ellipsis.
    const QString start = mFullText.section(u' ', 0, 1) + QChar(0x2026);
    const QMargins margins = contentsMargins();
    // The smaller width wins because a one-word text plus an ellipsis would be wider than the text
    // itself, which needs no shortening.
    return QSize(qMin(fontMetrics().horizontalAdvance(start), fontMetrics().horizontalAdvance(mFullText))
                     + margins.left() + margins.right() + 2 * margin(),
                 QLabel::minimumSizeHint().height());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void ElidingLabel::Elide()
{
    // Takes off the same margins that sizeHint adds, so a label of the hinted width has room for
    // the whole text.
    const int room = contentsRect().width() - 2 * margin();
    setText(fontMetrics().elidedText(mFullText, Qt::ElideRight, qMax(room, 0)));
}
