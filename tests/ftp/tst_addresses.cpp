// Addresses of both families: EPSV and EPRT, PASV's announced address, the
// passive port range, and the data connection's peer check over IPv6. Every
// server here listens on 127.0.0.1, ::1 or (for both at once) ::.

#include "common/DataLink.h"
#include "common/EngineHarness.h"
#include "ftp/DataEndpoint.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <vector>

using namespace FTP;

namespace {

// The tests compare replies byte for byte, and RawClient::ReadLine keeps the CR LF, so the line
// ends belong to these texts.
const QByteArray kStart = "150 Command acknowledged; about to open the data connection.\r\n";
const QByteArray kComplete = "226 The service has closed the data connection.\r\n";
const QByteArray kCannotOpen = "425 The service was unable to open the data connection.\r\n";

// EPSV, then a connection to the port it names at the address given.
std::unique_ptr<QTcpSocket> OpenExtendedPassive(RawClient& client, const QString& host)
{
    // A 229 reply names a port and no address, so the caller has to say which host to reach. Any
    // other reply parses as port 0 and ends here with null.
    const quint16 port = DataLink::ExtendedPassivePort(client.Command("EPSV"));
    if (port == 0)
        return nullptr;
    auto socket = DataLink::ConnectTo(port, QString(), host);
    // ConnectTo hands back its socket even when the wait timed out, so the state decides whether
    // the caller gets a connection or null.
    return socket->state() == QAbstractSocket::ConnectedState ? std::move(socket) : nullptr;
}

// RETR of a.txt ("abc") over an open data connection.
void ExpectDownload(RawClient& client, QTcpSocket& data)
{
    // The three steps follow the order on the wire: the 150 line, the bytes up to the close of the
    // data connection, then the 226 line. Reading both control lines also leaves none behind for
    // the next Command to take as its answer. A failed comparison returns from this helper only,
    // and the calling test goes on.
    QCOMPARE(client.Command("RETR a.txt"), kStart);
    QCOMPARE(DataLink::ReadUntilClosed(data), QByteArray("abc"));
    QCOMPARE(client.ReadLine(), kComplete);
}

// Ports first..first+count-1, each free on 127.0.0.1 when this was asked.
quint16 FreeRange(int count)
{
    // Tries up to 100 random starts and gives 0 when none had enough free neighbours, which
    // callers must check. The upper bound is exclusive, so the highest start is 59999 and adding a
    // small count stays within 65535.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint16 first = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        // Holds the ports already found while the next ones are tried. The listeners close when an
        // attempt ends, also on success, so the caller can bind the ports itself but has no
        // reservation on them.
        std::vector<std::unique_ptr<QTcpServer>> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            if (!held.back()->listen(QHostAddress::LocalHost, quint16(first + i)))
                break;
        }
        // The server that failed to listen is already in the vector when the loop breaks. With a
        // count of 3, a failure on the second port leaves 2 entries, but a failure on the third
        // leaves 3, so the size alone would accept it and the last one must be asked too.
        if (int(held.size()) == count && held.back()->isListening())
            return first;
    }
    return 0;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the suffix _data. The
// first tests call the parsing and address functions directly; most later ones log in to an engine
// of their own, so no session or setting passes from one row to the next. The peer check uses a
// bare EventSocket.
class AddressesTest : public QObject {
    Q_OBJECT
private slots:
    void extendedPortArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("parsed"); // "family address port", "malformed" or "family N"
        QTest::newRow("IPv4") << "|1|127.0.0.1|5001|" << "1 127.0.0.1 5001";
        QTest::newRow("IPv6") << "|2|::1|5001|" << "2 ::1 5001";
        // The address is compared in the form QHostAddress prints, so the long spelling comes back
        // as ::1. 65535 is the highest port taken; the row with 65536 lies just beyond it.
        QTest::newRow("IPv6 long form") << "|2|0:0:0:0:0:0:0:1|65535|" << "2 ::1 65535";
        QTest::newRow("other delimiter") << "!1!10.0.0.5!21!" << "1 10.0.0.5 21";
        QTest::newRow("delimiter 126") << "~2~fe80::1~21~" << "2 fe80::1 21";
        // A well-formed argument with an unknown family is told apart from a malformed one and
        // keeps its number, since it earns a different reply: 522 rather than 501, as eprtReplies
        // expects.
        QTest::newRow("unknown family") << "|3|127.0.0.1|5001|" << "family 3";
        // The family number and the kind of address must agree; neither is corrected from the
        // other.
        QTest::newRow("family and address apart") << "|1|::1|5001|" << "malformed";
        QTest::newRow("IPv4 as IPv6") << "|2|127.0.0.1|5001|" << "malformed";
        QTest::newRow("short IPv4") << "|1|127.1|5001|" << "malformed";
        QTest::newRow("octal-looking IPv4") << "|1|010.0.0.1|5001|" << "malformed";
        QTest::newRow("IPv6 with a scope") << "|2|fe80::1%lo|5001|" << "malformed";
        QTest::newRow("mixed delimiters") << "|1!127.0.0.1|5001|" << "malformed";
        // The literals are split because a hex escape takes every hex digit that follows: "\x7f1"
        // would be one escape, not the delimiter and a 1. Code 127 is just past ~, code 126, which
        // is still accepted above; the space row tests the other end.
        QTest::newRow("delimiter 127") << "\x7f" "1\x7f" "127.0.0.1\x7f" "5001\x7f" << "malformed";
        QTest::newRow("space delimiter") << " 1 127.0.0.1 5001 " << "malformed";
        // Digits also occur inside the fields, so a digit as delimiter would leave it unclear
        // where a field ends.
        QTest::newRow("digit delimiter") << "111127.0.0.115001" << "malformed";
        QTest::newRow("no last delimiter") << "|1|127.0.0.1|5001" << "malformed";
        QTest::newRow("one field more") << "|1|127.0.0.1|5001|x|" << "malformed";
        QTest::newRow("port 0") << "|1|127.0.0.1|0|" << "malformed";
        QTest::newRow("port 65536") << "|1|127.0.0.1|65536|" << "malformed";
        QTest::newRow("signed port") << "|1|127.0.0.1|+21|" << "malformed";
        QTest::newRow("empty port") << "|1|127.0.0.1||" << "malformed";
        QTest::newRow("empty family") << "||127.0.0.1|21|" << "malformed";
        QTest::newRow("empty") << "" << "malformed";
    }

    void extendedPortArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, parsed);
        const ExtendedPort port = ParseExtendedPortArgument(argument);
        // Any verdict other than the two handled below shows as malformed. Family is read for both
        // of those, Target only for a valid argument.
        QString seen = QStringLiteral("malformed");
        if (port.Result == ExtendedPort::Verdict::UnknownFamily)
            seen = QStringLiteral("family %1").arg(port.Family);
        else if (port.Result == ExtendedPort::Verdict::Valid)
            seen = QStringLiteral("%1 %2 %3").arg(port.Family).arg(port.Target.Address.toString()).arg(port.Target.Port);
        QCOMPARE(seen, parsed);
    }

    void localNetworkAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("loopback 127/8") << "127.255.0.9" << true;
        QTest::newRow("10/8") << "10.1.2.3" << true;
        QTest::newRow("172.16/12 low") << "172.16.0.1" << true;
        QTest::newRow("172.16/12 high") << "172.31.255.254" << true;
        QTest::newRow("172.32 is public") << "172.32.0.1" << false;
        QTest::newRow("172.15 is public") << "172.15.255.255" << false;
        QTest::newRow("192.168/16") << "192.168.1.5" << true;
        QTest::newRow("192.169 is public") << "192.169.0.1" << false;
        QTest::newRow("IPv4 link-local") << "169.254.10.1" << true;
        QTest::newRow("public IPv4") << "203.0.113.7" << false;
        // An IPv4 address mapped into IPv6 is judged by the IPv4 address inside it, the form in
        // which a dual-stack listener can see its IPv4 clients.
        QTest::newRow("mapped private") << "::ffff:192.168.1.5" << true;
        QTest::newRow("mapped public") << "::ffff:198.51.100.1" << false;
        QTest::newRow("IPv6 loopback") << "::1" << true;
        QTest::newRow("IPv6 link-local") << "fe80::1" << true;
        // Unique-local addresses are fc00::/7, which covers both first bytes, fc and fd.
        QTest::newRow("unique-local fc") << "fc00::5" << true;
        QTest::newRow("unique-local fd") << "fd12:3456::1" << true;
        QTest::newRow("global IPv6") << "2001:db8::5" << false;
    }

    void localNetworkAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QCOMPARE(IsLocalNetworkAddress(QHostAddress(address)), local);
    }

    void announcedAddresses_data()
    {
        QTest::addColumn<QString>("configured"); // the public address, empty for none
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("announced");
        // Must equal the local address that announcedAddresses passes to the function; the rows
        // that expect it say that the configured address was not used.
        const QString local = QStringLiteral("192.168.1.5");
        QTest::newRow("none, public client") << "" << "198.51.100.1" << local;
        QTest::newRow("public client") << "203.0.113.7" << "198.51.100.1" << "203.0.113.7";
        // A mapped client must get the same answer as its plain IPv4 form in the row above.
        QTest::newRow("mapped public client") << "203.0.113.7" << "::ffff:198.51.100.1" << "203.0.113.7";
        QTest::newRow("LAN client") << "203.0.113.7" << "192.168.1.20" << local;
        QTest::newRow("loopback client") << "203.0.113.7" << "127.0.0.1" << local;
        QTest::newRow("link-local client") << "203.0.113.7" << "169.254.3.3" << local;
        QTest::newRow("10/8 client") << "203.0.113.7" << "10.9.9.9" << local;
    }

    void announcedAddresses()
    {
        QFETCH(QString, configured);
        QFETCH(QString, client);
        QFETCH(QString, announced);
        PassiveSettings settings;
        settings.PublicAddress = QHostAddress(configured);
        QCOMPARE(AnnouncedAddress(settings, QHostAddress(QStringLiteral("192.168.1.5")), QHostAddress(client)).toString(),
                 announced);
    }

    // Behind a load balancer the balancer's address is the one to reach,
    // whatever network the client is on; without one configured, the local.
    void announcedAddressesToRelayedClients_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("announced");
        // Here a loopback or LAN client gets the configured address, where announcedAddresses
        // expects the local one for such clients.
        QTest::newRow("loopback client") << "127.0.0.1" << "127.0.0.9" << "127.0.0.1";
        QTest::newRow("LAN client") << "10.0.0.1" << "192.168.1.20" << "10.0.0.1";
        QTest::newRow("public client") << "203.0.113.7" << "198.51.100.1" << "203.0.113.7";
        QTest::newRow("none configured") << "" << "198.51.100.1" << "192.168.1.5";
    }

    void announcedAddressesToRelayedClients()
    {
        QFETCH(QString, configured);
        QFETCH(QString, client);
        QFETCH(QString, announced);
        PassiveSettings settings;
        settings.PublicAddress = QHostAddress(configured);
        QCOMPARE(AnnouncedAddress(settings, QHostAddress(QStringLiteral("192.168.1.5")), QHostAddress(client), true)
                     .toString(),
                 announced);
    }

    // A public address configured: a loopback client still gets the local
    // one (the announced address is never connected to here).
    void pasvNamesTheLocalAddressToALoopbackClient()
    {
        EngineHarness engine;
        engine.Passive().PublicAddress = QHostAddress(QStringLiteral("203.0.113.7"));
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        ExpectDownload(client, *data);
    }

    // Listening on every address, PASV names the one the client reached,
    // never 0.0.0.0; an IPv4 and an IPv6 client are served at once.
    void listenerOnEveryAddressServesBothFamilies_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::newRow("0.0.0.0") << "0.0.0.0";
        QTest::newRow("::") << "::";
    }

    void listenerOnEveryAddressServesBothFamilies()
    {
        QFETCH(QString, listen);
        EngineHarness engine(listen);
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient ipv4;
        // The host is given because the harness would otherwise use its own: ::1 when it listens
        // on ::, and the wildcard itself for 0.0.0.0.
        QVERIFY(engine.LogIn(ipv4, QStringLiteral("127.0.0.1")));
        auto data = DataLink::OpenPassive(ipv4);
        QVERIFY(data);
        QVERIFY(engine.Log.contains(QStringLiteral("Remote host connected from 127.0.0.1 on port %1").arg(ipv4.LocalPort())));
        if (listen == QStringLiteral("::")) {
            RawClient ipv6;
            QVERIFY(engine.LogIn(ipv6, QStringLiteral("::1")));
            QVERIFY(engine.Log.contains(QStringLiteral("Remote host connected from ::1 on port %1").arg(ipv6.LocalPort())));
            auto data6 = OpenExtendedPassive(ipv6, QStringLiteral("::1"));
            QVERIFY(data6);
            ExpectDownload(ipv6, *data6);
        }
        // This data connection was opened before the IPv6 client logged in and stayed open through
        // that client's whole download, so the two sessions must not disturb each other.
        ExpectDownload(ipv4, *data);
    }

    void epsvReplies_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply"); // empty: a 229 reply
        // The number in a 522 reply is the family of the control connection, not the one asked
        // for: on IPv4, both EPSV 2 and EPSV 3 are told to use 1.
        const QByteArray use1 = "522 Network protocol not supported, use (1)\r\n";
        const QByteArray use2 = "522 Network protocol not supported, use (2)\r\n";
        QTest::newRow("IPv4 EPSV") << "127.0.0.1" << QByteArray("EPSV") << QByteArray();
        QTest::newRow("IPv4 EPSV 1") << "127.0.0.1" << QByteArray("EPSV 1") << QByteArray();
        QTest::newRow("IPv4 EPSV 2") << "127.0.0.1" << QByteArray("EPSV 2") << use1;
        QTest::newRow("IPv4 EPSV 3") << "127.0.0.1" << QByteArray("EPSV 3") << use1;
        QTest::newRow("IPv4 EPSV x") << "127.0.0.1" << QByteArray("EPSV x")
                                     << QByteArray("501 Syntax error in parameters or arguments.\r\n");
        QTest::newRow("IPv6 EPSV") << "::1" << QByteArray("EPSV") << QByteArray();
        QTest::newRow("IPv6 EPSV 2") << "::1" << QByteArray("EPSV 2") << QByteArray();
        QTest::newRow("IPv6 EPSV 1") << "::1" << QByteArray("EPSV 1") << use2;
        QTest::newRow("IPv6 PASV") << "::1" << QByteArray("PASV")
                                   << QByteArray("425 PASV cannot name an IPv6 address: use EPSV.\r\n");
        // The last two numbers are the port's high and low byte: 19 * 256 + 137 = 5001.
        QTest::newRow("IPv6 PORT") << "::1" << QByteArray("PORT 127,0,0,1,19,137")
                                   << QByteArray("425 PORT cannot name an IPv6 address: use EPRT.\r\n");
        // The reply column holds just the first line of the FEAT answer; the test looks for the
        // two feature lines itself.
        QTest::newRow("FEAT names them") << "127.0.0.1" << QByteArray("FEAT") << QByteArray("211-Features:\r\n");
    }

    void epsvReplies()
    {
        QFETCH(QString, listen);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine(listen);
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // FEAT answers with several lines. Command would read the first and leave the others, so
        // ReadReply collects them up to the last.
        if (command == "FEAT") {
            client.SendLine(command);
            const QList<QByteArray> lines = client.ReadReply();
            QCOMPARE(lines.first(), reply);
            QVERIFY(lines.contains(" EPSV\r\n"));
            QVERIFY(lines.contains(" EPRT\r\n"));
            return;
        }
        const QByteArray answer = client.Command(command);
        if (!reply.isEmpty()) {
            QCOMPARE(answer, reply);
            return;
        }
        const quint16 port = DataLink::ExtendedPassivePort(answer);
        QVERIFY2(port != 0, answer.constData());
        // Builds the reply again from the parsed number, which catches what the pattern lets
        // through. A port of 70000 would be cut to 4464 in 16 bits, and leading zeros would
        // vanish, so neither would give the same text.
        QCOMPARE(answer, "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)\r\n");
        auto data = DataLink::ConnectTo(port, QString(), listen);
        QCOMPARE(data->state(), QAbstractSocket::ConnectedState);
        ExpectDownload(client, *data);
    }

    void eprtReplies_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QByteArray>("argument"); // %p: the test listener's port
        QTest::addColumn<QByteArray>("reply");    // empty: 200, then a download over it
        const QByteArray syntax = "501 Syntax error in parameters or arguments.\r\n";
        const QByteArray refused = "504 Command not implemented for that parameter.\r\n";
        const QByteArray use1 = "522 Network protocol not supported, use (1)\r\n";
        const QByteArray use2 = "522 Network protocol not supported, use (2)\r\n";
        QTest::newRow("IPv4") << "127.0.0.1" << QByteArray("|1|127.0.0.1|%p|") << QByteArray();
        QTest::newRow("IPv4, other delimiter") << "127.0.0.1" << QByteArray("#1#127.0.0.1#%p#") << QByteArray();
        QTest::newRow("IPv6") << "::1" << QByteArray("|2|::1|%p|") << QByteArray();
        // The family is refused before the address matters: both a known family that differs from
        // the control connection's and an unknown one, such as 9, get 522 with the usable family.
        QTest::newRow("IPv6 on IPv4") << "127.0.0.1" << QByteArray("|2|::1|%p|") << use1;
        QTest::newRow("IPv4 on IPv6") << "::1" << QByteArray("|1|127.0.0.1|%p|") << use2;
        QTest::newRow("unknown family") << "127.0.0.1" << QByteArray("|9|127.0.0.1|%p|") << use1;
        QTest::newRow("wrong peer") << "127.0.0.1" << QByteArray("|1|127.0.0.2|%p|") << refused;
        QTest::newRow("third party") << "127.0.0.1" << QByteArray("|1|192.0.2.1|%p|") << refused;
        // 1023 is the last of the privileged ports, which are refused even at the client's own
        // address.
        QTest::newRow("privileged port") << "127.0.0.1" << QByteArray("|1|127.0.0.1|1023|") << refused;
        QTest::newRow("IPv6 privileged port") << "::1" << QByteArray("|2|::1|22|") << refused;
        QTest::newRow("mixed delimiters") << "127.0.0.1" << QByteArray("|1#127.0.0.1|%p|") << syntax;
        QTest::newRow("bad port") << "127.0.0.1" << QByteArray("|1|127.0.0.1|99999|") << syntax;
        QTest::newRow("no argument") << "127.0.0.1" << QByteArray() << syntax;
    }

    void eprtReplies()
    {
        QFETCH(QString, listen);
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, reply);
        EngineHarness engine(listen);
        engine.Make(QStringLiteral("a.txt"), "abc");
        QTcpServer target;
        // Listens before the command is built, because the system picks the port and the argument
        // has to name it.
        QVERIFY(target.listen(QHostAddress(listen)));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const QByteArray command = "EPRT " + argument.replace("%p", QByteArray::number(target.serverPort()));
        if (!reply.isEmpty()) {
            // Trimming matters for the row without an argument, where "EPRT " becomes a bare
            // "EPRT".
            QCOMPARE(client.Command(command.trimmed()), reply);
            // A refused EPRT must not reach the target. The reply has already arrived, so this
            // asks once and does not wait.
            QVERIFY(!target.waitForNewConnection(0));
            return;
        }
        QCOMPARE(client.Command(command), QByteArray("200 EPRT command successful.\r\n"));
        // The connection is awaited before RETR is sent, so the engine has to connect on EPRT
        // itself; if it waited for the transfer command, this would time out and give null.
        auto data = DataLink::Accept(target);
        QVERIFY(data);
        ExpectDownload(client, *data);
    }

    void epsvAllKeepsTheClientToEpsv()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("EPSV ALL"), QByteArray("200 EPSV ALL command successful.\r\n"));
        // The three commands below are well formed and fit an IPv4 session, so it is the earlier
        // EPSV ALL that refuses them. EPSV itself must go on working in the same session.
        const QByteArray refused = "503 Only EPSV is allowed after EPSV ALL.\r\n";
        QCOMPARE(client.Command("PORT 127,0,0,1,19,137"), refused);
        QCOMPARE(client.Command("PASV"), refused);
        QCOMPARE(client.Command("EPRT |1|127.0.0.1|5001|"), refused);
        QVERIFY(DataLink::ExtendedPassivePort(client.Command("EPSV")) != 0);
    }

    // The passive listener binds the control connection's address, so a
    // stranger cannot reach it from another address of ::1; the check
    // itself is the socket's, tried here on a dual-stack listener with a
    // peer of each family.
    void peerCheckOfBothFamilies_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("taken");
        QTest::newRow("IPv6 peer") << "::1" << "::1" << true;
        QTest::newRow("IPv6 peer, IPv4 stranger") << "::1" << "127.0.0.1" << false;
        QTest::newRow("IPv4 peer, mapped") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("mapped peer, plain") << "::ffff:127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("IPv4 peer, IPv6 stranger") << "127.0.0.1" << "::1" << false;
        QTest::newRow("IPv4 peer, IPv4 stranger") << "127.0.0.1" << "127.0.0.2" << false;
    }

    void peerCheckOfBothFamilies()
    {
        QFETCH(QString, allowed);
        QFETCH(QString, from);
        QFETCH(bool, taken);
        EventSocket socket;
        socket.SetInterface(NetworkInterface{QString(), QStringLiteral("::")});
        socket.SetAllowedPeer(QHostAddress(allowed));
        bool connected = false;
        QString refused;
        // Both handlers are in place before the socket listens, so neither outcome can be missed.
        socket.OnConnected = [&](EventSocket&) { connected = true; };
        socket.OnPeerRefused = [&](EventSocket&, const QString& peer) { refused = peer; };
        QVERIFY(socket.Listen());
        socket.TakeWaitingConnection();
        // The target follows the family of the source, because a socket bound to an IPv4 address
        // cannot connect to ::1.
        const QString to = from.contains(u':') ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
        QTcpSocket client;
        // Binding first fixes the source address the server sees; this is how a client on the same
        // machine can come from 127.0.0.2.
        QVERIFY(client.bind(QHostAddress(from)));
        client.connectToHost(QHostAddress(to), socket.LocalPort());
        // The outcome is taken from the handlers and not from the client's state: the system can
        // complete the TCP connection before the server looks at the peer, so a refused client may
        // count as connected for a moment.
        QVERIFY(RawClient::SpinUntil([&] { return connected || !refused.isEmpty(); }));
        QCOMPARE(connected, taken);
        QCOMPARE(refused, taken ? QString() : from);
        if (taken)
            QCOMPARE(socket.RemoteAddress(), from);
    }

    void passivePortsComeFromTheRange()
    {
        const quint16 first = FreeRange(3);
        QVERIFY(first != 0);
        EngineHarness engine;
        engine.Passive().LowestPort = first;
        engine.Passive().HighestPort = quint16(first + 2);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Six commands against three ports, with no data connection made in between: each EPSV has
        // to release or reuse what the earlier ones held, or the range would run out and the port
        // would be 0.
        for (int i = 0; i < 6; ++i) {
            const quint16 port = DataLink::ExtendedPassivePort(client.Command("EPSV"));
            QVERIFY2(port >= first && port <= first + 2, qPrintable(QString::number(port)));
        }
    }

    void everyPortOfTheRangeTakenAnswers425()
    {
        const quint16 first = FreeRange(2);
        QVERIFY(first != 0);
        // FreeRange has let go of the ports, so they are bound again here, on the same address as
        // the engine's control connection, and held while the commands run.
        QTcpServer taken[2];
        for (int i = 0; i < 2; ++i)
            QVERIFY(taken[i].listen(QHostAddress::LocalHost, quint16(first + i)));
        EngineHarness engine;
        engine.Passive().LowestPort = first;
        engine.Passive().HighestPort = quint16(first + 1);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("PASV"), kCannotOpen);
        QCOMPARE(client.Command("EPSV"), kCannotOpen);
        // With the upper port free and the lower one still taken, one answer is possible, first +
        // 1. It shows that the search goes past a taken port and that the session still works
        // after two 425 replies.
        taken[1].close();
        QCOMPARE(DataLink::ExtendedPassivePort(client.Command("EPSV")), quint16(first + 1));
    }
};

// Creates the application object whose events the SpinUntil waits process; engine and clients
// share this one thread, so a wait that blocked it would stop the server as well.
QTEST_MAIN(AddressesTest)
#include "tst_addresses.moc"
