#pragma once

#include <QHostAddress>

// One end of a TCP connection: an address of either family and a port. An
// IPv4 client of a dual-stack socket shows up as ::ffff:a.b.c.d; it is kept
// as plain a.b.c.d, so that it is shown, compared and counted as the same
// client whichever socket it came through.
struct Endpoint {
    QHostAddress Address;
    quint16 Port = 0;
    bool operator==(const Endpoint&) const = default;
};

struct sockaddr;

// The ends of a connected socket's descriptor, plain; none when the system
// cannot say.
Endpoint PeerOfDescriptor(qintptr descriptor);
Endpoint LocalOfDescriptor(qintptr descriptor);
// The endpoint a socket address names, plain; none for other families.
Endpoint EndpointOfAddress(const sockaddr& address);

// The address with an IPv4-mapped IPv6 address turned into plain IPv4.
QHostAddress PlainAddress(const QHostAddress& address);

// Whether the address is plain IPv4 (false for IPv6, and for none).
bool IsIPv4(const QHostAddress& address);

// The address to bind for an address text: "::" is every address of both
// families (one dual-stack socket where the system allows), "0.0.0.0" every
// IPv4 address; any other address is itself. None for text that is no address.
QHostAddress ListenAddress(const QString& text);

// Whether the address belongs to a network that does not reach past its
// router: loopback, private IPv4 (RFC 1918), link-local and unique-local.
bool IsLocalNetworkAddress(const QHostAddress& address);
