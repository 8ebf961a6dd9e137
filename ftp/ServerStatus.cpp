#include "Server.h"

namespace FTP {

void Server::DoVerb_STAT(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
