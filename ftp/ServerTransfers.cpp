// Transfers: the transfer type, the restart offset, downloads and uploads.
// The bytes move through the shared transfer path of ServerData.cpp.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "platform/IOError.h"
#include "platform/WriteClaim.h"

#include <QRegularExpression>

#include <utility>

namespace FTP {

namespace {

// A download's bytes: the open file from its current position to the end it
// had when the download began.
class FileSource : public DataSource {
public:
    explicit FileSource(ByteStream& file) : mFile(file), mEnd(file.Length()) {}
    QByteArray Next(qint64 max) override
    {
        QByteArray bytes = mFile.Read(max);
        if (bytes.isEmpty() && mFile.Position() < mEnd)
            throw IOError(Text::FileShrank);
        return bytes;
    }
    ByteStream* File() override { return &mFile; }
    quint64 FileEnd() const override { return mEnd; }

private:
    ByteStream& mFile;
    const quint64 mEnd;
};

} // namespace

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

void Server::DoVerb_REST(const QString&, const QString& argument)
{
    const std::optional<qint64> offset = ParseRestOffset(argument);
    if (!offset) {
        DoResponse(554);
        return;
    }
    RestartPos = *offset;
    DoResponse(350);
}

void Server::DoVerb_RETR(const QString&, const QString& argument)
{
    // The offset belongs to this transfer alone, whether it starts or is
    // refused: a stale one would start the client's next download mid-file.
    const qint64 offset = std::exchange(RestartPos, -1);
    const std::optional<FileItem> item = FindFile(argument, false);
    if (!item) {
        DoResponse(451, Text::NameNotRecognized);
        return;
    }
    // The open tells what the file is: asking first would cost a query per
    // download, and a folder is the rare case.
    std::unique_ptr<ByteStream> file;
    try {
        file = ByteStream::OpenForReading(*item);
        if (offset >= 0) {
            if (quint64(offset) > file->Length()) {
                DoResponse(554);
                return;
            }
            file->SetPosition(quint64(offset));
        }
    } catch (const IOError& error) {
        if (item->IsFolder())
            DoResponse(451, Text::IsADirectory);
        else
            DoResponse(451, Text::ErrorOpeningFile + error.Message());
        return;
    }
    DataBuffer = std::move(file);
    const qint64 size = qint64(DataBuffer->Length()) - qMax<qint64>(offset, 0);
    mTransferReport = TransferInProgress{FileAction::Kind::Download, ClientPath(*item), MicrosecondCounter(), size};
    BeginSending(std::make_unique<FileSource>(*DataBuffer), 150);
}

void Server::DoVerb_STOR(const QString& verb, const QString& argument)
{
    std::optional<UploadTarget> target = OpenUploadTarget(verb.toUpper(), argument);
    // Spent by this upload, whether it starts or is refused (see RETR).
    RestartPos = -1;
    if (target)
        BeginReceiving(std::move(*target), 150);
}

// RFC 959: ABOR ends the transfer in progress, whose own reply is 426, and
// answers 226 after it; a command still waiting for its data connection ends
// alike. Without either, whatever data connection there is, or a passive
// port still waiting for the client, is closed. An upload cut short keeps
// what arrived as an upload cut short any other way does.
void Server::DoVerb_ABOR(const QString&, const QString&)
{
    RestartPos = -1;
    if (mAwaitingData) {
        mAwaitingData.reset();
        DataWaitTimer->SetRunMode(EventTimer::RunMode::Off);
        mDataChannel.Close();
        DoResponse(426);
        DoResponse(226, Text::AbortSuccessful);
        return;
    }
    if (mDataChannel.IsTransferring()) {
        mDataChannel.Abort();
        DoResponse(226, Text::AbortSuccessful);
        return;
    }
    mDataChannel.Close();
    DoResponse(225, Text::NoTransferToAbort);
}

// The file an upload writes to, positioned, with its claim; or none once the
// refusal has been answered. STOU names its file after the microsecond
// counter, in the working folder, and starts with that bare name as the 150
// text.
std::optional<Server::UploadTarget> Server::OpenUploadTarget(const QString& verb, const QString& argument)
{
    const bool unique = verb == QStringLiteral("STOU");
    if (!unique && !IsNewNameValid(argument)) {
        DoResponse(553, Text::NameNotUtf8);
        return std::nullopt;
    }
    const QString uniqueName = QString::number(MicrosecondCounter());
    const std::optional<FileItem> target =
        unique ? mWorkingDirectory.value_or(RootDirectory()).Child(uniqueName) : FindFile(argument, true);
    if (!target) {
        DoResponse(553, Text::NameNotRecognized);
        return std::nullopt;
    }
    const bool exists = target->Exists();
    const quint64 length = exists ? target->Length() : 0;
    if (verb == QStringLiteral("STOR")) {
        if (target->IsFolder()) {
            DoResponse(550, Text::IsADirectory);
            return std::nullopt;
        }
        // SECURITY: replacing a file from its start throws its content away,
        // as deleting it would.
        if (exists && RestartPos <= 0 && !mGrant->Allowed.Allows(Permissions::Delete)) {
            DoResponse(550, Text::PermissionDenied);
            return std::nullopt;
        }
        if (RestartPos > 0 && quint64(RestartPos) > length) {
            DoResponse(554);
            return std::nullopt;
        }
    } else if (verb == QStringLiteral("APPE") && exists && RestartPos >= 0 && quint64(RestartPos) > length) {
        DoResponse(554);
        return std::nullopt;
    }
    // SECURITY: one upload per file in the whole process: two at once would
    // interleave their bytes in one file, or the later rename would silently
    // throw the other away.
    std::unique_ptr<WriteClaim> claim = WriteClaim::Take(*target);
    if (!claim) {
        DoResponse(450, Text::FileBeingWritten);
        return std::nullopt;
    }
    try {
        const QString clientPath = ClientPath(*target);
        if (unique)
            return UploadTarget{std::move(claim), ByteStream::Create(*target), uniqueName, clientPath};
        return UploadTarget{std::move(claim), OpenUploadFile(verb, *target, exists), QString(), clientPath};
    } catch (const IOError& error) {
        const QString& prefix = unique                          ? Text::ErrorCreatingTemporaryFile
                                : verb == QStringLiteral("STOR") ? Text::ErrorCreatingFile
                                                                 : Text::ErrorOpeningFile;
        DoResponse(550, prefix + error.Message());
        return std::nullopt;
    }
}

// RFC 959: STOR replaces the file, and after REST resumes an upload, writing
// from the offset and cutting off what lay beyond; APPE writes at the restart
// offset when one is in force, else at the end. A replace is written beside
// the file and takes its place only once it is complete, so that a failed
// upload leaves the old file whole; a resume or an append writes in place.
// Throws IOError.
std::unique_ptr<ByteStream> Server::OpenUploadFile(const QString& verb, const FileItem& target, bool exists)
{
    if (verb == QStringLiteral("STOR")) {
        // Opening first refuses what a replace must not touch: anything but a
        // regular file, or a file the session may not write.
        auto file = ByteStream::OpenForWriting(target);
        if (exists && RestartPos <= 0) {
            file->Close();
            return ByteStream::CreateReplacement(target);
        }
        file->SetPosition(RestartPos > 0 ? quint64(RestartPos) : 0);
        file->Truncate();
        return file;
    }
    if (!exists)
        return ByteStream::Create(target);
    auto file = ByteStream::OpenForReadingAndWriting(target);
    file->SetPosition(RestartPos >= 0 ? quint64(RestartPos) : file->Length());
    return file;
}

} // namespace FTP
