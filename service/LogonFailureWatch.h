#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

// Counts failed logons per client address over a sliding minute and says
// when an address reaches the number worth a log line. Holds a bounded
// number of addresses.
class LogonFailureWatch {
public:
    LogonFailureWatch();

    // Records one failure; true when it makes the address's count within the
    // window reach the reported number (the count then starts again).
    bool Record(const QString& clientAddress);

private:
    void ForgetQuietAddresses(qint64 now);

    QElapsedTimer mClock;
    // Per address, the times (ms on mClock) of its recent failures, oldest first.
    QHash<QString, QList<qint64>> mFailures;
};
