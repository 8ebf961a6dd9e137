#pragma once

#include <QString>

namespace FTP {

// Whether path is the folder root or lies below it, comparing whole path
// components with letter case counting: /srv/ftpx and /srv/FTP are not in /srv/ftp.
bool IsWithinRoot(const QString& path, const QString& root);

} // namespace FTP
