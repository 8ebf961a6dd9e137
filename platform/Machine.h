#pragma once

#include <QList>
#include <QString>

// One network interface of the machine with the text of its IPv4 address
// ("0.0.0.0" when it has none), or what a listener was told to listen on:
// an address of either family, "0.0.0.0" (every IPv4 address) or "::"
// (every address; see ListenAddress).
struct NetworkInterface {
    QString Name;
    QString Address = QStringLiteral("0.0.0.0");
    bool operator==(const NetworkInterface&) const = default;
};

// The machine's interfaces in the system's order, each with its first IPv4
// address; index 0 is the fallback. Then, once for each, their IPv6
// addresses other than link-local ones (those need a scope to be reached).
QList<NetworkInterface> NetworkInterfaces();

// A uniformly drawn integer from low to high, both included.
qint64 RandomInRange(qint64 low, qint64 high);

// Microseconds since the system started (a monotonic clock).
qint64 MicrosecondCounter();

// How the scheduler is to treat the calling thread.
enum class ThreadRole {
    // Short steps that others wait for: it runs as soon as it wakes, ahead
    // of busy threads, with a short time slice (Linux 6.12 and later;
    // elsewhere nothing changes). Its share of the processor stays the same.
    Prompt,
    // Bulk work that yields to everything else of the program: the default
    // time slice, and this many nice levels below the program's.
    Bulk,
};
void SetThreadRole(ThreadRole role, int bulkNiceLevels = 0);

// Raises the process's soft limit of open descriptors to its hard limit, so
// that each of thousands of sessions may hold its control and data sockets.
void RaiseOpenFilesLimit();
