// File management: delete, create and remove folders, rename, and SITE with
// its CHMOD. Write access for DELE, MKD, RMD, RNFR and RNTO is checked by the
// verb table before these handlers run.
#include "ftp/Server.h"

#include "platform/IOError.h"

#include <QRegularExpression>

namespace FTP {

namespace {

// SECURITY: a CHMOD mode as clients send it, octal digits, cut down to the permission
// bits: set-user-id, set-group-id and sticky never come from the network.
std::optional<int> PermissionBits(const QString& octal)
{
    static const QRegularExpression kOctalDigits(QStringLiteral("^[0-7]+$"));
    if (!kOctalDigits.match(octal).hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint mode = octal.toUInt(&ok, 8);
    if (!ok)
        return std::nullopt;
    return int(mode & 0777);
}

} // namespace

void Server::AnswerFileOperation(const std::function<Reply()>& operation, const Reply& failure)
{
    Reply reply;
    try {
        reply = operation();
    } catch (const IOError& error) {
        reply = {failure.Code, failure.Text + error.Message()};
    }
    DoResponse(reply.Code, reply.Text);
}

void Server::DoVerb_DELE(const QString&, const QString& argument)
{
    const std::optional<FileItem> item = argument.isEmpty() ? std::nullopt : FindEntry(argument);
    if (!item) {
        DoResponse(553, Text::NameNotRecognized);
        return;
    }
    if (item->IsFolder() && !item->IsSymbolicLink()) {
        DoResponse(550, Text::DeleteOnDirectory);
        return;
    }
    AnswerFileOperation(
        [&] {
            item->Remove();
            ReportFileAction(FileAction::Kind::Delete, *item);
            return Reply{250, Text::DeleteSuccessful};
        },
        {451, Text::SystemErrorPrefix});
}

// The 257 reply names the new folder (RFC 959), as the client reached it.
void Server::DoVerb_MKD(const QString&, const QString& argument)
{
    if (!IsNewNameValid(argument)) {
        DoResponse(553, Text::NameNotUtf8);
        return;
    }
    const std::optional<FileItem> item = FindFile(argument, true);
    if (!item) {
        DoResponse(550, Text::InvalidDirectoryName);
        return;
    }
    if (item->Exists()) {
        DoResponse(550, item->IsFolder() ? Text::DirectoryAlreadyExists : Text::FileAlreadyExists);
        return;
    }
    AnswerFileOperation(
        [&] {
            item->CreateAsFolder();
            if (!item->Exists())
                return Reply{550, Text::DirectoryNotCreated};
            ReportFileAction(FileAction::Kind::MakeFolder, *item);
            return Reply{257, Text::DirectoryCreated.arg(QuotedPath(JoinVirtual(WorkingDirectory(), argument)))};
        },
        {550, Text::ErrorCreatingDirectoryPrefix});
}

// A file has no entries, so RMD removes a file as well; a link is left to
// DELE, which removes the link and not what it points to.
void Server::DoVerb_RMD(const QString&, const QString& argument)
{
    const std::optional<FileItem> item = FindEntry(argument);
    if (!item) {
        DoResponse(550, Text::InvalidDirectoryName);
        return;
    }
    if (item->IsSymbolicLink()) {
        DoResponse(550, Text::LinkIsNotADirectory);
        return;
    }
    if (IsRoot(*item)) {
        DoResponse(550, Text::RootStays);
        return;
    }
    if (!item->Exists()) {
        DoResponse(550, Text::DirectoryDoesNotExist);
        return;
    }
    if (item->HasEntries()) {
        DoResponse(450, Text::DirectoryNotEmpty);
        return;
    }
    AnswerFileOperation(
        [&] {
            item->Remove();
            ReportFileAction(FileAction::Kind::RemoveFolder, *item);
            return Reply{250, Text::DirectoryDeleted};
        },
        {450, Text::ErrorDeletingDirectoryPrefix});
}

// A name that is not found forgets any rename still pending.
void Server::DoVerb_RNF(const QString&, const QString& argument)
{
    if (argument.isEmpty()) {
        DoResponse(501, Text::SpecifyFileOrDirectory);
        return;
    }
    RNF = FindEntry(argument);
    if (RNF && IsRoot(*RNF)) {
        RNF.reset();
        DoResponse(550, Text::RootStays);
    } else if (RNF)
        DoResponse(350, Text::RenamePending);
    else
        DoResponse(550, Text::NoSuchFileOrDirectory);
}

// The pending source survives an RNTO that is refused before the move, so
// the client may send another; a move that was tried ends the pair either way.
void Server::DoVerb_RNTO(const QString&, const QString& argument)
{
    if (!RNF) {
        DoResponse(503, Text::UseRnfrBeforeRnto);
        return;
    }
    if (argument.isEmpty()) {
        DoResponse(553, Text::ProvideNewNameWithRnto);
        return;
    }
    if (!IsNewNameValid(argument)) {
        DoResponse(553, Text::NameNotUtf8);
        return;
    }
    const std::optional<FileItem> named = FindFile(argument, true);
    if (!named) {
        DoResponse(501, Text::SpecifyNewName);
        return;
    }
    const FileItem source = *RNF;
    const FileItem target = *named;
    RNF.reset();
    // The file layer never replaces: a target that exists fails with its message.
    AnswerFileOperation(
        [&] {
            source.MoveTo(target);
            ReportFileAction(FileAction::Kind::Rename, source, ClientPath(target));
            return Reply{250, Text::RenameSuccessful};
        },
        {451, Text::SystemErrorPrefix});
}

// The owner's SITE handler sees every sub-command first; CHMOD is the only one
// built in. The sub-command and the mode are cut at single spaces; the path is
// the rest of the line, so names with spaces work (clients send them as they are).
void Server::DoVerb_SITE(const QString&, const QString& argument)
{
    qint64 code = 504;
    QString text;
    if (SITE && SITE(argument, code, text))
        return;
    const QStringList fields = argument.split(u' ');
    if (fields.value(0).trimmed().toUpper() != QStringLiteral("CHMOD")) {
        DoResponse(code, text);
        return;
    }
    const QString mode = fields.value(1).trimmed();
    const std::optional<FileItem> item = FindEntry(argument.section(u' ', 2));
    // SECURITY: a mode is written like content is.
    if (!mGrant->Allowed.Allows(Permissions::Write)) {
        DoResponse(550, Text::PermissionDenied);
        return;
    }
    if (!item) {
        DoResponse(451, Text::NotFound);
        return;
    }
    // SECURITY: a root without read or search bits locks its account out, as
    // removing it would.
    if (IsRoot(*item)) {
        DoResponse(550, Text::RootModeStays);
        return;
    }
    // SECURITY: chmod(2) follows links; the mode of what a link points to,
    // perhaps outside the root, is not the client's to change.
    if (item->IsSymbolicLink()) {
        DoResponse(550, Text::LinkModeStays);
        return;
    }
    const auto applied = [&] {
        const std::optional<int> bits = PermissionBits(mode);
        if (!bits)
            return false;
        try {
            item->SetPermissions(*bits);
        } catch (const IOError&) {
            return false;
        }
        return true;
    };
    if (applied())
        DoResponse(200, text);
    else
        DoResponse(451, Text::ErrorSettingPermissions);
}

} // namespace FTP
