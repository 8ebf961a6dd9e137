/*
 * Converts a permission set between bits and text, with both directions reading the same pair of
 * parallel tables.
 */
#include "ftp/SessionGrant.h"

namespace FTP {

namespace {

// Entries pair with kBits by index, and their order is the order in which Letters writes them.
constexpr char kLetters[] = {'r', 'w', 'd'};
constexpr unsigned kBits[] = {Permissions::Read, Permissions::Write, Permissions::Delete};
constexpr QChar kNone = u'-';

} // namespace

std::optional<Permissions> Permissions::FromLetters(const QString& letters)
{
    if (letters == kNone)
        return Permissions();
    if (letters.isEmpty())
        return std::nullopt;
    unsigned bits = None;
    for (const QChar letter : letters) {
        unsigned bit = None;
        for (size_t at = 0; at < std::size(kLetters); ++at) {
            if (letter == QLatin1Char(kLetters[at]))
                bit = kBits[at];
        }
        // Still None means an unknown letter, including the dash in "r-"; an overlap means a
        // repeat, as in "rr".
        if (bit == None || (bits & bit))
            return std::nullopt;
        bits |= bit;
    }
    return Permissions(bits);
}

QString Permissions::Letters() const
{
    QString letters;
    for (size_t at = 0; at < std::size(kLetters); ++at) {
        if (mBits & kBits[at])
            letters += QLatin1Char(kLetters[at]);
    }
    return letters.isEmpty() ? QString(kNone) : letters;
}

} // namespace FTP
