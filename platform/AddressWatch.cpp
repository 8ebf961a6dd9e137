/*
 * Resolves a host name through QHostInfo, from Start and from each timer tick, and passes the
 * outcome to the Resolved callback; mLookup holds the pending lookup's id, or -1 when there is
 * none, and so decides whether LookUp skips and whether the destructor has something to abort.
 */
#include "platform/AddressWatch.h"

#include <QHostInfo>

AddressWatch::AddressWatch(QString hostName, int periodMilliseconds, QObject* parent)
    : QObject(parent), mHostName(std::move(hostName))
{
    mPeriod.setInterval(periodMilliseconds);
    connect(&mPeriod, &QTimer::timeout, this, [this] { LookUp(); });
}

AddressWatch::~AddressWatch()
{
    if (mLookup >= 0)
        QHostInfo::abortHostLookup(mLookup);
}

void AddressWatch::Start()
{
    LookUp();
    mPeriod.start();
}

void AddressWatch::LookUp()
{
    // One lookup at a time: a slow resolver must not pile them up.
    if (mLookup >= 0)
        return;
    mLookup = QHostInfo::lookupHost(mHostName, this, [this](const QHostInfo& answer) {
        // Cleared before Resolved runs, so a Start called from inside the callback is not skipped.
        mLookup = -1;
        QHostAddress found;
        for (const QHostAddress& address : answer.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                found = address;
                break;
            }
        }
        // A name with only IPv6 addresses resolves without an error but leaves found null, hence
        // its own text.
        const QString failure = answer.error() != QHostInfo::NoError ? answer.errorString()
                                : found.isNull()                     ? QStringLiteral("no IPv4 address")
                                                                     : QString();
        if (Resolved)
            Resolved(found, failure);
    });
}
