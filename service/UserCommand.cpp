/*
 * Carries out one account command on a users file: the words are parsed into UserArguments, the
 * file is opened, and then it is either listed or changed and saved. Bad arguments end with the
 * usage text and status 2, a refusal or a file error with status 1, both on standard error. Change
 * makes its checks before it asks for a password and saves once at the end, so a refused command
 * leaves before the save.
 */
#include "service/UserCommand.h"

#include "accounts/AccountTable.h"
#include "accounts/PasswordHash.h"
#include "accounts/UsersFileEditor.h"
#include "ftp/Limits.h"
#include "platform/FileItem.h"
#include "platform/Terminal.h"

#include <QDir>

#include <cstdio>
#include <optional>

namespace {

const QString kPermissionsRefusal = QStringLiteral(
    "--permissions takes letters from r (read), w (write) and d (delete and rename), each once, or - for none: %1");

const char* const kUsage =
    "Usage: tavrin-ftpd user add NAME --root DIR [--permissions LETTERS] [--users FILE]\n"
    "       tavrin-ftpd user passwd NAME [--users FILE]\n"
    "       tavrin-ftpd user remove NAME [--users FILE]\n"
    "       tavrin-ftpd user list [--users FILE]\n\n"
    "The password is read from the terminal without showing it, or as one line\n"
    "from standard input when that is not a terminal. A running server takes\n"
    "the change from the users file.\n";

struct UserArguments {
    QString Action;
    QString Name;
    std::optional<QString> Root;
    QString Permissions; // empty: not given, every permission
    QString UsersFile;
};

void Print(FILE* stream, const QString& text)
{
    // Written with fputs, not as a printf format, so a percent sign in a name or path is printed
    // as it stands.
    std::fputs(qPrintable(text + u'\n'), stream);
}

int Refuse(const QString& reason)
{
    Print(stderr, QStringLiteral("tavrin-ftpd user: ") + reason);
    return 1;
}

int BadArguments(const QString& reason)
{
    Print(stderr, QStringLiteral("tavrin-ftpd user: ") + reason);
    std::fputs(kUsage, stderr);
    return 2;
}

// Gives either the parsed command or the reason it was turned down. Options may stand before,
// between or after the positional words, and when one is repeated the last value wins.
std::variant<UserArguments, QString> ParseUserArguments(const QStringList& arguments, const QString& defaultUsersFile)
{
    UserArguments parsed;
    parsed.UsersFile = defaultUsersFile;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        const bool named = word == QStringLiteral("--root") || word == QStringLiteral("--permissions")
            || word == QStringLiteral("--users");
        if (!named) {
            if (word.startsWith(QStringLiteral("--")))
                return QStringLiteral("unknown option: %1").arg(word);
            positional.append(word);
            continue;
        }
        if (i + 1 >= arguments.size())
            return QStringLiteral("%1 needs a value").arg(word);
        // The next word is the value whatever it looks like, which is what lets "--permissions -"
        // through. Stepping the index here keeps the loop from reading the value again as a word
        // of its own.
        const QString& value = arguments[++i];
        if (word == QStringLiteral("--root"))
            parsed.Root = value;
        else if (word == QStringLiteral("--permissions"))
            parsed.Permissions = value;
        else
            parsed.UsersFile = value;
    }
    // With no positional word this is an empty string, which matches no action and so ends in the
    // "expected" message below.
    parsed.Action = positional.value(0);
    const bool list = parsed.Action == QStringLiteral("list");
    const bool add = parsed.Action == QStringLiteral("add");
    if (!list && !add && parsed.Action != QStringLiteral("passwd") && parsed.Action != QStringLiteral("remove"))
        return QStringLiteral("expected add, passwd, remove or list");
    // list stands alone, the other three actions take exactly one name: "add" without a name and
    // "remove a b" are both refused here.
    if (positional.size() != (list ? 1 : 2))
        return list ? QStringLiteral("list takes no name") : QStringLiteral("%1 needs one user name").arg(parsed.Action);
    parsed.Name = positional.value(1);
    if (!add && (parsed.Root || !parsed.Permissions.isEmpty()))
        return QStringLiteral("--root and --permissions belong to add");
    if (add && !parsed.Root)
        return QStringLiteral("add needs --root DIR");
    return parsed;
}

// The new password: typed twice on a terminal, else one line of input.
// None, with the reason in `refusal`, when there is no usable one.
std::optional<QString> NewPassword(QString& refusal)
{
    // The second prompt comes only after a usable first answer, and only on a terminal; piped
    // input is read once. If the second read gives nothing, the empty optional differs from the
    // password and counts as a mismatch.
    constexpr qsizetype kMost = FTP::Limits::kMaximumCommandLine;
    const std::optional<QString> password = ReadSecretLine(QStringLiteral("Password: "), kMost);
    if (!password || password->isEmpty())
        refusal = QStringLiteral("no password given: an account without one cannot log on");
    else if (password->size() > kMost)
        refusal = QStringLiteral("the password is longer than %1 characters").arg(kMost);
    else if (InputIsTerminal() && ReadSecretLine(QStringLiteral("Again: "), kMost) != password)
        refusal = QStringLiteral("the two passwords differ");
    else
        return password;
    return std::nullopt;
}

// SECURITY: the name and root go into one line of TAB-separated fields:
// a TAB or line break would make another account.
std::optional<QString> NameRefusal(const QString& name)
{
    if (!AccountTable::CanHold(AccountTable::UserNameColumn, name))
        return QStringLiteral("a user name cannot hold a TAB or a line break");
    if (!AccountTable::IsNamed(Account{name, {}, {}, {}}))
        return QStringLiteral("\"%1\" cannot be a user name").arg(name);
    return std::nullopt;
}

std::optional<QString> RootRefusal(const QString& root)
{
    if (!AccountTable::CanHold(AccountTable::RootColumn, root))
        return QStringLiteral("a root folder cannot hold a TAB or a line break");
    // A relative path would depend on the folder this command was started in, which need not be
    // the server's, so it is refused before the folder is looked up.
    if (!QDir::isAbsolutePath(root) || !FileItem::ForPath(root).IsFolder())
        return QStringLiteral("the root must be an existing folder named by its absolute path: %1").arg(root);
    return std::nullopt;
}

int Change(const UserArguments& arguments, UsersFileEditor& file)
{
    const QString& name = arguments.Name;
    // Empty when the letters cannot be read. Only add uses it: the parser lets no --permissions
    // value through for the other actions, so for them it is simply Everything.
    const std::optional<FTP::Permissions> allowed = arguments.Permissions.isEmpty()
        ? FTP::Permissions::Everything()
        : FTP::Permissions::FromLetters(arguments.Permissions);
    if (arguments.Action == QStringLiteral("remove")) {
        // A result of 0 means that no row had the name; the file is then left unsaved.
        if (file.Remove(name) == 0)
            return Refuse(QStringLiteral("no account is named %1").arg(name));
    } else {
        // Name, duplicate, root and letters are settled before the prompt, so nobody types a
        // password twice only to learn that the folder is missing. Past these checks both the root
        // and the permissions hold a value, which the call to Add relies on.
        if (arguments.Action == QStringLiteral("add")) {
            if (const std::optional<QString> refusal = NameRefusal(name))
                return Refuse(*refusal);
            if (file.Has(name))
                return Refuse(QStringLiteral("an account named %1 exists already (letter case aside)").arg(name));
            if (const std::optional<QString> refusal = RootRefusal(*arguments.Root))
                return Refuse(*refusal);
            if (!allowed)
                return Refuse(kPermissionsRefusal.arg(arguments.Permissions));
        } else if (!file.Has(name)) {
            return Refuse(QStringLiteral("no account is named %1").arg(name));
        }
        QString refusal;
        const std::optional<QString> password = NewPassword(refusal);
        if (!password)
            return Refuse(refusal);
        // Only the hash is handed to the editor; the clear text stays in this function.
        const QString hash = HashPassword(*password);
        if (arguments.Action == QStringLiteral("add"))
            file.Add(name, hash, *arguments.Root, *allowed);
        else
            file.SetPasswordHash(name, hash);
    }
    if (const std::optional<QString> failure = file.Save())
        return Refuse(AccountTexts::ErrorSavingFile + *failure);
    return 0;
}

} // namespace

int RunUserCommand(const QStringList& arguments, const QString& defaultUsersFile)
{
    // Looked for among all the words before parsing, so --help wins even beside arguments that
    // would be refused.
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::variant<UserArguments, QString> parsed = ParseUserArguments(arguments, defaultUsersFile);
    if (const QString* reason = std::get_if<QString>(&parsed))
        return BadArguments(*reason);
    const UserArguments& command = std::get<UserArguments>(parsed);
    UsersFileEditor file;
    if (const std::optional<QString> failure = file.Open(command.UsersFile))
        return Refuse(QStringLiteral("%1: %2").arg(command.UsersFile, *failure));
    if (command.Action == QStringLiteral("list")) {
        // One account per line, TAB-separated like the users file, but with the password hash left
        // out.
        for (const UsersFileEditor::Entry& entry : file.Entries())
            Print(stdout, entry.UserName + u'\t' + entry.RootPath + u'\t' + entry.Allowed.Letters());
        return 0;
    }
    return Change(command, file);
}
