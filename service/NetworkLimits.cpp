#include "service/NetworkLimits.h"

#include "platform/Endpoint.h"

#include <QHostAddress>

#include <algorithm>

namespace {
// The longest name DNS can carry.
constexpr qsizetype kMaximumHostName = 253;

bool IsHostNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'.';
}
} // namespace

bool NetworkLimits::IsPassiveAddress(const QString& text)
{
    if (text.isEmpty())
        return true;
    const QHostAddress address(text);
    // Four numbers only: "40" would be read as 0.0.0.40.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text)
        return true;
    if (!address.isNull())
        return false;
    // A name of digits and dots only is no name: the resolver, too, reads it
    // as an address.
    const bool hasLetter = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    return text.size() <= kMaximumHostName && hasLetter && std::all_of(text.begin(), text.end(), IsHostNameCharacter);
}

bool NetworkLimits::IsPassivePortRange(uint lowest, uint highest)
{
    return lowest >= FTP::Limits::kPassivePortLow && highest <= 65535 && lowest <= highest;
}

bool NetworkLimits::IsSessionCount(int count)
{
    return count >= 1 && count <= FTP::Limits::kMostSessions;
}

bool NetworkLimits::IsPerAddressCount(int count)
{
    return count >= 1;
}

std::optional<QList<QHostAddress>> NetworkLimits::BalancerList(const QString& text)
{
    const QStringList items = text.split(u',');
    if (items.size() > FTP::Limits::kMostBalancers)
        return std::nullopt;
    QList<QHostAddress> addresses;
    for (const QString& item : items) {
        const QHostAddress address(item.trimmed());
        // SECURITY: a balancer's address names one machine: a network or
        // "any" would let every peer name its own client.
        const bool machine = address.protocol() == QAbstractSocket::IPv4Protocol ||
                             (address.protocol() == QAbstractSocket::IPv6Protocol && address.scopeId().isEmpty());
        if (!machine || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
            return std::nullopt;
        // Four numbers only, as for the passive address.
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != item.trimmed())
            return std::nullopt;
        addresses.append(PlainAddress(address));
    }
    return addresses;
}

bool NetworkLimits::IsIdleSeconds(int seconds)
{
    return seconds >= FTP::Limits::kShortestIdleSeconds && seconds <= FTP::Limits::kLongestIdleSeconds;
}

bool NetworkLimits::IsValid() const
{
    return IsPassiveAddress(PassiveAddress) && IsPassivePortRange(PassivePortLow, PassivePortHigh) &&
           IsSessionCount(MaximumSessions) && IsPerAddressCount(MaximumPerAddress) &&
           IsIdleSeconds(IdleSeconds) && Balancers.size() <= FTP::Limits::kMostBalancers;
}
