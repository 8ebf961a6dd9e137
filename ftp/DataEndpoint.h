#pragma once

#include <QString>
#include <optional>

namespace FTP {

// Where a data connection is listened for or connected to: an IPv4 address
// and a port, as numbers.
struct DataEndpoint {
    quint32 IPv4 = 0;
    quint16 Port = 0;
    bool operator==(const DataEndpoint&) const = default;
};

// The endpoint a PORT argument names: six decimal numbers "h1,h2,h3,h4,p1,p2",
// each 0-255, optionally inside brackets; none for anything else.
std::optional<DataEndpoint> ParsePortArgument(const QString& argument);

// "h1,h2,h3,h4,p1,p2" of an endpoint, as a 227 reply names it.
QString PassiveModeText(const DataEndpoint& endpoint);

// The endpoint of a dotted IPv4 address text and a port; address 0 when the
// text is not one.
DataEndpoint EndpointOf(const QString& dottedAddress, quint16 port);

// The dotted text of an endpoint's address.
QString DottedAddress(const DataEndpoint& endpoint);

} // namespace FTP
