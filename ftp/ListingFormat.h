#pragma once

#include "FileItem.h"

#include <QDateTime>
#include <QString>

// Pure formatting of file facts as the listings, STAT and MDTM write them.
namespace FTP {

// The facts of one item as a LIST line carries them after its leading "S":
// "r," when readable; "/," for a folder, otherwise "s" with the length and
// ","; "m" with the modification time in seconds since 1970 and ","; "UP"
// with the permission bits in decimal, at least three digits, and ","; then a
// TAB and the name. No line end.
QString ListFacts(const FileItem& item);

// Fourteen digits, year (four) then month, day, hour, minute and second (two
// each), taken from the date-time as it is, with no time-zone conversion.
QString FactTime(const QDateTime& time);

} // namespace FTP
