/*
 * Checks the command line that selects and configures serving without a window, and two parts used
 * while serving: the batching of log lines and the public address for passive transfers. Argument
 * lists go through ParseHeadlessArguments against a fixed list of interfaces, and the resulting
 * command is compared field by field; bad input has to give Fail with an error on one line. The
 * balancer list also goes through ConfigLineArguments, which turns a configuration line into
 * arguments for the same parser. The log and host name tests need a running event loop, since
 * their results come on a later turn.
 */
#include "ftp/Limits.h"
#include "service/HeadlessOptions.h"
#include "service/LogBatch.h"
#include "service/ServerCore.h"

#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(HeadlessCommand::Action)

namespace {

const QList<NetworkInterface> kInterfaces = {
    {QStringLiteral("none"), QStringLiteral("0.0.0.0")},
    {QStringLiteral("lo"), QStringLiteral("127.0.0.1")},
    {QStringLiteral("eth0"), QStringLiteral("192.0.2.7")},
};

} // namespace

// The command line that both executables take.
class ServiceTest : public QObject {
    Q_OBJECT

private slots:
    // Lines of one turn are written together at its end, in order and whole;
    // a turn's lines past the bound go at once; nothing held is lost at the end.
    void logLinesOfATurnGoTogether()
    {
        // Declared outside the block below because the batch still writes into it while being
        // destroyed.
        QList<QByteArray> writes;
        {
            LogBatch batch([&writes](const QByteArray& bytes) { writes.append(bytes); });
            batch.Add(QStringLiteral("one"));
            batch.Add(QStringLiteral("caf\u00e9 two"));
            // Nothing is written inside Add while the lines are few; QTRY_COMPARE then turns the
            // event loop, which lets the batch write both at once.
            QVERIFY(writes.isEmpty());
            QTRY_COMPARE(writes.size(), 1);
            QCOMPARE(writes.first(), QByteArray("one\ncaf\xc3\xa9 two\n"));

            // As long as the bound by itself, so with "three" and the two line ends the batch is
            // past it by 7 bytes.
            const QString big(FTP::Limits::kLogBatchBytes, u'x');
            batch.Add(QStringLiteral("three"));
            batch.Add(big);
            // Checked without a turn of the loop, so the write must have happened inside Add. The
            // line already held goes out ahead of the big one, in the same write.
            QCOMPARE(writes.size(), 2);
            QCOMPARE(writes.last(), "three\n" + big.toUtf8() + '\n');

            // Held when the block ends: the batch's destructor has to write it, as no turn of the
            // loop comes in between.
            batch.Add(QStringLiteral("four"));
        }
        QCOMPARE(writes.size(), 3);
        QCOMPARE(writes.last(), QByteArray("four\n"));
    }

    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<HeadlessCommand::Action>("action");
        // The name of the interface found. It is empty when the address is acceptable but not
        // matched to a listed interface.
        QTest::addColumn<QString>("interface");
        QTest::addColumn<int>("port");
        using A = HeadlessCommand::Action;
        const int standard = FTP::Limits::kDefaultControlPort;
        QTest::newRow("defaults") << QStringList{} << A::Serve << "lo" << standard;
        QTest::newRow("--headless among them")
            << QStringList{"--headless", "--port", "0"} << A::Serve << "lo" << 0;
        QTest::newRow("known interface") << QStringList{"--interface", "192.0.2.7"} << A::Serve << "eth0" << standard;
        QTest::newRow("unknown address kept") << QStringList{"--interface", "10.1.2.3"} << A::Serve << "" << standard;
        QTest::newRow("IPv6 address") << QStringList{"--interface", "::1"} << A::Serve << "" << standard;
        QTest::newRow("every address") << QStringList{"--interface", "::"} << A::Serve << "" << standard;
        QTest::newRow("every IPv4 address") << QStringList{"--interface", "0.0.0.0"} << A::Serve << "" << standard;
        QTest::newRow("highest port") << QStringList{"--port", "65535"} << A::Serve << "lo" << 65535;
        // Parsing ends at --help, so the unknown option after it is no error. Interface and port
        // are not compared for this row, as parsing() returns early unless the action is Serve.
        QTest::newRow("help wins") << QStringList{"--port", "1", "--help", "--bogus"} << A::ShowHelp << "lo" << 1;
        QTest::newRow("version") << QStringList{"--version"} << A::ShowVersion << "lo" << standard;
        // Missing values, values out of range, reversed ranges, names where addresses are needed,
        // and unknown words each have to fail. The full stop ends the row's name visibly:
        // "--users" alone and "--users" with an empty value would otherwise differ by a trailing
        // space.
        for (const QStringList& bad : QList<QStringList>{{"--port", "65536"}, {"--port", "-1"}, {"--port"},
                                                          {"--interface", "localhost"}, {"--interface"}, {"--users"},
                                                          {"--pasv-address"}, {"--pasv-address", ""},
                                                          {"--pasv-address", "2001:db8::5"},
                                                          {"--pasv-address", "ftp.example.net\r\n227 x"},
                                                          {"--pasv-address", "ftp.example.net\x01"},
                                                          {"--pasv-address", "ftp example.net"}, {"--pasv-address", "40"},
                                                          {"--pasv-ports", "1023-2000"}, {"--pasv-ports", "3000-2000"},
                                                          {"--pasv-ports", "3000-65536"}, {"--pasv-ports", "3000"},
                                                          {"--pasv-ports", "a-b"}, {"--pasv-ports"},
                                                          {"--users", ""}, {"--anonymous-root", "/no/such/folder"},
                                                          {"--transfer-log"}, {"--transfer-log", ""}, {"--bogus"}, {"headless"}})
            QTest::newRow(qPrintable(bad.join(u' ') + u'.')) << bad << A::Fail << "lo" << standard;
    }

    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(HeadlessCommand::Action, action);
        const HeadlessCommand command = ParseHeadlessArguments(arguments, kInterfaces);
        QCOMPARE(command.What, action);
        // An error text exists exactly when the action is Fail.
        QCOMPARE(command.Error.isEmpty(), action != HeadlessCommand::Action::Fail);
        // One of the bad arguments contains a line break, so an error that quoted it raw would
        // spill into a second line.
        QVERIFY(!command.Error.contains(u'\n'));
        if (action != HeadlessCommand::Action::Serve)
            return;
        QFETCH(QString, interface);
        QFETCH(int, port);
        QCOMPARE(command.Options.Interface.Name, interface);
        QCOMPARE(int(command.Options.Port), port);
    }

    void passiveOptions()
    {
        const HeadlessCommand command = ParseHeadlessArguments(
            {"--pasv-address", "ftp.example.net", "--pasv-ports", "50000-50100"}, kInterfaces);
        QCOMPARE(command.What, HeadlessCommand::Action::Serve);
        QCOMPARE(command.Options.Network.PassiveAddress, QStringLiteral("ftp.example.net"));
        QCOMPARE(command.Options.Network.PassivePortLow, quint16(50000));
        QCOMPARE(command.Options.Network.PassivePortHigh, quint16(50100));
        // With the address alone, the port range keeps its default.
        const HeadlessCommand literal = ParseHeadlessArguments({"--pasv-address", "203.0.113.7"}, kInterfaces);
        QCOMPARE(literal.Options.Network.PassiveAddress, QStringLiteral("203.0.113.7"));
        QCOMPARE(literal.Options.Network.PassivePortLow, FTP::Limits::kPassivePortLow);
        // Not in the list of interfaces, yet the address itself is kept to listen on.
        QCOMPARE(ParseHeadlessArguments({"--interface", "::"}, kInterfaces).Options.Interface.Address, QStringLiteral("::"));
    }

    void balancerOptions_data()
    {
        QTest::addColumn<QString>("value");
        // An empty list doubles as the sign that the value must be refused, so no row can expect
        // success with no balancers.
        QTest::addColumn<QStringList>("trusted"); // none for a value refused
        QTest::newRow("one IPv4") << "192.0.2.10" << QStringList{"192.0.2.10"};
        QTest::newRow("two, spaces") << "192.0.2.10, 2001:db8::1" << QStringList{"192.0.2.10", "2001:db8::1"};
        // Stored in its plain IPv4 form, the same as the first row's address.
        QTest::newRow("mapped is plain") << "::ffff:192.0.2.10" << QStringList{"192.0.2.10"};
        QTest::newRow("empty") << "" << QStringList();
        // The trailing comma makes an empty second item, and one bad item refuses the whole value,
        // the good address included.
        QTest::newRow("empty item") << "192.0.2.10," << QStringList();
        QTest::newRow("host name") << "lb.example.net" << QStringList();
        QTest::newRow("network") << "192.0.2.0/24" << QStringList();
        QTest::newRow("every IPv4 address") << "0.0.0.0" << QStringList();
        QTest::newRow("every address") << "::" << QStringList();
        QTest::newRow("short IPv4") << "10.1" << QStringList();
        QTest::newRow("scoped") << "fe80::1%eth0" << QStringList();
        // One plain address repeated 33 times, so the refusal concerns the list and not the form
        // of an item.
        QTest::newRow("33 addresses") << QStringList(33, QStringLiteral("192.0.2.1")).join(u',') << QStringList();
    }

    // The option and the configuration file's key alike.
    void balancerOptions()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, trusted);
        const auto fromFile = ConfigLineArguments(QStringLiteral("proxy-protocol = ") + value);
        // Turning the line into arguments succeeds even for values to be refused; judging the
        // value is left to ParseHeadlessArguments.
        QVERIFY(std::holds_alternative<QStringList>(fromFile));
        for (const QStringList& arguments : {QStringList{"--proxy-protocol", value}, std::get<QStringList>(fromFile)}) {
            const HeadlessCommand command = ParseHeadlessArguments(arguments, kInterfaces);
            QCOMPARE(command.What, trusted.isEmpty() ? HeadlessCommand::Action::Fail : HeadlessCommand::Action::Serve);
            QStringList parsed;
            for (const QHostAddress& address : command.Options.Network.Balancers)
                parsed << address.toString();
            // Compared for refused values too: a failed command must not carry a partly filled
            // list of balancers.
            QCOMPARE(parsed, trusted);
        }
    }

    // The lookup is never waited for; a name found replaces no address yet
    // and is logged. localhost is answered by the machine itself.
    void passiveAddressFollowsAHostName()
    {
        // Declared before the core, whose log callback refers to it, and so destroyed after it.
        QStringList lines;
        ServerCore core([](FTP::Server&, const QString&) {}, [&lines](const QString& text) { lines << text; });
        core.SetPassiveAddress(QStringLiteral("localhost"));
        // No turn of the loop has passed since the name was set, so the address is still null; the
        // lookup's answer arrives during the QTRY_COMPARE that follows.
        QVERIFY(core.Sessions().Policy().Passive->PublicAddress.isNull());
        QTRY_COMPARE(core.Sessions().Policy().Passive->PublicAddress, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(lines.contains(ServerTexts::PassiveAddressResolved.arg(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"))));
        // An address is used as it is, and empty is none.
        core.SetPassiveAddress(QStringLiteral("203.0.113.7"));
        // A literal address needs no lookup, so it is compared at once, without waiting.
        QCOMPARE(core.Sessions().Policy().Passive->PublicAddress, QHostAddress(QStringLiteral("203.0.113.7")));
        core.SetPassiveAddress(QString());
        QVERIFY(core.Sessions().Policy().Passive->PublicAddress.isNull());
    }

    void everyOptionTogether()
    {
        // A real folder, because an anonymous root that does not exist is refused. The users file
        // named below is not created here, and the command is accepted all the same.
        QTemporaryDir root;
        const HeadlessCommand command = ParseHeadlessArguments(
            {"--users", "/tmp/u.txt", "--anonymous-root", root.path(), "--inactivity-timeout", "--allow-links-outside-root"},
            kInterfaces);
        QCOMPARE(command.What, HeadlessCommand::Action::Serve);
        QCOMPARE(command.Options.UsersFile, QStringLiteral("/tmp/u.txt"));
        QCOMPARE(command.Options.AnonymousRoot, std::optional<QString>(root.path()));
        QVERIFY(command.Options.InactivityTimeout);
        QVERIFY(command.Options.AllowLinksOutsideRoot);
        // A root is a jail unless the operator says otherwise.
        QVERIFY(!ParseHeadlessArguments({}, kInterfaces).Options.AllowLinksOutsideRoot);
    }

    // The window names --headless; the daemon, which always serves without a
    // window, does not.
    void usageNamesItsExecutable()
    {
        const QString window = HeadlessUsage(Executable::Window);
        const QString daemon = HeadlessUsage(Executable::Daemon);
        QVERIFY(window.startsWith(QStringLiteral("Usage: tavrin-ftp [--headless [--interface ADDRESS]")));
        QVERIFY(daemon.startsWith(QStringLiteral("Usage: tavrin-ftpd [--interface ADDRESS]")));
        QVERIFY(!daemon.contains(QStringLiteral("--headless")));
        const QString portLine = QStringLiteral("(default: %1)").arg(FTP::Limits::kDefaultControlPort);
        QVERIFY(window.contains(portLine) && daemon.contains(portLine));
        // The daemon adds its account command after the options both share.
        const auto options = [](const QString& usage) {
            // Takes the text from the --config line up to the --version line. The usage line
            // before it and what the daemon adds after it differ by design, so they are left out
            // of the comparison.
            const qsizetype from = usage.indexOf(QStringLiteral("  --config"));
            return usage.mid(from, usage.indexOf(QStringLiteral("  --version")) - from);
        };
        QCOMPARE(options(window), options(daemon));
        QVERIFY(daemon.contains(QStringLiteral("tavrin-ftpd user add|passwd|remove|list")));
        QVERIFY(!window.contains(QStringLiteral(" user add")));
    }
};

// Runs with a QCoreApplication, so no display is needed, while the event loop that the waiting
// checks depend on is still there.
QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
