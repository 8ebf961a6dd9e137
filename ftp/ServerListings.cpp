#include "Server.h"

namespace FTP {

void Server::DoVerb_LIST(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_MLST(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
