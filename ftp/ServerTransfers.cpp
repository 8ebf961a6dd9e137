#include "Server.h"

namespace FTP {

void Server::DoVerb_TYPE(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_REST(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_RETR(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_STOR(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
