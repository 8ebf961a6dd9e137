// Transfers: the transfer type, the restart offset, downloads and uploads.
#include "Server.h"

#include <QRegularExpression>

namespace FTP {

// Every accepted type sends bytes unchanged: the session always transfers in
// binary, whatever representation the client names.
void Server::DoVerb_TYPE(const QString&, const QString& argument)
{
    static const QRegularExpression kAcceptedTypes(QStringLiteral("^(A|A N|I|L|E)$"),
                                                    QRegularExpression::CaseInsensitiveOption);
    if (!kAcceptedTypes.match(argument.trimmed()).hasMatch()) {
        DoResponse(504);
        return;
    }
    TransferMode = 0;
    DoResponse(200);
}

void Server::DoVerb_REST(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_RETR(const QString&, const QString&) { DoResponse(502); }

void Server::DoVerb_STOR(const QString&, const QString&) { DoResponse(502); }

} // namespace FTP
