// File facts and feature negotiation: SIZE, MDTM, MFMT, FEAT and OPTS.
#include "ftp/Server.h"

#include "ftp/Arguments.h"
#include "platform/IOError.h"
#include "ftp/ListingFormat.h"

namespace FTP {

std::optional<FileItem> Server::FindFileForFacts(const QString& argument)
{
    const std::optional<FileItem> item = argument.isEmpty() ? std::nullopt : FindFile(argument, false);
    if (!item) {
        DoResponse(550, Text::NameNotRecognized);
        return std::nullopt;
    }
    if (item->IsFolder()) {
        DoResponse(550, Text::IsADirectory);
        return std::nullopt;
    }
    return item;
}

// The length comes from the file system, not from reading the file: the same
// count whatever the transfer type, at the same cost whatever the size.
// Opening the file still proves that it can be read.
void Server::DoVerb_SIZE(const QString&, const QString& argument)
{
    const std::optional<FileItem> file = FindFileForFacts(argument);
    if (!file)
        return;
    AnswerFileOperation([&] { return Reply{213, QString::number(ByteStream::OpenForReading(*file, ByteStream::Kinds::Any)->Length())}; },
                        {550, Text::ErrorAccessingFilePrefix});
}

// Only the query form: an argument is always a path, so a timestamp followed
// by a path names nothing.
void Server::DoVerb_MDTM(const QString&, const QString& argument)
{
    const std::optional<FileItem> file = FindFileForFacts(argument);
    if (!file)
        return;
    const QDateTime modified = file->ModificationDate();
    // A file that vanished since it was found has no time; the dispatcher
    // answers that rather than a reply of made-up digits.
    if (!modified.isValid())
        throw IOError(Text::NoModificationTime);
    DoResponse(213, MachineTime(modified));
}

// "MFMT YYYYMMDDHHMMSS path" sets a modification time, in UTC: clients use it
// to keep a file's time on upload. Write access is the verb table's check;
// the path is resolved inside the root as every other. The reply gives the
// time the file system kept, read back: it may hold fewer years than asked
// for (ext4 stops in 2446), and a client must not believe otherwise.
void Server::DoVerb_MFMT(const QString&, const QString& argument)
{
    const qsizetype space = argument.indexOf(u' ');
    const std::optional<QDateTime> time = ParseMachineTime(argument.left(space));
    const QString path = space < 0 ? QString() : argument.mid(space + 1);
    if (!time || path.isEmpty()) {
        DoResponse(501);
        return;
    }
    const std::optional<FileItem> item = FindFile(path, false);
    if (!item || !item->Exists()) {
        DoResponse(550, Text::NameNotRecognized);
        return;
    }
    AnswerFileOperation(
        [&] {
            item->SetModificationDate(*time);
            const QDateTime stored = item->ModificationDate();
            if (!stored.isValid())
                throw IOError(Text::NoModificationTime);
            return Reply{213, Text::ModifyFact.arg(MachineTime(stored), path)};
        },
        {550, Text::ErrorAccessingFilePrefix});
}

void Server::DoVerb_FEAT(const QString&, const QString&)
{
    QString lines = Text::FeaturesHeader + CRLF();
    for (const QString& feature : ServerFeatures)
        lines += u' ' + feature + CRLF();
    Write(lines.toUtf8());
    DoResponse(211, Text::End);
}

// "OPTS name ON|OFF". UTF8 is built in; the owner's OPTS handler may take any
// other option and then answers the client itself.
void Server::DoVerb_OPTS(const QString&, const QString& argument)
{
    const QString name = argument.split(u' ').value(0).trimmed();
    const bool isUtf8 = name.compare(QStringLiteral("UTF8"), Qt::CaseInsensitive) == 0;
    // Clients settle UTF8 before they log on (RFC 2640); the owner's options
    // wait for the logon.
    if (!isUtf8 && !IsLoggedOn()) {
        DoResponse(530);
        return;
    }
    const QString value = QString(argument).remove(name).trimmed();
    const bool on = value.compare(QStringLiteral("ON"), Qt::CaseInsensitive) == 0;
    if (!on && value.compare(QStringLiteral("OFF"), Qt::CaseInsensitive) != 0) {
        DoResponse(504);
        return;
    }
    if (isUtf8) {
        UTFMode = on;
        DoResponse(200);
        return;
    }
    if (!(OPTS && OPTS(name, on)))
        DoResponse(504);
}

} // namespace FTP
