// Listings: LIST, NLST and MLSD over the data connection, MLST on the
// control connection. A folder is listed as the data connection takes it, a
// batch of entries at a time, never whole in memory.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "ftp/ListingFormat.h"
#include "ftp/NamePattern.h"
#include "platform/FileFacts.h"

namespace FTP {

namespace {

// The one line of a file's listing.
class LineListing : public DataSource {
public:
    explicit LineListing(QByteArray bytes) : mBytes(std::move(bytes)) {}
    QByteArray Next(qint64) override { return std::exchange(mBytes, {}); }

private:
    QByteArray mBytes;
};

// A name that would end a listing's line and start another of its own. The
// file system's bytes hold a CR or LF exactly where the decoded name does,
// and are shorter to search.
bool BreaksLine(const FileFacts& entry)
{
    if (entry.RawName.isEmpty())
        return entry.Name.contains(u'\r') || entry.Name.contains(u'\n');
    return entry.RawName.contains('\r') || entry.RawName.contains('\n');
}

// A folder's listing, produced a batch of entries at a time as the data
// connection drains; every line is dated against the same moment. Entries
// that the client must not see are left out: a name that would forge lines
// (logged once per listing), and a link that leads out of the root (the
// check is one walk of that link, bounded by the kernel's link limit).
class FolderListing : public DataSource {
public:
    using Log = std::function<void(const QString&)>;
    // A pattern lists only the entries it matches, each shown after the
    // folder part as the client sent it, as a shell's `ls` shows them.
    FolderListing(const FileItem& folder, ListingMode mode, bool utf8, RootJail jail, Log log,
                  const std::optional<PathPattern>& pattern = std::nullopt)
        : mFolder(folder), mReader(folder, mode != ListingMode::NLST), mMode(mode), mUtf8(utf8),
          mNow(QDateTime::currentDateTimeUtc()), mJail(std::move(jail)), mLog(std::move(log))
    {
        if (pattern) {
            mReader.SetNameFilter([text = pattern->Pattern](const QString& name) { return MatchesPattern(text, name); });
            mShownFolderBytes = ListingBytes(pattern->Folder, utf8);
        }
        mFirst = NextBatch();
    }

    bool IsEmpty() const { return mFirst.isEmpty(); }
    QByteArray Next(qint64) override { return mFirst.isEmpty() ? NextBatch() : std::exchange(mFirst, {}); }

private:
    // Batches whose every entry is left out are skipped: an empty one would
    // end the listing.
    QByteArray NextBatch()
    {
        QByteArray bytes;
        for (QList<FileFacts> batch; bytes.isEmpty();) {
            batch = mReader.Next(Limits::kListingEntriesPerBatch);
            if (batch.isEmpty())
                break;
            bytes.reserve(batch.size() * kLineBytesGuess);
            for (const FileFacts& entry : batch) {
                if (Shown(entry))
                    AppendListingLine(bytes, mMode, entry, mShownFolderBytes, mUtf8, mNow);
            }
        }
        return bytes;
    }

    // Room for most lines of a batch at once: a LIST line is about 72 bytes
    // before its name.
    static constexpr qsizetype kLineBytesGuess = 96;

    bool Shown(const FileFacts& entry)
    {
        // SECURITY: a CR or LF in a name would forge entries of a listing.
        if (BreaksLine(entry)) {
            if (!std::exchange(mLoggedName, true) && mLog)
                mLog(Text::NameLeftOut.arg(EscapedForLog(entry.NameText())));
            return false;
        }
        // SECURITY: what a link outside the root leads to is not the client's
        // to see, not even its name.
        if (!entry.IsLink || mJail.LinksMayLeave())
            return true;
        const std::optional<FileItem> target = mFolder.Entry(entry.NameText()).Resolved();
        return mJail.Admits(target ? std::optional<QString>(target->AbsolutePath()) : std::nullopt);
    }

    FileItem mFolder;
    FolderReader mReader;
    ListingMode mMode;
    bool mUtf8;
    QDateTime mNow;
    QByteArray mFirst;
    RootJail mJail;
    Log mLog;
    QByteArray mShownFolderBytes;
    bool mLoggedName = false;
};

} // namespace

QString Server::FileListing(const FileItem& item, const QString& mode)
{
    const ListingMode listing = ListingModeFor(mode.trimmed());
    if (listing == ListingMode::None)
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // MLST describes the object itself (RFC 3659), named by its path below the root.
    // SECURITY: the MLST line is written as it is; a name from disk with a CR
    // or LF in it is shown escaped, and a listing leaves it out.
    if (listing == ListingMode::MLST) {
        const FileFacts facts = FactsOf(item);
        const QString path = EscapedForLog(FindPath(item));
        return facts.Exists ? ListingLine(listing, facts, path.isEmpty() ? QStringLiteral("/") : path, now) : QString();
    }
    const FileFacts facts = FactsOf(item);
    if (BreaksLine(facts)) {
        LogLine(Text::NameLeftOut.arg(EscapedForLog(facts.Name)));
        return {};
    }
    return facts.Exists ? ListingLine(listing, facts, facts.Name, now) : QString();
}

// No path: the working folder. A path that names nothing is an error, never
// the working folder instead: a client walking a tree would list it again
// and again. It is 550 for every verb: clients such as rclone take that code,
// and only that one, for "no such folder yet" before they copy into it. MLSD
// lists folders only (RFC 3659: 501 for anything else).
std::optional<FileItem> Server::ListedItem(ListingMode mode, const QString& argument)
{
    const bool takesOptions = mode == ListingMode::LIST || mode == ListingMode::NLST;
    const QString path = takesOptions ? WithoutListOptions(argument) : argument;
    if (path.isEmpty()) {
        const FileItem working = mWorkingDirectory.value_or(RootDirectory());
        if (working.Exists())
            return working;
        DoResponse(550, Text::DirectoryDoesNotExist);
        return std::nullopt;
    }
    const std::optional<FileItem> item = FindFile(path, false);
    if (!item || !item->Exists()) {
        DoResponse(550, Text::NoSuchEntry);
        return std::nullopt;
    }
    if (mode == ListingMode::MLSD && !item->IsFolder()) {
        DoResponse(501, Text::NotAFolderToList);
        return std::nullopt;
    }
    return item;
}

// LIST and NLST expand a pattern in the last name of their path within that
// one folder, never below it, as peers do for clients whose `mget *` sends
// it; a name that exists as written is that name, whatever it holds. A
// pattern that matches nothing is answered as a missing path.
std::optional<PathPattern> Server::PatternToExpand(ListingMode mode, const QString& argument)
{
    if (mode != ListingMode::LIST && mode != ListingMode::NLST)
        return std::nullopt;
    const QString path = WithoutListOptions(argument);
    std::optional<PathPattern> pattern = SplitPathPattern(path);
    if (!pattern)
        return std::nullopt;
    const std::optional<FileItem> literal = FindFile(path, false);
    if (literal && literal->Exists())
        return std::nullopt;
    return pattern;
}

void Server::ListMatches(ListingMode mode, const PathPattern& pattern)
{
    const std::optional<FileItem> folder = pattern.Folder.isEmpty()
                                               ? mWorkingDirectory.value_or(RootDirectory())
                                               : FindFile(pattern.Folder, false);
    if (folder && folder->IsFolder()) {
        auto listing = std::make_unique<FolderListing>(*folder, mode, UTFMode, Jail(),
                                                       [this](const QString& line) { LogLine(line); }, pattern);
        if (!listing->IsEmpty()) {
            BeginSending(std::move(listing), 125);
            return;
        }
    }
    mDataChannel.Close();
    DoResponse(550, Text::NoSuchEntry);
}

void Server::DoVerb_LIST(const QString& verb, const QString& argument)
{
    if (const std::optional<PathPattern> pattern = PatternToExpand(ListingModeFor(verb), argument)) {
        ListMatches(ListingModeFor(verb), *pattern);
        return;
    }
    const std::optional<FileItem> item = ListedItem(ListingModeFor(verb), argument);
    if (!item) {
        mDataChannel.Close();
        return;
    }
    // An empty listing is announced as one that opens its connection.
    if (item->IsFolder()) {
        auto listing = std::make_unique<FolderListing>(*item, ListingModeFor(verb), UTFMode, Jail(),
                                                       [this](const QString& line) { LogLine(line); });
        const qint64 code = listing->IsEmpty() ? 150 : 125;
        BeginSending(std::move(listing), code);
        return;
    }
    const QString text = FileListing(*item, verb);
    BeginSending(std::make_unique<LineListing>(ListingBytes(text, UTFMode)), text.isEmpty() ? 150 : 125);
}

void Server::DoVerb_MLST(const QString& verb, const QString& argument)
{
    const std::optional<FileItem> item = ListedItem(ListingMode::MLST, argument);
    if (!item)
        return;
    const QString text = FileListing(*item, verb);
    if (text.isEmpty()) {
        DoResponse(550, Text::NoSuchEntry);
        return;
    }
    Write((Text::ListingHeader + EscapedForLog(item->Name()) + CRLF()).toUtf8());
    Write(ListingBytes(text, UTFMode));
    DoResponse(250, Text::End);
}

} // namespace FTP
