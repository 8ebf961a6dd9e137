#pragma once

#include "ftp/Limits.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// What the operator sets of the passive data connections and of how many
// sessions the listener takes: the daemon from its options, the window from
// its settings, checked by the same rules and applied the same way.
struct NetworkLimits {
    QString PassiveAddress; // empty: PASV names the local address
    quint16 PassivePortLow = FTP::Limits::kPassivePortLow;
    quint16 PassivePortHigh = FTP::Limits::kPassivePortHigh;
    int MaximumSessions = FTP::Limits::kMaximumSessions;
    int MaximumPerAddress = FTP::Limits::kDefaultSessionsPerAddress;
    // The load balancers whose connections begin with a PROXY header.
    QList<QHostAddress> Balancers;
    // How long a session may sit idle where the idle limit applies.
    int IdleSeconds = int(FTP::Limits::kIdleLimitMilliseconds / 1000);

    bool operator==(const NetworkLimits&) const = default;

    // An IPv4 address or a host name; empty stands for the local address.
    // SECURITY: the text goes into a lookup and into log lines; no control
    // character or other byte a host name cannot hold gets that far.
    static bool IsPassiveAddress(const QString& text);
    static bool IsPassivePortRange(uint lowest, uint highest);
    static bool IsSessionCount(int count);
    static bool IsPerAddressCount(int count);
    // IPv4 or IPv6 addresses separated by commas, each plain; none for text
    // that is not such a list.
    static std::optional<QList<QHostAddress>> BalancerList(const QString& text);
    static bool IsIdleSeconds(int seconds);
    bool IsValid() const;
};
