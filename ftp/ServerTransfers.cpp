// Transfers: the transfer type, the restart offset, downloads and uploads.
// The bytes move through the shared transfer path of ServerData.cpp.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "platform/IOError.h"

#include <QRegularExpression>

#include <utility>

namespace FTP {

namespace {

// A download's bytes: the open file from its current position.
class FileSource : public DataSource {
public:
    explicit FileSource(ByteStream& file) : mFile(file) {}
    QByteArray Next(qint64 max) override { return mFile.Read(max); }
    ByteStream* File() override { return &mFile; }

private:
    ByteStream& mFile;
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
    if (item->IsFolder()) {
        DoResponse(451, Text::IsADirectory);
        return;
    }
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
        DoResponse(451, Text::ErrorOpeningFile + error.Message());
        return;
    }
    DataBuffer = std::move(file);
    BeginSending(std::make_unique<FileSource>(*DataBuffer), 150);
}

void Server::DoVerb_STOR(const QString& verb, const QString& argument)
{
    QString startText;
    std::unique_ptr<ByteStream> file = OpenUploadTarget(verb.toUpper(), argument, startText);
    // Spent by this upload, whether it starts or is refused (see RETR).
    RestartPos = -1;
    if (file)
        BeginReceiving(std::move(file), 150, startText);
}

// The stream an upload writes to, positioned; or none once the refusal has
// been answered. STOU names its file after the microsecond counter, in the
// working folder, and starts with that bare name as the 150 text.
std::unique_ptr<ByteStream> Server::OpenUploadTarget(const QString& verb, const QString& argument, QString& startText)
{
    if (verb == QStringLiteral("STOU")) {
        const QString name = QString::number(MicrosecondCounter());
        try {
            auto file = ByteStream::Create(mWorkingDirectory.value_or(RootDirectory()).Child(name));
            startText = name;
            return file;
        } catch (const IOError& error) {
            DoResponse(550, Text::ErrorCreatingTemporaryFile + error.Message());
            return nullptr;
        }
    }
    if (!IsNewNameValid(argument)) {
        DoResponse(553, Text::NameNotUtf8);
        return nullptr;
    }
    const std::optional<FileItem> target = FindFile(argument, true);
    if (!target) {
        DoResponse(553, Text::NameNotRecognized);
        return nullptr;
    }
    if (verb == QStringLiteral("STOR")) {
        // RFC 959: STOR replaces the file; after REST it resumes an upload,
        // writing from the offset and cutting off what lay beyond.
        if (target->IsFolder()) {
            DoResponse(550, Text::IsADirectory);
            return nullptr;
        }
        const quint64 offset = RestartPos > 0 ? quint64(RestartPos) : 0;
        if (offset > (target->Exists() ? target->Length() : 0)) {
            DoResponse(554);
            return nullptr;
        }
        try {
            auto file = ByteStream::OpenForWriting(*target);
            file->SetPosition(offset);
            file->Truncate();
            return file;
        } catch (const IOError& error) {
            DoResponse(550, Text::ErrorCreatingFile + error.Message());
            return nullptr;
        }
    }
    // APPE: at the restart offset when one is in force, else at the end.
    try {
        if (!target->Exists())
            return ByteStream::Create(*target);
        auto file = ByteStream::OpenForReadingAndWriting(*target);
        if (RestartPos >= 0 && quint64(RestartPos) > file->Length()) {
            DoResponse(554);
            return nullptr;
        }
        file->SetPosition(RestartPos >= 0 ? quint64(RestartPos) : file->Length());
        return file;
    } catch (const IOError& error) {
        DoResponse(550, Text::ErrorOpeningFile + error.Message());
        return nullptr;
    }
}

} // namespace FTP
