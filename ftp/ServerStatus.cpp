// STAT: the session's status, or the facts of one file or folder, on the
// control connection. Only the closing line is logged.
#include "ftp/Server.h"

#include "ftp/ListingFormat.h"

namespace FTP {

void Server::DoVerb_STAT(const QString&, const QString& argument)
{
    // The status of the transfer in progress is what a client asks for then.
    if (const std::optional<qint64> moved = TransferBytes()) {
        DoResponse(213, Text::TransferStatus.arg(*moved));
        return;
    }
    // Spaces alone name no file: path resolution skips blank names.
    if (argument.trimmed().isEmpty()) {
        QString lines = Text::ServerStatusHeader + CRLF();
        lines += Text::StatusConnectedTo + LocalAddress() + CRLF();
        lines += Text::StatusLoggedInAs + OneLine(AccountName()) + CRLF();
        lines += Text::StatusSessionTimeout + QString::number(TimeOutPeriod() / 1000) + CRLF();
        if (TransferMode == 0)
            lines += Text::StatusTypeBinary + CRLF();
        Write(lines.toUtf8());
        DoResponse(211, Text::EndOfStatus);
        return;
    }
    const std::optional<FileItem> item = FindFile(argument, false);
    if (!item || !item->Exists()) {
        DoResponse(450, Text::NameNotRecognized);
        return;
    }
    // Every fact is read before the first line leaves, so a failure of the
    // file layer is answered alone.
    const qint64 code = item->IsFolder() ? 212 : 213;
    // SECURITY: these lines are written as they are, and a name from disk may
    // hold a CR or LF that would start a reply line of its own.
    const QString name = EscapedForLog(item->Name());
    const QString facts = ListFacts(FactsOf(*item), name);
    const QString lines = QString::number(code) + Text::StatusOf + name + Text::StatusOfEnd + CRLF() + u' ' + facts + CRLF();
    Write(lines.toUtf8());
    DoResponse(code, Text::EndOfStatus);
}

} // namespace FTP
