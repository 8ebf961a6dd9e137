#pragma once

#include <QList>
#include <QString>

// One network interface of the machine with its IPv4 address
// ("0.0.0.0" when it has none).
struct NetworkInterface {
    QString Name;
    QString IPv4 = QStringLiteral("0.0.0.0");
    bool operator==(const NetworkInterface&) const = default;
};

// The machine's interfaces in the system's order; index 0 is the fallback.
QList<NetworkInterface> NetworkInterfaces();

// A uniformly drawn integer from low to high, both included.
qint64 RandomInRange(qint64 low, qint64 high);

// Microseconds since the system started (a monotonic clock).
qint64 MicrosecondCounter();
