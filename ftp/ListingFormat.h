#pragma once

#include "platform/FileFacts.h"

#include <QByteArray>
#include <QString>

// The text forms of listings, as pure functions over an entry's facts.
namespace FTP {

enum class ListingMode { None, LIST, NLST, MLSD, MLST };

// The mode named by a listing verb, letter case ignored; None for any other.
ListingMode ListingModeFor(const QString& verb);

// The facts of a LIST line after its leading "S": "r," when readable, "/,"
// for a folder or "s" and the length, "m" and the modification time in
// seconds since 1970, "UP" and the mode bits in decimal; then TAB and name.
QString ListFacts(const FileFacts& facts, const QString& name);

// Fourteen digits, yyyyMMddHHmmss, of a date-time as it is given.
QString MachineTime(const QDateTime& time);

// One line of a listing in the given mode, CR LF included; name is what the
// line shows (for MLST the path below the root); now places LIST dates.
// Empty for ListingMode::None. A LIST line is the form Unix `ls -l` writes,
// which clients parse after SYST names UNIX: mode bits, link count, "ftp" as
// owner and group, size, the modification time in UTC (the time of day
// within the six months before now, the year otherwise, English month names).
QString ListingLine(ListingMode mode, const FileFacts& facts, const QString& name, const QDateTime& now);

// Appends to bytes what ListingBytes(ListingLine(mode, facts, shown folder +
// facts.Name, now), utf8) gives, written from the name's bytes as the file
// system gave them (facts.RawName) without a detour through UTF-16;
// shownFolder is already in the form sent.
void AppendListingLine(QByteArray& bytes, ListingMode mode, const FileFacts& facts, QByteArrayView shownFolder,
                       bool utf8, const QDateTime& now);

// Listing text as sent: UTF-8 in UTF-8 mode, otherwise ASCII with "?" in
// place of every character that ASCII lacks.
QByteArray ListingBytes(const QString& text, bool utf8);

} // namespace FTP
