#include "Server.h"

namespace FTP {

void Server::DoVerb_SIZE(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_MDTM(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_FEAT(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_OPTS(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
