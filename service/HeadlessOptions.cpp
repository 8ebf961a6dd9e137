#include "service/HeadlessOptions.h"

#include "platform/FileItem.h"

#include <QHostAddress>

namespace {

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

QString ProgramVersion() { return QStringLiteral(TAVRIN_VERSION); }

QString HeadlessUsage(Executable executable)
{
    const QString name = ExecutableName(executable);
    const QString indent(name.size() + 8, u' ');
    const bool window = executable == Executable::Window;
    QString usage = window ? QStringLiteral("Usage: %1 [--headless [--interface ADDRESS] [--port N] [--users FILE]\n"
                                            "%2[--anonymous-root DIR] [--inactivity-timeout] [--max-per-address N]\n"
                                            "%2[--allow-links-outside-root] [--pasv-address ADDR] [--pasv-ports MIN-MAX]\n"
                                            "%2[--tls-cert FILE --tls-key FILE [--tls-required]\n"
                                            "%2 [--tls-exempt-anonymous] [--no-tls-require-reuse]]]\n\n"
                                            "Without --headless the server opens its window.\n"
                                            "  --headless            serve without a window; log lines go to standard output\n")
                           : QStringLiteral("Usage: %1 [--interface ADDRESS] [--port N] [--users FILE]\n"
                                            "%2[--anonymous-root DIR] [--inactivity-timeout] [--max-per-address N]\n"
                                            "%2[--allow-links-outside-root] [--pasv-address ADDR] [--pasv-ports MIN-MAX]\n"
                                            "%2[--tls-cert FILE --tls-key FILE [--tls-required]\n"
                                            "%2 [--tls-exempt-anonymous] [--no-tls-require-reuse]]\n\n"
                                            "Serves without a window; log lines go to standard output.\n");
    usage = usage.arg(name, indent);
    usage += QStringLiteral(
        "  --interface ADDRESS   the IPv4 or IPv6 address to listen on, 0.0.0.0 for every IPv4\n"
        "                        address, :: for every address (default: the first interface\n"
        "                        with an IPv4 address)\n"
        "  --pasv-address ADDR   the IPv4 address (or host name, looked up every few minutes)\n"
        "                        that PASV names to clients outside the local networks\n"
        "  --pasv-ports MIN-MAX  the ports passive data connections listen on (default: %2-%3)\n"
        "  --port N              the control port, 0 for any free port (default: %1)\n"
        "  --users FILE          the users file (default: Users.txt in the resources folder)\n"
        "  --anonymous-root DIR  allow anonymous logon with this root folder\n"
        "  --inactivity-timeout  end sessions that stay idle for one minute\n"
        "  --max-per-address N   connections allowed from one client address (default: 8)\n"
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
                 .arg(FTP::Limits::kPassivePortLow)
                 .arg(FTP::Limits::kPassivePortHigh);
    return usage;
}

HeadlessCommand ParseHeadlessArguments(const QStringList& arguments, const QList<NetworkInterface>& interfaces)
{
    HeadlessCommand command;
    command.Options.Interface = DefaultInterface(interfaces);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (option == QStringLiteral("--headless")) {
            continue;
        } else if (option == QStringLiteral("--help")) {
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
            const uint port = text ? text->toUInt(&ok) : 0;
            if (!ok || port > 65535)
                return Failure(QStringLiteral("--port needs a port number from 0 to 65535"));
            command.Options.Port = quint16(port);
        } else if (option == QStringLiteral("--pasv-address")) {
            const std::optional<QString> text = value();
            const QHostAddress address(text.value_or(QString()));
            const bool hostName = text && !text->isEmpty() && address.isNull() && !text->contains(u':');
            if (!text || (!hostName && address.protocol() != QAbstractSocket::IPv4Protocol))
                return Failure(QStringLiteral("--pasv-address needs an IPv4 address or a host name"));
            command.Options.PassiveAddress = *text;
        } else if (option == QStringLiteral("--pasv-ports")) {
            const std::optional<QString> text = value();
            const QStringList bounds = text.value_or(QString()).split(u'-');
            bool lowOk = false;
            bool highOk = false;
            const uint low = bounds.size() == 2 ? bounds[0].toUInt(&lowOk) : 0;
            const uint high = bounds.size() == 2 ? bounds[1].toUInt(&highOk) : 0;
            if (!lowOk || !highOk || low < 1024 || high > 65535 || low > high)
                return Failure(QStringLiteral("--pasv-ports needs a range MIN-MAX within 1024-65535, such as 50000-50100"));
            command.Options.PassivePortLow = quint16(low);
            command.Options.PassivePortHigh = quint16(high);
        } else if (option == QStringLiteral("--max-per-address")) {
            const std::optional<QString> text = value();
            bool ok = false;
            const int count = text ? text->toInt(&ok) : 0;
            if (!ok || count < 1)
                return Failure(QStringLiteral("--max-per-address needs a number of connections from 1 up"));
            command.Options.MaximumPerAddress = count;
        } else if (option == QStringLiteral("--users")) {
            const std::optional<QString> text = value();
            if (!text || text->isEmpty())
                return Failure(QStringLiteral("--users needs the path of the users file"));
            command.Options.UsersFile = *text;
        } else if (option == QStringLiteral("--anonymous-root")) {
            const std::optional<QString> text = value();
            if (!text || !FileItem::ForPath(*text).IsFolder())
                return Failure(QStringLiteral("--anonymous-root needs an existing folder"));
            command.Options.AnonymousRoot = FileItem::ForPath(*text).AbsolutePath();
        } else if (option == QStringLiteral("--tls-cert") || option == QStringLiteral("--tls-key")) {
            const std::optional<QString> text = value();
            if (!text || text->isEmpty())
                return Failure(QStringLiteral("%1 needs a PEM file").arg(option));
            (option == QStringLiteral("--tls-cert") ? command.Options.TlsCertificate : command.Options.TlsKey) = *text;
        } else if (option == QStringLiteral("--tls-required")) {
            command.Options.TlsRequired = true;
        } else if (option == QStringLiteral("--tls-exempt-anonymous")) {
            command.Options.TlsAnonymousExempt = true;
        } else if (option == QStringLiteral("--no-tls-require-reuse")) {
            command.Options.TlsRequireReuse = false;
        } else {
            return Failure(QStringLiteral("unknown option: %1 (see --help)").arg(option));
        }
    }
    if (command.Options.TlsCertificate.isEmpty() != command.Options.TlsKey.isEmpty())
        return Failure(QStringLiteral("--tls-cert and --tls-key go together"));
    if (command.Options.TlsRequired && command.Options.TlsCertificate.isEmpty())
        return Failure(QStringLiteral("--tls-required needs --tls-cert and --tls-key"));
    return command;
}
