/*
 * Asks the Linux host for interface addresses, random numbers, monotonic time, a scheduling role
 * and more open descriptors. The functions share no state and need no order of calls. The two that
 * change settings return nothing, so a request the system refuses goes unreported to the caller.
 */
#include "platform/Machine.h"

#include <QNetworkInterface>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

QList<NetworkInterface> NetworkInterfaces()
{
    QList<NetworkInterface> interfaces;
    for (const QNetworkInterface& system : QNetworkInterface::allInterfaces()) {
        NetworkInterface entry{system.name()};
        for (const QNetworkAddressEntry& address : system.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                entry.Address = address.ip().toString();
                break;
            }
        }
        interfaces.append(entry);
    }
    // A second pass, so that the IPv6 entries come after the one entry per interface and leave the
    // indexes of those unchanged.
    for (const QNetworkInterface& system : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& address : system.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() == QAbstractSocket::IPv6Protocol && !ip.isLinkLocal())
                interfaces.append(NetworkInterface{system.name(), ip.toString()});
        }
    }
    return interfaces;
}

qint64 RandomInRange(qint64 low, qint64 high)
{
    // bounded() leaves out its upper end, hence the 1 added; high must therefore be below the
    // largest qint64.
    return QRandomGenerator::global()->bounded(low, high + 1);
}

qint64 MicrosecondCounter()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetThreadRole(ThreadRole role, int bulkNiceLevels)
{
    // The kernel's struct sched_attr; glibc 2.36 has no wrapper for it.
    struct SchedulingAttributes {
        quint32 Size;
        quint32 Policy;
        quint64 Flags;
        qint32 Nice;
        quint32 Priority;
        quint64 Runtime;  // for this policy: the time slice, 0 for the default
        quint64 Deadline;
        quint64 Period;
    };
    constexpr quint64 kPromptSliceNanoseconds = 100 * 1000;
    constexpr int kLowestPriority = 19;
    // -1 is also a valid nice level, so only errno, cleared beforehand, tells a failure from a
    // result.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return;
    SchedulingAttributes attributes{};
    attributes.Size = sizeof attributes;
    attributes.Policy = SCHED_OTHER;
    // The call sets the nice level along with the slice, so Prompt passes the current one to keep
    // it. Bulk is capped: level 15 lowered by 10 gives 19, not 25.
    attributes.Nice = role == ThreadRole::Bulk ? qMin(nice + bulkNiceLevels, kLowestPriority) : nice;
    attributes.Runtime = role == ThreadRole::Prompt ? kPromptSliceNanoseconds : 0;
    // A kernel that refuses the call can still lower a Bulk thread through its nice level alone;
    // Prompt has no such substitute.
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0 && role == ThreadRole::Bulk)
        ::setpriority(PRIO_PROCESS, 0, attributes.Nice);
}

void RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
