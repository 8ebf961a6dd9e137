// Listings: LIST, NLST and MLSD over the data connection, MLST on the
// control connection. A folder is read in one pass.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "ftp/ListingFormat.h"
#include "platform/FileFacts.h"

namespace FTP {

QString Server::FileListing(const FileItem& item, const QString& mode)
{
    const ListingMode listing = ListingModeFor(mode.trimmed());
    if (listing == ListingMode::None)
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // MLST describes the object itself (RFC 3659), named by its path below the root.
    if (listing == ListingMode::MLST) {
        const FileFacts facts = FactsOf(item);
        const QString path = FindPath(item);
        return facts.Exists ? ListingLine(listing, facts, path.isEmpty() ? QStringLiteral("/") : path, now) : QString();
    }
    QString text;
    if (item.IsFolder()) {
        // NLST shows names only: its entries need no status query.
        for (const FileFacts& entry : FolderEntries(item, listing != ListingMode::NLST))
            text += ListingLine(listing, entry, entry.Name, now);
    } else if (const FileFacts facts = FactsOf(item); facts.Exists) {
        text = ListingLine(listing, facts, facts.Name, now);
    }
    return text;
}

// No path: the working folder. A path that names nothing is an error, never
// the working folder instead: a client walking a tree would list it again
// and again. It is 550 for every verb: clients such as rclone take that code,
// and only that one, for "no such folder yet" before they copy into it. MLSD
// lists folders only (RFC 3659: 501 for anything else).
std::optional<FileItem> Server::ListedItem(ListingMode mode, const QString& argument)
{
    const bool takesOptions = mode == ListingMode::LIST || mode == ListingMode::NLST;
    const QString path = takesOptions ? WithoutListOptions(argument) : argument.trimmed();
    if (path.isEmpty()) {
        const FileItem working = mWorkingDirectory.value_or(RootDirectory());
        if (working.Exists())
            return working;
        DoResponse(550, Text::DirectoryDoesNotExist);
        return std::nullopt;
    }
    const std::optional<FileItem> item = FindFile(path, false);
    if (!item || !item->Exists()) {
        DoResponse(550, Text::NothingToList);
        return std::nullopt;
    }
    if (mode == ListingMode::MLSD && !item->IsFolder()) {
        DoResponse(501, Text::NotAFolderToList);
        return std::nullopt;
    }
    return item;
}

void Server::DoVerb_LIST(const QString& verb, const QString& argument)
{
    const std::optional<FileItem> item = ListedItem(ListingModeFor(verb), argument);
    if (!item) {
        CloseData();
        return;
    }
    const QString text = FileListing(*item, verb);
    mPendingOutput = ListingBytes(text, UTFMode);
    BeginTransfer(TransferDirection::Sending, text.isEmpty() ? 150 : 125);
    SendQueued();
}

void Server::DoVerb_MLST(const QString& verb, const QString& argument)
{
    const std::optional<FileItem> item = ListedItem(ListingMode::MLST, argument);
    if (!item)
        return;
    const QString text = FileListing(*item, verb);
    if (text.isEmpty()) {
        DoResponse(550, Text::NothingToList);
        return;
    }
    Write((Text::ListingHeader + item->Name() + CRLF()).toUtf8());
    Write(ListingBytes(text, UTFMode));
    DoResponse(250, Text::End);
}

} // namespace FTP
