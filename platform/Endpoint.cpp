/*
 * Reads a socket's address from the kernel and classifies or normalises host addresses. Both
 * descriptor lookups go through EndpointOf to EndpointOfAddress, which passes the address through
 * PlainAddress. The family and local-network tests normalise their own argument too, so a caller
 * may hand them a mapped address.
 */
#include "platform/Endpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

Endpoint EndpointOf(qintptr descriptor, NameCall call)
{
    // Large enough and aligned for either family; length goes in as the buffer's capacity.
    sockaddr_storage name {};
    socklen_t length = sizeof name;
    // A socket that is not connected has no peer, so getpeername fails here.
    if (call(int(descriptor), reinterpret_cast<sockaddr*>(&name), &length) != 0)
        return Endpoint{};
    return EndpointOfAddress(*reinterpret_cast<const sockaddr*>(&name));
}

} // namespace

Endpoint EndpointOfAddress(const sockaddr& address)
{
    quint16 port = 0;
    if (address.sa_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.sa_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    else
        return Endpoint{};
    return Endpoint{PlainAddress(QHostAddress(&address)), port};
}

Endpoint PeerOfDescriptor(qintptr descriptor) { return EndpointOf(descriptor, ::getpeername); }

Endpoint LocalOfDescriptor(qintptr descriptor) { return EndpointOf(descriptor, ::getsockname); }

QHostAddress PlainAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ipv4) : address;
}

bool IsIPv4(const QHostAddress& address)
{
    return PlainAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
}

QHostAddress ListenAddress(const QString& text)
{
    const QHostAddress address(text);
    if (address.isNull())
        return {};
    // QHostAddress("::") binds IPv6 only; Any is the dual-stack socket.
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        return QHostAddress(QHostAddress::Any);
    return address;
}

bool IsLocalNetworkAddress(const QHostAddress& address)
{
    static const QList<QPair<QHostAddress, int>> kLocalNetworks = {
        QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
    };
    const QHostAddress plain = PlainAddress(address);
    for (const auto& network : kLocalNetworks) {
        if (plain.isInSubnet(network))
            return true;
    }
    return false;
}
