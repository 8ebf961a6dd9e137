#include "service/LogonFailureWatch.h"

#include "ftp/Limits.h"

using namespace FTP::Limits;

LogonFailureWatch::LogonFailureWatch() { mClock.start(); }

bool LogonFailureWatch::Record(const QString& clientAddress)
{
    const qint64 now = mClock.elapsed();
    if (!mFailures.contains(clientAddress) && mFailures.size() >= kLogonFailureAddressesWatched)
        ForgetQuietAddresses(now);
    QList<qint64>& times = mFailures[clientAddress];
    while (!times.isEmpty() && now - times.first() >= kLogonFailureWindowMilliseconds)
        times.removeFirst();
    times.append(now);
    if (times.size() < kLogonFailuresReported)
        return false;
    mFailures.remove(clientAddress);
    return true;
}

// Addresses whose last failure left the window count for nothing; when every
// watched address is still active, the oldest counts are given up wholesale.
void LogonFailureWatch::ForgetQuietAddresses(qint64 now)
{
    mFailures.removeIf([now](const auto& entry) {
        return entry.value().isEmpty() || now - entry.value().last() >= kLogonFailureWindowMilliseconds;
    });
    if (mFailures.size() >= kLogonFailureAddressesWatched)
        mFailures.clear();
}
