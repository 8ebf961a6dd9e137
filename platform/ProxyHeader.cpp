/*
 * Judges from the first bytes of a connection whether they are a whole PROXY header, the beginning
 * of one, or neither. Parse picks the binary or the text parser by signature; the parser settles
 * where the header ends before it reads the addresses. Nothing is kept between calls, so the
 * caller must pass the bytes from the connection's start each time. The views point into the
 * caller's bytes, and the result holds none of them.
 */
#include "platform/ProxyHeader.h"

#include <QList>

namespace ProxyHeader {

namespace {

constexpr QByteArrayView kTextSignature("PROXY ");
// Spelled out as an array with an explicit size, because the NUL in the middle would end a C
// string early.
constexpr char kBinarySignatureBytes[] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
constexpr QByteArrayView kBinarySignature(kBinarySignatureBytes, sizeof kBinarySignatureBytes);

Result Invalid() { return Result{Result::Status::Invalid, 0, std::nullopt}; }
Result NeedMore() { return Result{}; }
Result Complete(qsizetype length, std::optional<Endpoint> source)
{
    return Result{Result::Status::Complete, length, std::move(source)};
}

// Empty parts are kept: "1..2" gives "1", "" and "2". A doubled separator thus shows up as a wrong
// count or an empty part, which the callers refuse.
QList<QByteArrayView> Split(QByteArrayView text, char separator)
{
    QList<QByteArrayView> parts;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, from)) {
        parts.append(text.sliced(from, at - from));
        from = at + 1;
    }
    parts.append(text.sliced(from));
    return parts;
}

// Whether the bytes so far could still begin with the signature.
bool StartsLike(QByteArrayView bytes, QByteArrayView signature)
{
    // Only the shared length is compared, so "PRO" matches "PROXY " and so does any longer input
    // that begins with it.
    const qsizetype common = qMin(bytes.size(), signature.size());
    return bytes.first(common) == signature.first(common);
}

// A decimal number of at most `digits` digits and at most `most`, without
// sign, spaces or leading zeros.
std::optional<uint> PlainDecimal(QByteArrayView text, qsizetype digits, uint most)
{
    // The digit limit also keeps the sum below from overflowing: five digits reach 99999 at most.
    // "0" passes, "00" and "080" do not.
    if (text.isEmpty() || text.size() > digits || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    uint value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint(c - '0');
    }
    return value <= most ? std::optional<uint>(value) : std::nullopt;
}

std::optional<quint16> TextPort(QByteArrayView text)
{
    const std::optional<uint> value = PlainDecimal(text, 5, 65535);
    return value ? std::optional<quint16>(quint16(*value)) : std::nullopt;
}

// Dotted-quad IPv4 only: the looser forms a general parser takes ("1",
// "0x7f.1") are no balancer's.
std::optional<QHostAddress> TextIPv4(QByteArrayView text)
{
    const QList<QByteArrayView> parts = Split(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QByteArrayView part : parts) {
        const std::optional<uint> value = PlainDecimal(part, 3, 255);
        if (!value)
            return std::nullopt;
        address = (address << 8) | *value;
    }
    return QHostAddress(address);
}

std::optional<QHostAddress> TextIPv6(QByteArrayView text)
{
    // A scope belongs to the balancer's machine, not to the client.
    if (!text.contains(':') || text.contains('%'))
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(text)) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

// "PROXY TCP4 src dst sport dport" or "PROXY TCP6 ...", single spaces;
// "PROXY UNKNOWN" followed by anything.
Result ParseTextLine(QByteArrayView line, qsizetype length)
{
    // The line is at least as long as the signature: Parse has matched all of it, and it contains
    // no CR at which the line could have been cut.
    const QByteArrayView rest = line.sliced(kTextSignature.size());
    if (rest == "UNKNOWN" || rest.startsWith("UNKNOWN "))
        return Complete(length, std::nullopt);
    const QList<QByteArrayView> fields = Split(rest, ' ');
    // Protocol, two addresses and two ports. A doubled space makes a sixth, empty field and so
    // fails here.
    if (fields.size() != 5)
        return Invalid();
    const bool v4 = fields[0] == "TCP4";
    if (!v4 && fields[0] != "TCP6")
        return Invalid();
    const std::optional<QHostAddress> source = v4 ? TextIPv4(fields[1]) : TextIPv6(fields[1]);
    const std::optional<QHostAddress> destination = v4 ? TextIPv4(fields[2]) : TextIPv6(fields[2]);
    const std::optional<quint16> sourcePort = TextPort(fields[3]);
    // The destination is checked as strictly as the source, though only the source is returned.
    if (!source || !destination || !sourcePort || !TextPort(fields[4]))
        return Invalid();
    return Complete(length, Endpoint{PlainAddress(*source), *sourcePort});
}

Result ParseText(QByteArrayView bytes)
{
    const qsizetype end = bytes.indexOf('\r');
    const qsizetype newline = bytes.indexOf('\n');
    // A bare line feed is no end of line here: the header ends with CRLF.
    if (newline >= 0 && (end < 0 || newline < end))
        return Invalid();
    // Two bytes must remain for CRLF: 105 bytes without a CR can still become a line of 107, 106
    // cannot.
    if (end < 0)
        return bytes.size() <= kLongestTextLine - 2 ? NeedMore() : Invalid();
    if (end + 2 > kLongestTextLine)
        return Invalid();
    // The CR is the last byte so far; its line feed may still be on the way.
    if (end + 1 == bytes.size())
        return NeedMore();
    if (bytes[end + 1] != '\n')
        return Invalid();
    return ParseTextLine(bytes.first(end), end + 2);
}

quint16 BigEndian16(QByteArrayView bytes, qsizetype at)
{
    // Without the casts, a byte of 0x80 or more would be sign-extended where char is signed. The
    // bytes 0x01 0xBB give 443.
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

Result ParseBinary(QByteArrayView bytes, qsizetype longestBinary)
{
    // The length field sits in the last two of these 16 bytes, so nothing can be measured sooner.
    // Once past this point, the whole signature has been compared too.
    if (bytes.size() < kBinaryFixedPart)
        return NeedMore();
    const quint8 versionCommand = quint8(bytes[12]);
    const quint8 familyTransport = quint8(bytes[13]);
    // The field counts only what follows the fixed part: 12 there means a header of 28 bytes.
    const qsizetype length = kBinaryFixedPart + BigEndian16(bytes, 14);
    const int command = versionCommand & 0x0f;
    if ((versionCommand >> 4) != 2 || command > 1)
        return Invalid();
    // Comes before the wait for more bytes, so an overlong header is refused as soon as its length
    // is known rather than collected first.
    if (length > longestBinary)
        return Invalid();
    if (bytes.size() < length)
        return NeedMore();
    // LOCAL: the balancer's own connection, whatever its address block says.
    if (command == 0)
        return Complete(length, std::nullopt);
    const int family = familyTransport >> 4;
    const int transport = familyTransport & 0x0f;
    if (family == 0)
        return Complete(length, std::nullopt);
    // Only TCP is relayed to an FTP server; anything past the addresses is
    // TLVs, which say nothing the server needs.
    constexpr int kStream = 1;
    // The block holds source address, destination address, source port and destination port. That
    // is 12 bytes for IPv4 and 36 for IPv6, so the whole header has at least 28 or 52. Longer ones
    // pass, and their Length still covers the extra bytes.
    const qsizetype addressBytes = family == 1 ? 4 : family == 2 ? 16 : 0;
    if (addressBytes == 0 || transport != kStream || length < kBinaryFixedPart + 2 * addressBytes + 4)
        return Invalid();
    const QByteArrayView block = bytes.sliced(kBinaryFixedPart);
    QHostAddress source;
    if (family == 1) {
        source = QHostAddress(quint32((quint8(block[0]) << 24) | (quint8(block[1]) << 16) |
                                      (quint8(block[2]) << 8) | quint8(block[3])));
    } else {
        // This constructor reads 16 bytes, which the length check above has made sure of.
        source = QHostAddress(reinterpret_cast<const quint8*>(block.data()));
    }
    // The source port follows both addresses, at offset 8 for IPv4 and 32 for IPv6.
    return Complete(length, Endpoint{PlainAddress(source), BigEndian16(block, 2 * addressBytes)});
}

} // namespace

Result Parse(QByteArrayView bytes, qsizetype longestBinary)
{
    if (bytes.isEmpty())
        return NeedMore();
    // The signatures differ in their first byte, so one byte is enough to rule out one of the
    // forms.
    if (StartsLike(bytes, kBinarySignature))
        return ParseBinary(bytes, longestBinary);
    if (StartsLike(bytes, kTextSignature))
        return bytes.size() <= kTextSignature.size() ? NeedMore() : ParseText(bytes);
    return Invalid();
}

} // namespace ProxyHeader
