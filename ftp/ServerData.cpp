#include "Server.h"

namespace FTP {

void Server::DoVerb_PASV(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_PORT(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
