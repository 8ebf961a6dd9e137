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

// A LIST line as Unix `ls -l` writes it, the form clients parse after SYST
// names UNIX: type and mode bits ("drwxr-xr-x"), link count, "ftp" as owner
// and group, size, the modification time in UTC ("Mar 01 12:00" within the
// six months before now, "Mar 01  2024" otherwise, English month names),
// one space and the name; no CR LF.
QString LongListLine(const FileFacts& facts, const QString& name, const QDateTime& now);

// One line of a listing in the given mode, CR LF included; name is what the
// line shows (for MLST the path below the root); now places LIST dates.
// Empty for ListingMode::None.
QString ListingLine(ListingMode mode, const FileFacts& facts, const QString& name, const QDateTime& now);

// Listing text as sent: UTF-8 in UTF-8 mode, otherwise ASCII with "?" in
// place of every character that ASCII lacks.
QByteArray ListingBytes(const QString& text, bool utf8);

} // namespace FTP
