#pragma once

#include "ftp/Limits.h"
#include "platform/Endpoint.h"
#include "platform/ProxyHeaderReader.h"

#include <QString>
#include <optional>

namespace FTP {

// Where a data connection is listened for or connected to.
using DataEndpoint = Endpoint;

// The network protocol numbers of RFC 2428: 1 for IPv4, 2 for IPv6.
constexpr int kFamilyIPv4 = 1;
constexpr int kFamilyIPv6 = 2;
int FamilyOf(const QHostAddress& address);

// The endpoint a PORT argument names: six decimal numbers "h1,h2,h3,h4,p1,p2",
// each 0-255, optionally inside brackets; none for anything else.
std::optional<DataEndpoint> ParsePortArgument(const QString& argument);

// What an EPRT argument "<d><family><d><address><d><port><d>" names.
struct ExtendedPort {
    enum class Verdict { Malformed, UnknownFamily, Valid } Result = Verdict::Malformed;
    int Family = 0;
    DataEndpoint Target;
};
// The delimiter is one character from 33 to 126 that stands four times; the
// family is a number, the address one of that family (IPv4 dotted, four
// plain decimal numbers), the port 1-65535 in decimal.
ExtendedPort ParseExtendedPortArgument(const QString& argument);

// "h1,h2,h3,h4,p1,p2" of an IPv4 endpoint, as a 227 reply names it.
QString PassiveModeText(const DataEndpoint& endpoint);

// "|||port|", as a 229 reply names it.
QString ExtendedPassiveModeText(quint16 port);

// How passive data connections are offered.
struct PassiveSettings {
    // What PASV names to clients outside the local networks (behind NAT, the
    // router's public IPv4 address); none: the local address.
    QHostAddress PublicAddress;
    // The ports passive listeners choose from, both included.
    quint16 LowestPort = Limits::kPassivePortLow;
    quint16 HighestPort = Limits::kPassivePortHigh;
    // The load balancers whose passive connections name their client.
    BalancerTrust Balancers;
};

// The address PASV names to the client: the public address for a client
// from outside, the control connection's local address for any other (a
// client on the LAN reaches the server directly, and its router may not
// take it back in through the public address).
// A client relayed by a load balancer gets the public address whatever its
// own: the balancer's address is the one it must reach, never the local one.
QHostAddress AnnouncedAddress(const PassiveSettings& settings, const QHostAddress& local, const QHostAddress& client,
                              bool relayed = false);

} // namespace FTP
