#pragma once

#include <QString>
#include <optional>

namespace FTP {

// A path name with every %XX escape decoded (as UTF-8 bytes); none when an
// escape is malformed, in which case the name is used as received.
std::optional<QString> PercentDecoded(const QString& name);

// Whether path is the folder root or lies below it, comparing whole path
// components with letter case counting: /srv/ftpx and /srv/FTP are not in /srv/ftp.
bool IsWithinRoot(const QString& path, const QString& root);

} // namespace FTP
