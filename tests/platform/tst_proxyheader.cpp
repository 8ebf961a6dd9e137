// The PROXY header a load balancer sends first: the parser against tables
// of good and malformed headers, and the reading stage through real loopback
// connections.

#include "platform/AcceptingServer.h"
#include "platform/ProxyHeader.h"
#include "platform/ProxyHeaderReader.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <optional>
#include <sys/socket.h>
#include <unistd.h>

// QtTest keeps table cells as QVariant, so the optional has to be a known metatype before it can
// be a column or be fetched. The macro belongs at global scope, ahead of the tables that use the
// type.
Q_DECLARE_METATYPE(std::optional<Endpoint>)

namespace {

// The bound handed to both the parser and the reader: 16 fixed bytes (signature 12, version and
// command 1, family and transport 1, length 2) and a block of at most 216, so 232 in all.
constexpr qsizetype kLongestBinary = 16 + 216;
using Status = ProxyHeader::Result::Status;

// The signature has a zero byte at index 4, so its length is given: built from the bare literal,
// the array would end after 4 bytes instead of 12.
const QByteArray kSignature = QByteArray("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: version and command byte, family and transport
// byte, then the block whose length the header states.
QByteArray Binary(quint8 versionCommand, quint8 familyTransport, const QByteArray& block)
{
    QByteArray header = kSignature;
    header.append(char(versionCommand));
    header.append(char(familyTransport));
    // The length goes out high byte first: 12 becomes 00 0c, 216 becomes 00 d8. Two bytes hold at
    // most 65535, the largest block the tables build.
    header.append(char(block.size() >> 8));
    header.append(char(block.size() & 0xff));
    return header + block;
}

// Source address 4 bytes, destination 4, source port 2, destination port 2: 12 in all. d431 is 212
// * 256 + 49 = 54321.
const QByteArray kIPv4Block = QByteArray::fromHex("c000020a" "7f000001" "d431" "0015"); // 192.0.2.10:54321 -> 127.0.0.1:21
const QByteArray kIPv6Block = QByteArray::fromHex("20010db8000000000000000000000001" "00000000000000000000000000000001"
                                                  "1f90" "0015"); // [2001:db8::1]:8080 -> [::1]:21
const QByteArray kMappedBlock = QByteArray::fromHex("00000000000000000000ffffc000020a" "00000000000000000000000000000001"
                                                    "0050" "0015"); // [::ffff:192.0.2.10]:80

// Returns the optional, not a bare Endpoint, because a cell's type must be exactly that of its
// column.
std::optional<Endpoint> At(const char* address, quint16 port) { return Endpoint{QHostAddress(QString::fromLatin1(address)), port}; }

} // namespace

class ProxyHeaderTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // How many bytes the header takes from the front of the input; rows that are not complete
        // expect 0.
        QTest::addColumn<int>("length");
        QTest::addColumn<std::optional<Endpoint>>("source");
        const int more = int(Status::NeedMore);
        const int bad = int(Status::Invalid);
        const int done = int(Status::Complete);
        const std::optional<Endpoint> none;

        const QByteArray tcp4 = "PROXY TCP4 192.0.2.10 127.0.0.1 54321 21\r\n";
        QTest::newRow("v1 TCP4") << tcp4 << done << int(tcp4.size()) << At("192.0.2.10", 54321);
        // Bytes past the CRLF belong to the client: the length stays 42, the line alone.
        QTest::newRow("v1 TCP4, client bytes after") << tcp4 + "USER x\r\n" << done << int(tcp4.size()) << At("192.0.2.10", 54321);
        const QByteArray tcp6 = "PROXY TCP6 2001:db8::1 ::1 8080 21\r\n";
        QTest::newRow("v1 TCP6") << tcp6 << done << int(tcp6.size()) << At("2001:db8::1", 8080);
        const QByteArray mapped = "PROXY TCP6 ::ffff:192.0.2.10 ::1 80 21\r\n";
        QTest::newRow("v1 TCP6 v4-in-v6") << mapped << done << int(mapped.size()) << At("192.0.2.10", 80);
        // UNKNOWN is a good header without a source, so Complete does not imply that Source is
        // set.
        QTest::newRow("v1 UNKNOWN") << QByteArray("PROXY UNKNOWN\r\n") << done << 15 << none;
        // What follows UNKNOWN is not judged as addresses: f...f is none, yet the header is
        // complete and the whole line is counted.
        const QByteArray unknownLong = "PROXY UNKNOWN ffff:f...f:ffff ffff:f...f:ffff 65535 65535\r\n";
        QTest::newRow("v1 UNKNOWN with addresses") << unknownLong << done << int(unknownLong.size()) << none;
        // 11 up to the first address, 39 + 1 + 39 + 1 for the addresses, 5 + 1 + 5 for the ports
        // and 2 for the CRLF make 104, three below the limit that the long UNKNOWN rows probe.
        const QByteArray longest = "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
        QTest::newRow("v1 longest line, 104 bytes") << longest << done << int(longest.size())
                                                    << At("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535);
        QTest::newRow("v1 port 0") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 0 21\r\n") << done << 33 << At("1.2.3.4", 0);

        QTest::newRow("empty") << QByteArray() << more << 0 << none;
        QTest::newRow("v1 signature begun") << QByteArray("PRO") << more << 0 << none;
        QTest::newRow("v1 line begun") << QByteArray("PROXY TCP4 192.0.2.10 127.0") << more << 0 << none;
        QTest::newRow("v1 CR without LF yet") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r") << more << 0 << none;
        // A line may have 107 bytes with its CRLF. 14 + 91 = 105 leaves room for both, so more is
        // awaited; with 92 there are 106 and no CR, which no further byte can mend.
        QTest::newRow("v1 105 bytes, no CR yet") << QByteArray("PROXY UNKNOWN ").append(91, 'x') << more << 0 << none;

        // From here on no further bytes could make the input a good header, so the answer has to
        // be Invalid: NeedMore would keep the connection waiting for nothing.
        QTest::newRow("not a header") << QByteArray("USER anonymous\r\n") << bad << 0 << none;
        QTest::newRow("lower case") << QByteArray("proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 bare LF") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n") << bad << 0 << none;
        QTest::newRow("v1 CR then no LF") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX") << bad << 0 << none;
        QTest::newRow("v1 too long, no CRLF") << QByteArray("PROXY UNKNOWN ").append(92, 'x') << bad << 0 << none;
        QTest::newRow("v1 too long, CRLF at 108") << QByteArray("PROXY UNKNOWN ").append(92, 'x').append("\r\n") << bad << 0 << none;
        QTest::newRow("v1 bad family") << QByteArray("PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 TCP4 with IPv6") << QByteArray("PROXY TCP4 ::1 ::1 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 TCP6 with IPv4") << QByteArray("PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 short IPv4") << QByteArray("PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 octet above 255") << QByteArray("PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 bad destination") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 scoped IPv6") << QByteArray("PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n") << bad << 0 << none;
        // One past what 16 bits hold: cut to quint16 it would pass as port 0, which is itself
        // allowed.
        QTest::newRow("v1 port above 65535") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 65536 21\r\n") << bad << 0 << none;
        QTest::newRow("v1 negative port") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 -1 21\r\n") << bad << 0 << none;
        QTest::newRow("v1 port leading zero") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 021 21\r\n") << bad << 0 << none;
        QTest::newRow("v1 bad destination port") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 21 x\r\n") << bad << 0 << none;
        // Two spaces enclose an empty field. A split that dropped empty parts would accept this
        // line.
        QTest::newRow("v1 double space") << QByteArray("PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n") << bad << 0 << none;
        QTest::newRow("v1 field missing") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n") << bad << 0 << none;
        QTest::newRow("v1 field extra") << QByteArray("PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n") << bad << 0 << none;

        // 0x21 is version 2 in the high half and command 1, PROXY, in the low; 0x11 is IPv4 over a
        // stream. The header has 16 + 12 = 28 bytes.
        const QByteArray v2tcp4 = Binary(0x21, 0x11, kIPv4Block);
        QTest::newRow("v2 AF_INET") << v2tcp4 << done << 28 << At("192.0.2.10", 54321);
        QTest::newRow("v2 AF_INET, client bytes after") << v2tcp4 + "data" << done << 28 << At("192.0.2.10", 54321);
        QTest::newRow("v2 AF_INET6") << Binary(0x21, 0x21, kIPv6Block) << done << 52 << At("2001:db8::1", 8080);
        QTest::newRow("v2 AF_INET6 v4-in-v6") << Binary(0x21, 0x21, kMappedBlock) << done << 52 << At("192.0.2.10", 80);
        // 17 bytes after the addresses, so the header is 28 + 17 = 45 long. Length has to include
        // them, or the next owner would read them as the client's data.
        const QByteArray tlvs = QByteArray::fromHex("0100026832" "0400000300" "05000401020304");
        QTest::newRow("v2 TLVs skipped") << Binary(0x21, 0x11, kIPv4Block + tlvs) << done << int(28 + tlvs.size())
                                         << At("192.0.2.10", 54321);
        QTest::newRow("v2 LOCAL") << Binary(0x20, 0x00, QByteArray()) << done << 16 << none;
        // Command 0 means the balancer speaks for itself: the addresses are passed over, but their
        // 12 bytes still count.
        QTest::newRow("v2 LOCAL with a block") << Binary(0x20, 0x11, kIPv4Block) << done << 28 << none;
        QTest::newRow("v2 AF_UNSPEC") << Binary(0x21, 0x00, QByteArray("xyz")) << done << 19 << none;
        // 204 zeros fill the block to 216, and the header meets the bound of 232 exactly. The row
        // further down with 205 comes to 233 and is refused.
        QTest::newRow("v2 longest allowed") << Binary(0x21, 0x11, kIPv4Block + QByteArray(216 - 12, '\0')) << done
                                            << int(kLongestBinary) << At("192.0.2.10", 54321);

        QTest::newRow("v2 signature begun") << kSignature.first(5) << more << 0 << none;
        // 15 bytes lack the second length byte, and the 27 of the next row lack the last byte of
        // the block; both can still be completed.
        QTest::newRow("v2 fixed part truncated") << v2tcp4.first(15) << more << 0 << none;
        QTest::newRow("v2 block truncated") << v2tcp4.first(27) << more << 0 << none;

        QByteArray wrongSignature = v2tcp4;
        // Index 7 is the Q of the signature, so a change of letter case alone is enough to refuse
        // it.
        wrongSignature[7] = 'q';
        QTest::newRow("v2 bad signature") << wrongSignature << bad << 0 << none;
        QTest::newRow("v2 version 1") << Binary(0x11, 0x11, kIPv4Block) << bad << 0 << none;
        QTest::newRow("v2 version 3") << Binary(0x31, 0x11, kIPv4Block) << bad << 0 << none;
        QTest::newRow("v2 command 2") << Binary(0x22, 0x11, kIPv4Block) << bad << 0 << none;
        // 216 bytes are within the bound, which leaves the family as the reason for refusal, not
        // the size.
        QTest::newRow("v2 AF_UNIX") << Binary(0x21, 0x31, QByteArray(216, 'u')) << bad << 0 << none;
        QTest::newRow("v2 family 4") << Binary(0x21, 0x41, kIPv4Block) << bad << 0 << none;
        QTest::newRow("v2 datagram") << Binary(0x21, 0x12, kIPv4Block) << bad << 0 << none;
        // The header states 11 bytes and carries 11, so there is nothing to wait for: the block is
        // too small for the 12 that IPv4 needs. The next row gives IPv6 12 where it needs 36.
        QTest::newRow("v2 AF_INET block short") << Binary(0x21, 0x11, kIPv4Block.first(11)) << bad << 0 << none;
        QTest::newRow("v2 AF_INET6 block short") << Binary(0x21, 0x21, kIPv4Block) << bad << 0 << none;
        QTest::newRow("v2 length beyond the bound") << Binary(0x21, 0x11, kIPv4Block + QByteArray(216 - 11, '\0'))
                                                    << bad << 0 << none;
        // Just the 16 fixed bytes are here, stating 65535 more. The length is judged before the
        // block arrives, so nobody waits for a block that would be refused anyway.
        QTest::newRow("v2 length beyond the bound, block not here") << Binary(0x21, 0x11, QByteArray(65535, '\0')).first(16)
                                                                    << bad << 0 << none;
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(int, length);
        QFETCH(std::optional<Endpoint>, source);
        const ProxyHeader::Result result = ProxyHeader::Parse(bytes, kLongestBinary);
        QCOMPARE(int(result.What), status);
        QCOMPARE(result.Length, qsizetype(length));
        // Compared before the addresses: QCOMPARE leaves the function on a mismatch, so below this
        // line an expected source means that the parsed one is set too.
        QCOMPARE(result.Source.has_value(), source.has_value());
        if (source) {
            QCOMPARE(result.Source->Address, source->Address);
            QCOMPARE(result.Source->Port, source->Port);
        }
    }

    // Whatever a header's bytes, each prefix of a good one needs more, and
    // no prefix of a bad one is taken as complete.
    void everyPrefixOfAGoodHeaderNeedsMore()
    {
        const QList<QByteArray> headers = {"PROXY TCP4 192.0.2.10 127.0.0.1 54321 21\r\n",
                                           Binary(0x21, 0x21, kIPv6Block + QByteArray::fromHex("0100026832"))};
        for (const QByteArray& header : headers) {
            // The cuts run from 0, the empty input, to one byte short of the whole header: 41 of
            // 42 for the first, 56 of 57 for the second.
            for (qsizetype cut = 0; cut < header.size(); ++cut)
                QCOMPARE(int(ProxyHeader::Parse(header.first(cut), kLongestBinary).What), int(Status::NeedMore));
        }
    }

    void reader_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces"); // sent apart, each after a turn of the loop
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QByteArray>("after"); // what the next owner reads first
        const QByteArray v1 = "PROXY TCP4 192.0.2.10 127.0.0.1 54321 21\r\n";
        const QByteArray v2 = Binary(0x21, 0x11, kIPv4Block + QByteArray::fromHex("0400000300"));
        QTest::newRow("v1 whole, with data") << QList<QByteArray>{v1 + "STOR"} << true << "192.0.2.10" << QByteArray("STOR");
        // Cut after "PROXY TCP" and inside the destination address, so that neither piece ends at
        // the edge of a field.
        QTest::newRow("v1 in pieces") << QList<QByteArray>{v1.first(9), v1.sliced(9, 20), v1.sliced(29) + "x"} << true
                                      << "192.0.2.10" << QByteArray("x");
        QTest::newRow("v2 whole, with data") << QList<QByteArray>{v2 + "abc"} << true << "192.0.2.10" << QByteArray("abc");
        // Cut at 3, inside the signature, and at 17, one byte into the block of a header 33 bytes
        // long.
        QTest::newRow("v2 in pieces") << QList<QByteArray>{v2.first(3), v2.sliced(3, 14), v2.sliced(17) + "z"} << true
                                      << "192.0.2.10" << QByteArray("z");
        // This header names no source, so the client reported is the connection's own peer, here
        // loopback.
        QTest::newRow("v2 LOCAL: the balancer") << QList<QByteArray>{Binary(0x20, 0, {})} << true << "127.0.0.1" << QByteArray();
        QTest::newRow("no header") << QList<QByteArray>{"USER x\r\n"} << false << "" << QByteArray();
        QTest::newRow("closed before the end") << QList<QByteArray>{v1.first(10), QByteArray()} << false << "" << QByteArray();
        // Neither more bytes nor a close will come: the reader has to give up by itself while
        // QTRY_VERIFY still waits.
        QTest::newRow("never ends") << QList<QByteArray>{v1.first(10)} << false << "" << QByteArray();
    }

    void reader()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, done);
        QFETCH(QString, client);
        QFETCH(QByteArray, after);
        AcceptingServer server;
        // Port 0 lets the system choose a free port; the balancer gets the number from
        // LocalEndpoint.
        QVERIFY(server.Listen(QHostAddress(QHostAddress::LocalHost), 0));
        qintptr accepted = -1;
        server.Incoming = [&](qintptr descriptor, const Endpoint&) { accepted = descriptor; };
        QTcpSocket balancer;
        balancer.connectToHost(QHostAddress(QHostAddress::LocalHost), server.LocalEndpoint().Port);
        QTRY_VERIFY(accepted >= 0);

        BalancerTrust trust{{QHostAddress(QHostAddress::LocalHost)}, 300, kLongestBinary, 1};
        ProxyHeaderReader reader(accepted, PeerOfDescriptor(accepted), trust);
        std::optional<qintptr> taken;
        Endpoint named;
        std::optional<ProxyHeaderReader::Failure> failure;
        reader.Done = [&](ProxyHeaderReader&, qintptr descriptor, const Endpoint& endpoint, bool) {
            taken = descriptor;
            named = endpoint;
        };
        reader.Failed = [&](ProxyHeaderReader&, ProxyHeaderReader::Failure why) { failure = why; };
        // Both callbacks are set before this, so no outcome can come without being recorded.
        reader.Start();
        for (const QByteArray& piece : pieces) {
            // An empty piece stands for the balancer closing its side.
            if (piece.isEmpty())
                balancer.disconnectFromHost();
            else
                balancer.write(piece);
            balancer.flush();
            // Balancer and reader share this thread, so the loop has to turn for the reader to see
            // a piece. Without the wait, pieces could arrive joined and the rows would no longer
            // test split headers.
            QTest::qWait(20);
        }
        QTRY_VERIFY(taken || failure);
        QCOMPARE(taken.has_value(), done);
        if (!done) {
            // The connection was closed: the balancer sees its end.
            QTRY_COMPARE(balancer.state(), QAbstractSocket::UnconnectedState);
            // Done never handed over a descriptor here, so there is none to read from or close.
            return;
        }
        QCOMPARE(named.Address.toString(), client);
        QByteArray rest(64, '\0');
        // Reads from the descriptor itself, so bytes the reader took beyond the header would be
        // missing. MSG_DONTWAIT gives -1 when nothing is left, as in the LOCAL row, and qMax turns
        // that into an empty array.
        const ssize_t count = ::recv(int(*taken), rest.data(), size_t(rest.size()), MSG_DONTWAIT);
        QCOMPARE(rest.first(qMax<ssize_t>(0, count)), after);
        ::close(int(*taken));
    }
};

QTEST_MAIN(ProxyHeaderTest)
#include "tst_proxyheader.moc"
