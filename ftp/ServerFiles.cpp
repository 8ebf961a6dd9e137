#include "Server.h"

namespace FTP {

void Server::DoVerb_DELE(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_MKD(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_RMD(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_RNF(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_RNTO(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_SITE(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
