#include "platform/Machine.h"

#include <QNetworkInterface>
#include <QRandomGenerator>

#include <chrono>

QList<NetworkInterface> NetworkInterfaces()
{
    QList<NetworkInterface> interfaces;
    for (const QNetworkInterface& system : QNetworkInterface::allInterfaces()) {
        NetworkInterface entry{system.name()};
        for (const QNetworkAddressEntry& address : system.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                entry.IPv4 = address.ip().toString();
                break;
            }
        }
        interfaces.append(entry);
    }
    return interfaces;
}

qint64 RandomInRange(qint64 low, qint64 high)
{
    return QRandomGenerator::global()->bounded(low, high + 1);
}

qint64 MicrosecondCounter()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
