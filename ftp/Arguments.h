#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace FTP {

// The offset of a REST argument: a whole number, optionally signed (a negative
// one means no offset); none for anything else, including numbers that do not
// fit 64 bits.
std::optional<qint64> ParseRestOffset(const QString& argument);

// The path of a LIST or NLST argument: leading words that begin with "-" are
// `ls` options that clients send (-a, -la, -l) and are dropped with the
// spaces after them; what follows them, if anything, is the path as sent,
// spaces at its ends and all.
QString WithoutListOptions(const QString& argument);

// The time of an MFMT argument: fourteen digits, YYYYMMDDHHMMSS, in UTC,
// optionally followed by "." and a fraction of a second; none for anything
// else, including dates that do not exist.
std::optional<QDateTime> ParseMachineTime(const QString& text);

// Whether a USER name asks for the anonymous logon: "anonymous", or "ftp" as
// older clients send it, in any letter case.
bool IsAnonymousName(const QString& user);

} // namespace FTP
