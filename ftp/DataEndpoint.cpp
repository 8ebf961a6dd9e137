#include "ftp/DataEndpoint.h"

#include <QHostAddress>
#include <QStringList>

namespace FTP {

namespace {

// One to three ASCII digits worth 0-255 ("010" is ten, never octal).
std::optional<quint8> ParseByte(QStringView field)
{
    if (field.isEmpty() || field.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255 ? std::optional<quint8>(quint8(value)) : std::nullopt;
}

} // namespace

std::optional<DataEndpoint> ParsePortArgument(const QString& argument)
{
    QString numbers = argument.trimmed();
    for (const QChar bracket : QStringLiteral("(){}[]<>"))
        numbers.remove(bracket);
    const QStringList fields = numbers.split(u',');
    if (fields.size() != 6)
        return std::nullopt;
    quint8 bytes[6] = {};
    for (int i = 0; i < 6; ++i) {
        const std::optional<quint8> byte = ParseByte(QStringView(fields[i]).trimmed());
        if (!byte)
            return std::nullopt;
        bytes[i] = *byte;
    }
    return DataEndpoint{quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3],
                        quint16(bytes[4] << 8 | bytes[5])};
}

QString PassiveModeText(const DataEndpoint& endpoint)
{
    const quint32 a = endpoint.IPv4;
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff)
        .arg(endpoint.Port >> 8)
        .arg(endpoint.Port & 0xff);
}

DataEndpoint EndpointOf(const QString& dottedAddress, quint16 port)
{
    bool isIPv4 = false;
    const quint32 address = QHostAddress(dottedAddress).toIPv4Address(&isIPv4);
    return DataEndpoint{isIPv4 ? address : 0, port};
}

QString DottedAddress(const DataEndpoint& endpoint) { return QHostAddress(endpoint.IPv4).toString(); }

} // namespace FTP
