#pragma once

#include "platform/Endpoint.h"

#include <QByteArrayView>

#include <optional>

// The header a TCP load balancer puts before the bytes of a connection it
// relays, to name the client it relays for: the PROXY protocol, in its text
// form (version 1) and its binary form (version 2). Parsing is pure: the
// bytes received so far in, a verdict out.
namespace ProxyHeader {

// Version 1 is one line of at most this many bytes, CRLF included.
constexpr qsizetype kLongestTextLine = 107;
// Version 2's fixed part: signature, version and command, family, length.
constexpr qsizetype kBinaryFixedPart = 16;

struct Result {
    enum class Status { NeedMore, Invalid, Complete };
    Status What = Status::NeedMore;
    // The header's bytes, when Complete: what follows is the connection's own.
    qsizetype Length = 0;
    // The client the balancer relays for; none for the balancer's own
    // connection (v1 UNKNOWN, v2 LOCAL or an unspecified family), which is
    // served as coming from the balancer.
    std::optional<Endpoint> Source;
    bool operator==(const Result&) const = default;
};

// The verdict on the first bytes of a connection. NeedMore means that every
// byte given belongs to the header, which has not ended yet. A binary header
// longer than longestBinary (fixed part included) is Invalid.
Result Parse(QByteArrayView bytes, qsizetype longestBinary);

} // namespace ProxyHeader
