#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

// Follows the IPv4 address of a host name (a dynamic public address): looks
// it up at Start and again every period, never waiting for the answer on the
// event loop, and reports each answer.
class AddressWatch : public QObject {
public:
    AddressWatch(QString hostName, int periodMilliseconds, QObject* parent = nullptr);
    ~AddressWatch() override;

    void Start();

    // The host name's first IPv4 address, or none with the system's reason.
    std::function<void(const QHostAddress& address, const QString& failure)> Resolved;

private:
    void LookUp();

    QString mHostName;
    QTimer mPeriod;
    int mLookup = -1;
};
