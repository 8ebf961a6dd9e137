/*
 * Turns the command line and an optional configuration file into one HeadlessCommand: serve with
 * these options, show a text, or fail with a reason. Each line of the file is rewritten as the
 * command-line option it stands for, so both sources go through the same parser and give the same
 * messages. The file's options are put before those of the command line, and the list is read from
 * left to right, so a value on the command line wins. Rules that tie several options together are
 * checked last, on the merged result. Failures travel as return values; an IOError from reading
 * the file is turned into one.
 */
#include "service/HeadlessOptions.h"

#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "platform/TextFile.h"

#include <QHostAddress>

namespace {

// Starts from a fresh command, so the options read before the failure are dropped; callers return
// the result at once.
HeadlessCommand Failure(const QString& message)
{
    HeadlessCommand command;
    command.What = HeadlessCommand::Action::Fail;
    command.Error = message;
    return command;
}

NetworkInterface DefaultInterface(const QList<NetworkInterface>& interfaces)
{
    for (const NetworkInterface& candidate : interfaces) {
        if (candidate.Address != QStringLiteral("0.0.0.0"))
            return candidate;
    }
    return interfaces.value(0);
}

} // namespace

// SECURITY: the greeting goes to every client on one reply line: no line
// break or control character may split it.
bool IsBannerText(const QString& text)
{
    // Blanks are trimmed for this test only: a text of nothing but blanks is refused, while blanks
    // around a real text stay in it. The size is counted in UTF-16 units.
    if (text.trimmed().isEmpty() || text.size() > FTP::Limits::kMaximumBanner)
        return false;
    // CR, LF and tab are control characters to Unicode, but U+2028 and U+2029 have categories of
    // their own and must be named separately.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    });
}

namespace {

// The keys of a configuration file: the long options that take a value, and
// the flags, each with the option its "yes" stands for.
const QStringList kValueKeys = {
    QStringLiteral("interface"),      QStringLiteral("port"),       QStringLiteral("users"),
    QStringLiteral("anonymous-root"), QStringLiteral("max-per-address"), QStringLiteral("max-sessions"),
    QStringLiteral("tls-cert"),       QStringLiteral("tls-key"),    QStringLiteral("banner"),
    QStringLiteral("anonymous-permissions"), QStringLiteral("transfer-log"),
    QStringLiteral("pasv-address"),   QStringLiteral("pasv-ports"), QStringLiteral("proxy-protocol"),
};
// The options --config, --headless, --help and --version are in neither list, so a configuration
// file cannot name another file or ask for the help text.
const QStringList kFlagKeys = {
    QStringLiteral("inactivity-timeout"),   QStringLiteral("allow-links-outside-root"),
    QStringLiteral("tls-required"),         QStringLiteral("tls-exempt-anonymous"),
    QStringLiteral("no-tls-require-reuse"),
};

// Case is ignored. Any other word, an empty value included, gives nullopt, so the caller can
// report it and not take it for a no.
std::optional<bool> YesOrNo(const QString& value)
{
    const QString word = value.toLower();
    if (word == QStringLiteral("yes") || word == QStringLiteral("true"))
        return true;
    if (word == QStringLiteral("no") || word == QStringLiteral("false"))
        return false;
    return std::nullopt;
}

// Declared ahead because the functions that call these two stand above their definitions, which
// follow when the unnamed namespace is opened again.
HeadlessCommand ParseOptionList(const QStringList& arguments, const QList<NetworkInterface>& interfaces);
HeadlessCommand CheckTogether(HeadlessCommand command);

// The options the configuration file stands for, each line checked alone so
// that a failure names its line.
std::variant<QStringList, QString> ConfigFileArguments(const QString& path, const QList<NetworkInterface>& interfaces)
{
    QStringList arguments;
    try {
        TextFileReader reader(FileItem::ForPath(path));
        // Blank lines and comment lines are counted too, so the number in a message is the one an
        // editor shows.
        for (int number = 1; !reader.AtEnd(); ++number) {
            const std::optional<QString> line = reader.ReadLine();
            const auto failed = [&](const QString& reason) {
                return QStringLiteral("%1 line %2: %3").arg(path).arg(number).arg(reason);
            };
            if (!line)
                return failed(QStringLiteral("not UTF-8 text"));
            const std::variant<QStringList, QString> options = ConfigLineArguments(*line);
            if (const QString* reason = std::get_if<QString>(&options))
                return failed(*reason);
            const QStringList& taken = std::get<QStringList>(options);
            // Only a failure matters here; the options parsed from the single line are thrown
            // away. CheckTogether is left out on purpose of the merged list: tls-cert and tls-key
            // stand on separate lines, and either one alone would be refused.
            const HeadlessCommand alone = ParseOptionList(taken, interfaces);
            if (alone.What == HeadlessCommand::Action::Fail)
                return failed(alone.Error);
            arguments += taken;
        }
    } catch (const IOError& error) {
        // Covers a file that cannot be opened as well as a read that fails halfway; the options
        // gathered up to then are not returned.
        return QStringLiteral("cannot read the configuration file %1: %2").arg(path, error.Message());
    }
    return arguments;
}


} // namespace

QString ProgramVersion() { return QStringLiteral(TAVRIN_VERSION); }

// Builds the text in two parts that number their place markers separately: in the first, %1 is the
// program's name and %2 the indent; in the second, %1 to %5 are limits. The first must be filled
// before the second is appended, or its values would land in the wrong markers.
QString HeadlessUsage(Executable executable)
{
    const QString name = ExecutableName(executable);
    // "Usage: " has 7 characters and one blank follows the name, so the further lines start under
    // the first bracket: a name of 6 characters gives 14 blanks.
    const QString indent(name.size() + 8, u' ');
    const bool window = executable == Executable::Window;
    QString usage = window ? QStringLiteral("Usage: %1 [--headless [--interface ADDRESS] [--port N] [--users FILE]\n"
                                            "%2[--anonymous-root DIR] [--anonymous-permissions LETTERS]\n"
                                            "%2[--inactivity-timeout] [--max-per-address N]\n"
                                            "%2[--allow-links-outside-root] [--pasv-address ADDR] [--pasv-ports MIN-MAX]\n"
                                            "%2[--proxy-protocol ADDR[,ADDR...]]\n"
                                            "%2[--config FILE] [--max-sessions N] [--banner TEXT] [--transfer-log FILE]\n"
                                            "%2[--tls-cert FILE --tls-key FILE [--tls-required]\n"
                                            "%2 [--tls-exempt-anonymous] [--no-tls-require-reuse]]]\n\n"
                                            "Without --headless the server opens its window.\n"
                                            "  --headless            serve without a window; log lines go to standard output\n")
                           : QStringLiteral("Usage: %1 [--interface ADDRESS] [--port N] [--users FILE]\n"
                                            "%2[--anonymous-root DIR] [--anonymous-permissions LETTERS]\n"
                                            "%2[--inactivity-timeout] [--max-per-address N]\n"
                                            "%2[--allow-links-outside-root] [--pasv-address ADDR] [--pasv-ports MIN-MAX]\n"
                                            "%2[--proxy-protocol ADDR[,ADDR...]]\n"
                                            "%2[--config FILE] [--max-sessions N] [--banner TEXT] [--transfer-log FILE]\n"
                                            "%2[--tls-cert FILE --tls-key FILE [--tls-required]\n"
                                            "%2 [--tls-exempt-anonymous] [--no-tls-require-reuse]]\n\n"
                                            "Serves without a window; log lines go to standard output.\n");
    usage = usage.arg(name, indent);
    // Each arg call fills the lowest-numbered marker left, wherever it stands in the text, so the
    // calls below must keep the order %1 to %5, although %4 and %5 come first in the text.
    usage += QStringLiteral(
        "  --config FILE         read options from FILE (\"key = value\" lines; see README)\n"
        "  --interface ADDRESS   the IPv4 or IPv6 address to listen on, 0.0.0.0 for every IPv4\n"
        "                        address, :: for every address (default: the first interface\n"
        "                        with an IPv4 address)\n"
        "  --pasv-address ADDR   the IPv4 address (or host name, looked up every few minutes)\n"
        "                        that PASV names to clients outside the local networks\n"
        "  --pasv-ports MIN-MAX  the ports passive data connections listen on (default: %4-%5)\n"
        "  --proxy-protocol ADDR[,ADDR...]  the load balancers (HAProxy send-proxy or send-proxy-v2)\n"
        "                        whose connections begin with a PROXY header naming the client;\n"
        "                        PASV then names --pasv-address to their clients\n"
        "  --port N              the control port, 0 for any free port (default: %1)\n"
        "  --users FILE          the users file (default: Users.txt in the resources folder)\n"
        "  --anonymous-root DIR  allow anonymous logon with this root folder\n"
        "  --anonymous-permissions LETTERS  what anonymous sessions may do: r read, w write,\n"
        "                        d delete and rename, - nothing (default: r)\n"
        "  --inactivity-timeout  end sessions that stay idle for one minute\n"
        "  --max-per-address N   connections allowed from one client address (default: %2)\n"
        "  --max-sessions N      connections allowed in all; the next client is answered 421 (default: %3)\n"
        "  --banner TEXT         the text of the 220 greeting\n"
        "  --transfer-log FILE   append a line per upload, download, delete, rename and folder\n"
        "                        made or removed to FILE (xferlog format); SIGHUP reopens it\n"
        "  --allow-links-outside-root  follow links that lead out of a session's root folder\n"
        "                        (by default such a path names nothing and listings leave it out)\n"
        "  --tls-cert FILE       offer TLS (AUTH TLS) with this PEM certificate (chain)\n"
        "  --tls-key FILE        ... and this PEM private key\n"
        "  --tls-required        refuse logons and data connections without TLS\n"
        "  --tls-exempt-anonymous  let anonymous logons go without TLS even when it is required\n"
        "  --no-tls-require-reuse  accept protected data connections that do not resume\n"
        "                        the control connection's TLS session\n"
        "  --help                show this text\n"
        "  --version             show the version\n")
                 .arg(FTP::Limits::kDefaultControlPort)
                 .arg(FTP::Limits::kDefaultSessionsPerAddress)
                 .arg(FTP::Limits::kMaximumSessions)
                 .arg(FTP::Limits::kPassivePortLow)
                 .arg(FTP::Limits::kPassivePortHigh);
    // A single arg call fills both %1 markers with the name.
    if (executable == Executable::Daemon)
        usage += QStringLiteral("\n%1 user add|passwd|remove|list ...: manage the accounts (%1 user --help)\n").arg(name);
    return usage;
}

// Gives the options one line stands for, or the reason it is refused. It checks the key and a
// flag's yes or no; whether a value suits its option is left to ParseOptionList.
std::variant<QStringList, QString> ConfigLineArguments(const QString& line)
{
    const QString text = line.trimmed();
    // An empty list is a success that adds nothing. A # opens a comment only as the first
    // character after blanks: "banner = Room #5" keeps "Room #5" as its value.
    if (text.isEmpty() || text.startsWith(u'#'))
        return QStringList();
    // The first equals sign divides the line and later ones belong to the value: "banner = a=b"
    // gives the key "banner" and the value "a=b".
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return QStringLiteral("expected \"key = value\"");
    const QString key = text.left(equals).trimmed();
    const QString value = text.mid(equals + 1).trimmed();
    const QString option = QStringLiteral("--") + key;
    // The value stays one list element, so blanks inside it need no quotes, and quotes that are
    // there remain part of it. "port = 2121" becomes the two elements --port and 2121.
    if (kValueKeys.contains(key))
        return QStringList{option, value};
    if (!kFlagKeys.contains(key))
        return QStringLiteral("unknown key: %1").arg(key);
    const std::optional<bool> on = YesOrNo(value);
    if (!on)
        return QStringLiteral("%1 takes yes or no").arg(key);
    // A no adds nothing, just as if the line were left out, so it does not undo a yes given on
    // another line.
    return *on ? QStringList{option} : QStringList();
}

// Takes --config out of the arguments first, because the file it names has to be read before the
// other options can be put after the file's.
HeadlessCommand ParseHeadlessArguments(const QStringList& arguments, const QList<NetworkInterface>& interfaces,
                                       const QString& defaultConfigFile)
{
    QStringList commandLine;
    std::optional<QString> configFile;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QStringLiteral("--config")) {
            commandLine.append(arguments[i]);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].isEmpty()) {
            // The increment steps over the path, which would otherwise be read as an option. When
            // --config is given more than once, the last path counts and the others are not
            // opened.
            configFile = arguments[++i];
        } else {
            return Failure(QStringLiteral("--config needs the path of a configuration file"));
        }
    }
    // The default file is optional and is passed over when it does not exist. A file named with
    // --config gets no such test, so a missing one is reported as a failure.
    if (!configFile && !defaultConfigFile.isEmpty() && FileItem::ForPath(defaultConfigFile).Exists())
        configFile = defaultConfigFile;
    QStringList fromFile;
    if (configFile) {
        // The file is read before the other arguments are parsed, so its failure is reported
        // whatever the command line asks for, --help included.
        std::variant<QStringList, QString> read = ConfigFileArguments(*configFile, interfaces);
        if (const QString* reason = std::get_if<QString>(&read))
            return Failure(*reason);
        fromFile = std::get<QStringList>(read);
    }
    // With "port = 2121" in the file and --port 2200 typed, the list holds --port 2121 --port
    // 2200, and the second assignment leaves 2200. Turning the two lists round would let the file
    // win.
    HeadlessCommand command = ParseOptionList(fromFile + commandLine, interfaces);
    command.Options.ConfigFile = configFile.value_or(QString());
    // Only a command that would serve is checked as a whole; help, version and failures pass
    // unchanged. The options are merged by now, so a certificate from the file can pair with a key
    // from the command line.
    return command.What == HeadlessCommand::Action::Serve ? CheckTogether(command) : command;
}

namespace {

// Reads the list from left to right and stops at the first failure. It is called for the merged
// list and also for single lines of the file, so no option here may depend on another being
// present.
HeadlessCommand ParseOptionList(const QStringList& arguments, const QList<NetworkInterface>& interfaces)
{
    HeadlessCommand command;
    command.Options.Interface = DefaultInterface(interfaces);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        // Hands out the argument after the option and moves i onto it, so the loop's own increment
        // then goes to the next option. The argument is taken whatever it looks like: in "--port
        // --help" the value is "--help", which the port check refuses. Call it once for each value
        // wanted; nullopt means that the list has ended.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (option == QStringLiteral("--headless")) {
            // Accepted for either executable and without effect on the options.
            continue;
        } else if (option == QStringLiteral("--help")) {
            // Returns at once, so a mistake later in the list goes unreported, while one earlier
            // has already ended the parse.
            command.What = HeadlessCommand::Action::ShowHelp;
            return command;
        } else if (option == QStringLiteral("--version")) {
            command.What = HeadlessCommand::Action::ShowVersion;
            return command;
        } else if (option == QStringLiteral("--inactivity-timeout")) {
            command.Options.InactivityTimeout = true;
        } else if (option == QStringLiteral("--allow-links-outside-root")) {
            command.Options.AllowLinksOutsideRoot = true;
        } else if (option == QStringLiteral("--interface")) {
            const std::optional<QString> text = value();
            QHostAddress address;
            if (!text || !address.setAddress(*text) || (address.protocol() != QAbstractSocket::IPv4Protocol &&
                                                        address.protocol() != QAbstractSocket::IPv6Protocol))
                return Failure(QStringLiteral("--interface needs an IPv4 or IPv6 address such as 127.0.0.1 or ::1, "
                                              "0.0.0.0 for every IPv4 address or :: for every address"));
            // An address that matches no known interface is still used, with its first field left
            // empty. toString() gives one spelling for each address, so 0:0:0:0:0:0:0:1 becomes
            // ::1 and can match an entry written that way in the text comparison below.
            command.Options.Interface = NetworkInterface{QString(), address.toString()};
            // Every address is no one interface's.
            const bool every = address == QHostAddress(QHostAddress::AnyIPv4) ||
                               address == QHostAddress(QHostAddress::AnyIPv6);
            for (const NetworkInterface& candidate : interfaces) {
                if (!every && candidate.Address == address.toString())
                    command.Options.Interface = candidate;
            }
        } else if (option == QStringLiteral("--port")) {
            const std::optional<QString> text = value();
            bool ok = false;
            // A missing value leaves ok false, as text that is no number does, so neither passes
            // for port 0. The limit is tested before the cast, which would turn 65536 into 0.
            const uint port = text ? text->toUInt(&ok) : 0;
            if (!ok || port > 65535)
                return Failure(QStringLiteral("--port needs a port number from 0 to 65535"));
            command.Options.Port = quint16(port);
        } else if (option == QStringLiteral("--pasv-address")) {
            const std::optional<QString> text = value();
            // Empty would say nothing: leaving the option out says the local address.
            if (!text || text->isEmpty() || !NetworkLimits::IsPassiveAddress(*text))
                return Failure(QStringLiteral("--pasv-address needs an IPv4 address or a host name"));
            command.Options.Network.PassiveAddress = *text;
        } else if (option == QStringLiteral("--pasv-ports")) {
            const std::optional<QString> text = value();
            // Exactly two parts are needed: "50000" gives one and "1-2-3" gives three, and in both
            // cases lowOk and highOk stay false. A missing value is split as empty text and ends
            // the same way.
            const QStringList bounds = text.value_or(QString()).split(u'-');
            bool lowOk = false;
            bool highOk = false;
            const uint low = bounds.size() == 2 ? bounds[0].toUInt(&lowOk) : 0;
            const uint high = bounds.size() == 2 ? bounds[1].toUInt(&highOk) : 0;
            if (!lowOk || !highOk || !NetworkLimits::IsPassivePortRange(low, high))
                return Failure(QStringLiteral("--pasv-ports needs a range MIN-MAX within 1024-65535, such as 50000-50100"));
            command.Options.Network.PassivePortLow = quint16(low);
            command.Options.Network.PassivePortHigh = quint16(high);
        } else if (option == QStringLiteral("--proxy-protocol")) {
            const std::optional<QString> text = value();
            const std::optional<QList<QHostAddress>> balancers = NetworkLimits::BalancerList(text.value_or(QString()));
            if (!balancers)
                return Failure(QStringLiteral("--proxy-protocol needs the IPv4 or IPv6 addresses of the load balancers, "
                                              "separated by commas, at most %1").arg(FTP::Limits::kMostBalancers));
            // Replaces the whole list, so a second --proxy-protocol does not add to the first.
            command.Options.Network.Balancers = *balancers;
        } else if (option == QStringLiteral("--max-per-address")) {
            const std::optional<QString> text = value();
            bool ok = false;
            // ok tells a typed 0 from text that is no number, since both leave count at 0.
            const int count = text ? text->toInt(&ok) : 0;
            if (!ok || !NetworkLimits::IsPerAddressCount(count))
                return Failure(QStringLiteral("--max-per-address needs a number of connections from 1 up"));
            command.Options.Network.MaximumPerAddress = count;
        } else if (option == QStringLiteral("--max-sessions")) {
            const std::optional<QString> text = value();
            bool ok = false;
            const int count = text ? text->toInt(&ok) : 0;
            // The highest count accepted is kMostSessions; kMaximumSessions, shown in the help
            // text, is the default.
            if (!ok || !NetworkLimits::IsSessionCount(count))
                return Failure(QStringLiteral("--max-sessions needs a number of connections from 1 to %1")
                                   .arg(FTP::Limits::kMostSessions));
            command.Options.Network.MaximumSessions = count;
        } else if (option == QStringLiteral("--banner")) {
            const std::optional<QString> text = value();
            if (!text || !IsBannerText(*text))
                return Failure(QStringLiteral("--banner needs one line of text without control characters, "
                                              "at most %1 characters")
                                   .arg(FTP::Limits::kMaximumBanner));
            // Blanks at either end survive when typed on the command line, while
            // ConfigLineArguments has already trimmed those of a file.
            command.Options.Banner = *text;
        } else if (option == QStringLiteral("--transfer-log")) {
            const std::optional<QString> text = value();
            // Only the presence of a path is checked; the file is not opened during parsing. The
            // users file and the two TLS files are treated the same way.
            if (!text || text->isEmpty())
                return Failure(QStringLiteral("--transfer-log needs the path of a file"));
            command.Options.TransferLog = *text;
        } else if (option == QStringLiteral("--users")) {
            const std::optional<QString> text = value();
            if (!text || text->isEmpty())
                return Failure(QStringLiteral("--users needs the path of the users file"));
            command.Options.UsersFile = *text;
        } else if (option == QStringLiteral("--anonymous-root")) {
            const std::optional<QString> text = value();
            // Unlike the other paths, this one must already exist, and as a folder. When it comes
            // from the configuration file it is looked up twice, once for its line and once in the
            // merged list.
            if (!text || !FileItem::ForPath(*text).IsFolder())
                return Failure(QStringLiteral("--anonymous-root needs an existing folder"));
            command.Options.AnonymousRoot = FileItem::ForPath(*text).AbsolutePath();
        } else if (option == QStringLiteral("--anonymous-permissions")) {
            const std::optional<QString> text = value();
            // A missing value and letters that FromLetters refuses both end as nullopt, so one
            // test below covers them.
            const std::optional<FTP::Permissions> allowed =
                text ? FTP::Permissions::FromLetters(*text) : std::optional<FTP::Permissions>();
            if (!allowed)
                return Failure(QStringLiteral("--anonymous-permissions needs letters from r, w and d, or -"));
            command.Options.AnonymousPermissions = *allowed;
        } else if (option == QStringLiteral("--tls-cert") || option == QStringLiteral("--tls-key")) {
            // option is a reference bound before value() moves i, so it still names the option in
            // the message and in the choice of field below.
            const std::optional<QString> text = value();
            if (!text || text->isEmpty())
                return Failure(QStringLiteral("%1 needs a PEM file").arg(option));
            (option == QStringLiteral("--tls-cert") ? command.Options.TlsCertificate : command.Options.TlsKey) = *text;
        } else if (option == QStringLiteral("--tls-required")) {
            command.Options.TlsRequired = true;
        } else if (option == QStringLiteral("--tls-exempt-anonymous")) {
            command.Options.TlsAnonymousExempt = true;
        } else if (option == QStringLiteral("--no-tls-require-reuse")) {
            // The one flag that switches a setting off; the others set theirs to true.
            command.Options.TlsRequireReuse = false;
        } else {
            // A bare word ends here too: flags take no value on the command line, so
            // "--tls-required yes" fails with "unknown option: yes".
            return Failure(QStringLiteral("unknown option: %1 (see --help)").arg(option));
        }
    }
    return command;
}

// Returns the command unchanged, or a failure in its place when options that need each other are
// not all there.
HeadlessCommand CheckTogether(HeadlessCommand command)
{
    // The two tests differ only when exactly one of the files is named; both or neither passes.
    if (command.Options.TlsCertificate.isEmpty() != command.Options.TlsKey.isEmpty())
        return Failure(QStringLiteral("--tls-cert and --tls-key go together"));
    // Certificate and key are both set or both empty by now, so looking at the certificate alone
    // is enough. This relies on the check above coming first.
    if (command.Options.TlsRequired && command.Options.TlsCertificate.isEmpty())
        return Failure(QStringLiteral("--tls-required needs --tls-cert and --tls-key"));
    return command;
}

} // namespace
