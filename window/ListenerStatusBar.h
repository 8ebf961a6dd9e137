#pragma once

#include <QStatusBar>

class QLabel;
class QToolButton;

// Below the window's content: where clients connect while the server listens
// (with a button that copies the address), that it does not listen otherwise,
// and that plain FTP carries passwords readable on the network.
class ListenerStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit ListenerStatusBar(QWidget* parent = nullptr);

    void ShowListening(const QString& address, quint16 port);
    void ShowStopped();
    // The address to give to others; empty while stopped.
    QString Address() const { return mAddress; }

private:
    QLabel* mState = nullptr;
    QToolButton* mCopy = nullptr;
    QLabel* mPlainFtpWarning = nullptr;
    QString mAddress;
};
