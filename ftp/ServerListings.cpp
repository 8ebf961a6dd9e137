// Listings: LIST, NLST and MLSD over the data connection, MLST on the
// control connection. A folder is read in one pass.
#include "ftp/Server.h"

#include "platform/FileFacts.h"
#include "ftp/ListingFormat.h"

namespace FTP {

namespace {

class ListingSource : public DataSource {
public:
    explicit ListingSource(QByteArray bytes) : mBytes(std::move(bytes)) {}
    QByteArray Next(qint64) override { return std::exchange(mBytes, {}); }

private:
    QByteArray mBytes;
};

} // namespace

QString Server::FileListing(const FileItem& item, const QString& mode)
{
    const ListingMode listing = ListingModeFor(mode.trimmed());
    if (listing == ListingMode::None)
        return {};
    QString text;
    if (item.IsFolder()) {
        // MLST names each entry by its path below the root.
        const QString folderPath = listing == ListingMode::MLST ? FindPath(item) : QString();
        // NLST shows names only: its entries need no status query.
        for (const FileFacts& entry : FolderEntries(item, listing != ListingMode::NLST))
            text += ListingLine(listing, entry, folderPath.isEmpty() ? entry.Name : folderPath + u'/' + entry.Name);
    } else if (const FileFacts facts = FactsOf(item); facts.Exists) {
        text = ListingLine(listing, facts, listing == ListingMode::MLST ? FindPath(item) : facts.Name);
    }
    return text;
}

// "-a", nothing, or a path that does not resolve: the working folder.
FileItem Server::ListedItem(const QString& argument)
{
    const QString trimmed = argument.trimmed();
    const bool workingFolder = trimmed.isEmpty() || trimmed.compare(QStringLiteral("-a"), Qt::CaseInsensitive) == 0;
    return FindFile(workingFolder ? WorkingDirectory() : argument, false)
        .value_or(mWorkingDirectory.value_or(RootDirectory()));
}

void Server::DoVerb_LIST(const QString& verb, const QString& argument)
{
    const FileItem item = ListedItem(argument);
    const QString text = FileListing(item, verb);
    if (text.isEmpty() && !item.Exists()) {
        DoResponse(550, Text::DirectoryDoesNotExist);
        mDataChannel.Close();
        return;
    }
    BeginSending(std::make_unique<ListingSource>(ListingBytes(text, UTFMode)), text.isEmpty() ? 150 : 125);
}

void Server::DoVerb_MLST(const QString& verb, const QString& argument)
{
    const FileItem item = ListedItem(argument);
    const QString text = FileListing(item, verb);
    if (text.isEmpty() && !item.Exists()) {
        DoResponse(550, Text::DirectoryDoesNotExist);
        return;
    }
    Write((Text::ListingHeader + item.Name() + CRLF()).toUtf8());
    if (!text.isEmpty())
        Write(ListingBytes(text, UTFMode));
    DoResponse(250, Text::End);
}

} // namespace FTP
