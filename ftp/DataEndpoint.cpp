/*
 * Translates between the text of FTP data-connection commands and endpoints, in both directions.
 * The two argument parsers share one strict number reader, so a sign, a stray character or an
 * out-of-range value rejects the whole argument instead of being cut short. The formatters build
 * the text that names a passive port, and a separate choice decides which address a client is
 * told. Nothing here keeps state or opens a connection.
 */
#include "ftp/DataEndpoint.h"

#include "ftp/Replies.h"

#include <QStringBuilder>
#include <QStringList>

namespace FTP {

namespace {

// Up to maxDigits ASCII digits worth at most max ("010" is ten, never octal).
std::optional<int> ParseNumber(QStringView field, int maxDigits, int max)
{
    // The length is bounded before the loop, so the sum cannot overflow an int with the limits
    // used here: five digits give at most 99999.
    if (field.isEmpty() || field.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= max ? std::optional<int>(value) : std::nullopt;
}

} // namespace

int FamilyOf(const QHostAddress& address) { return IsIPv4(address) ? kFamilyIPv4 : kFamilyIPv6; }

std::optional<DataEndpoint> ParsePortArgument(const QString& argument)
{
    QString numbers = argument.trimmed();
    // Brackets go wherever they stand, paired or not; the field count and number checks decide the
    // rest.
    for (const QChar bracket : QStringLiteral("(){}[]<>"))
        numbers.remove(bracket);
    // Empty fields are kept, so "1,2,,4,5,6" still counts six and fails at the empty third number.
    const QStringList fields = numbers.split(u',');
    if (fields.size() != 6)
        return std::nullopt;
    int bytes[6] = {};
    for (int i = 0; i < 6; ++i) {
        const std::optional<int> byte = ParseNumber(QStringView(fields[i]).trimmed(), 3, 255);
        if (!byte)
            return std::nullopt;
        bytes[i] = *byte;
    }
    const quint32 address = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    return DataEndpoint{QHostAddress(address), quint16(bytes[4] << 8 | bytes[5])};
}

ExtendedPort ParseExtendedPortArgument(const QString& argument)
{
    // Starts as Malformed, so each early return below reports that unless a verdict was set first.
    ExtendedPort parsed;
    if (argument.size() < 4)
        return parsed;
    const QChar delimiter = argument.front();
    if (delimiter.unicode() < 33 || delimiter.unicode() > 126 || argument.back() != delimiter)
        return parsed;
    // A delimiter that also occurs inside a field, such as ':' around an IPv6 address, yields more
    // than five fields and is refused.
    const QStringList fields = argument.split(delimiter);
    // "|1|a|p|" splits into "", "1", "a", "p", "".
    if (fields.size() != 5)
        return parsed;
    const std::optional<int> family = ParseNumber(fields[1], 3, 255);
    if (!family)
        return parsed;
    // Stored before the family is judged, so the caller can read the number with an UnknownFamily
    // verdict too.
    parsed.Family = *family;
    if (*family != kFamilyIPv4 && *family != kFamilyIPv6) {
        parsed.Result = ExtendedPort::Verdict::UnknownFamily;
        return parsed;
    }
    const QHostAddress address(fields[2]);
    // An IPv4 address written back the same way, or it is not the address
    // it seems ("1.2.3", "010.0.0.1"); an IPv6 address in any of its
    // spellings but without a scope, which only the machine's own links have.
    const bool valid = *family == kFamilyIPv4
                           ? address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == fields[2]
                           : address.protocol() == QAbstractSocket::IPv6Protocol && !fields[2].contains(u'%');
    if (!valid)
        return parsed;
    // "70000" has five digits but exceeds the maximum; "0" parses, so it needs its own test.
    const std::optional<int> port = ParseNumber(fields[3], 5, 65535);
    if (!port || *port == 0)
        return parsed;
    parsed.Target = DataEndpoint{address, quint16(*port)};
    parsed.Result = ExtendedPort::Verdict::Valid;
    return parsed;
}

QString PassiveModeText(const DataEndpoint& endpoint)
{
    const quint32 a = PlainAddress(endpoint.Address).toIPv4Address();
    const quint32 fields[] = {a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, quint32(endpoint.Port >> 8),
                              quint32(endpoint.Port & 0xff)};
    QString text;
    text.reserve(sizeof "255,255,255,255,255,255");
    for (const quint32 field : fields) {
        if (!text.isEmpty())
            text += u',';
        text += DecimalText(field).View();
    }
    return text;
}

QHostAddress AnnouncedAddress(const PassiveSettings& settings, const QHostAddress& local, const QHostAddress& client,
                              bool relayed)
{
    // Without an IPv4 public address even a relayed client gets the local one.
    if (!IsIPv4(settings.PublicAddress) || (IsLocalNetworkAddress(client) && !relayed))
        return local;
    return PlainAddress(settings.PublicAddress);
}

QString ExtendedPassiveModeText(quint16 port) { return u"|||" % DecimalText(port).View() % u'|'; }

} // namespace FTP
