// Data connections, downloads and uploads through real loopback sockets:
// PASV and PORT, commands that wait for a data connection, RETR with REST,
// STOR/APPE/STOU, and how every transfer ends: exactly one final reply.

#include "common/DataLink.h"
#include "common/EngineHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// Tests compare these lines whole, with the CR LF at the end, so a change of one character in the
// engine's reply text fails them. The texts are spelled out here instead of taken from the engine,
// which makes a changed reply show up as a failure.
const QByteArray kStart = "150 Command acknowledged; about to open the data connection.\r\n";
const QByteArray kSent = "226 The service has closed the data connection.\r\n";
const QByteArray kUploaded = "226 Upload complete\r\n";
const QByteArray kAborted = "426 The data connection has been closed and the transfer has been aborted.\r\n";
const QByteArray kCannotOpen = "425 The service was unable to open the data connection.\r\n";
const QByteArray kPending = "350 The requested file action is pending and requires further information to complete.\r\n";
const QByteArray kInvalidOffset = "554 Requested action not taken: invalid REST parameter.\r\n";
const QByteArray kAborOK = "226 ABOR command successful.\r\n";
const QByteArray kNoTransfer = "225 No transfer to abort.\r\n";
const QByteArray kNoDataConnection =
    "503 You must use PASV or PORT to open the data connection before using this command.\r\n";

// The size is also the seed: two calls with the same size give the same bytes, so a failure
// repeats from run to run. The buffer starts uninitialized, and the loop then writes each byte of
// it.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Bytes 0 to 999 that differ from their neighbours, so that an offset shows.
QByteArray Counting(int size = 1000)
{
    // The period of 251 is no power of two, so a shift by 256 or 512 bytes shows as well as a
    // shift by one; shifts by multiples of 251 stay hidden in the overlap. Byte 100 has the value
    // 100, byte 251 is 0 again, and byte 999 is 999 - 3 * 251 = 246.
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(i % 251));
    return bytes;
}

QByteArray FileContent(const QString& path)
{
    // The marker keeps a file that cannot be opened apart from an empty one. Without it, a check
    // that an empty upload made an empty file would pass with no file there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What this process's open descriptors refer to.
QStringList OpenDescriptorTargets()
{
    // The engine runs in this process, so its open files are listed here too, and a test can see
    // when a transfer has let go of its file. QDir::System is needed because links to sockets and
    // pipes have no existing target and would be left out. The links name real paths, so callers
    // compare with canonical ones.
    QStringList targets;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        targets.append(entry.symLinkTarget());
    return targets;
}

// Sessions made from now on get this extra configuration.
void ConfigureSessions(EngineHarness& engine, const std::function<void(FTP::Server&)>& configure)
{
    // Wraps the factory that is in place, so a second call would add to the first configuration
    // and not replace it. Both functions are captured by value because the lambda lives on after
    // this call returns. The cast is unchecked: it relies on the listener's factory making
    // FTP::Server objects. Sessions made earlier are not passed to configure, so call this before
    // logging in.
    auto make = engine.Listener().AddSocket;
    engine.Listener().AddSocket = [make, configure]() -> EventSocket* {
        EventSocket* session = make();
        configure(*static_cast<FTP::Server*>(session));
        return session;
    };
    engine.Listener().StopListening();
    engine.Listener().StartListening();
}

// Stores bytes with an upload command over a passive connection; returns the
// reply lines (150 and the final one).
QList<QByteArray> Upload(RawClient& client, const QByteArray& command, const QByteArray& content)
{
    // A failure gives a list of one entry, the refusal or the text below, so a comparison with the
    // expected two replies fails and prints what came instead.
    auto data = DataLink::OpenPassive(client);
    if (!data)
        return {"no data connection"};
    const QByteArray start = client.Command(command);
    if (!start.startsWith("150 "))
        return {start};
    DataLink::SendAll(*data, content);
    // Closing the data connection is what marks the end of the file, so the final reply can be
    // read only after this. Qt writes out what is still queued before it closes.
    data->disconnectFromHost();
    return {start, client.ReadLine()};
}

// The process may not make files larger than this while it lives, and a
// write beyond fails (EFBIG) instead of raising SIGXFSZ: a full disk
// without a disk.
class FileSizeLimit {
public:
    // Acts on the whole process, engine and test alike, so keep the object's scope as small as the
    // test allows.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal is ignored before the limit drops. The other way round, a write in between
        // could raise SIGXFSZ, whose default action ends the process.
        mSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &mBefore);
        // Only the soft limit is lowered. The hard limit keeps its value, because a process
        // without privileges could not raise it again and the destructor could not restore the old
        // state.
        const rlimit limit{bytes, mBefore.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes back up first, and the signal gets its old
    // handling once no write can run into the low limit any more.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &mBefore);
        std::signal(SIGXFSZ, mSignal);
    }

private:
    // The state found at construction, which the destructor puts back.
    rlimit mBefore{};
    void (*mSignal)(int) = nullptr;
};

// Ends a connection with a TCP reset, so the engine sees an error and not the orderly end that
// would mean a complete file. Unsent bytes are discarded.
void Reset(QTcpSocket& socket)
{
    // Linger switched on with a time of zero is what turns the close into a reset. It must be set
    // before abort(), after which the socket has no descriptor left.
    const linger reset{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket.abort();
}

// Whether a connection to the port is refused, or closed at once.
bool NothingListensOn(quint16 port)
{
    // connectToHost only starts the attempt; its outcome is awaited in IsClosed. A connection that
    // the system still accepts but the engine drops at once counts as not listening too.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return DataLink::IsClosed(socket);
}

// The bytes that STAT says the transfer in progress has moved; -1 for another reply.
qint64 StatusBytes(RawClient& client)
{
    // Sends a new STAT with each call, so it can be polled from SpinUntil until a count is
    // reached. With no transfer running the reply starts with 211 and the result is -1, which
    // cannot be mistaken for a count of bytes.
    static const QRegularExpression kForm(QStringLiteral("^213 Transfer in progress: (\\d+) bytes moved\\.\r\n$"));
    const QRegularExpressionMatch match = kForm.match(QString::fromLatin1(client.Command("STAT")));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Hidden and system entries are included so that a temporary file left beside an upload's target
// is counted whatever it is called.
QStringList FolderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Every test builds its own harness with its own root folder, so no state
// passes between tests. The usual path is: log in, open a data connection, send a command, read
// the preliminary reply, move or cut the data, read the final reply. The harness is declared
// before the client and data sockets, so it is destroyed after them.
class TransfersTest : public QObject {
    Q_OBJECT

private slots:
    // --- Data connections -------------------------------------------------

    void pasvReplyNamesAListeningPortInRange()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        engine.Make(QStringLiteral("a.txt"), "abc");
        // Each round must use its connection up with a transfer. If it stayed open, the next PASV
        // would be answered 125 without an address, as the next test shows.
        for (int i = 0; i < 5; ++i) {
            const QByteArray reply = client.Command("PASV");
            const quint16 port = DataLink::PassivePort(reply);
            QVERIFY2(port >= 1024 && port <= 65534, reply.constData());
            auto data = DataLink::ConnectTo(port);
            QCOMPARE(data->state(), QAbstractSocket::ConnectedState);
            // Listings of names are announced with 125 where RETR is announced with 150, although
            // the data connection is open in both cases.
            QCOMPARE(client.Command("NLST a.txt"), QByteArray("125 The data connection is already open; beginning transfer.\r\n"));
            QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray("a.txt\r\n"));
            QCOMPARE(client.ReadLine(), kSent);
        }
    }

    void secondPasvWhileConnectedKeepsTheConnection()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        // Runs the event loop for a moment, so that the new connection can be noticed before the
        // second PASV asks about it.
        QTest::qWait(50);
        QCOMPARE(client.Command("PASV"), QByteArray("125 The data connection is already open; beginning transfer.\r\n"));
        // The 125 carries no address, so the file can arrive on the first socket only if the
        // second PASV left that connection in place.
        QCOMPARE(client.Command("RETR a.txt"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray("abc"));
        QCOMPARE(client.ReadLine(), kSent);
    }

    // The client's close may not have been noticed when its next PASV comes:
    // that PASV still gets a new address, never 125 for a connection gone.
    void pasvRightAfterTheClientClosedGetsANewAddress()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The outcome depends on timing, so the race is run 20 times. close() is followed at once
        // by the next round's PASV; a 125 there would name no port to connect to, and the round's
        // number is reported.
        for (int i = 0; i < 20; ++i) {
            auto data = DataLink::OpenPassive(client);
            QVERIFY2(data, qPrintable(QStringLiteral("round %1").arg(i)));
            QTest::qWait(5);
            data->close();
        }
    }

    // A transfer whose client neither reads nor sends ends with 426 once
    // no byte has moved for the stall limit.
    void stalledTransfersEndWith426_data()
    {
        // The two rows stall opposite sides: in the download the engine cannot send because the
        // client's buffers are full, in the upload it waits for bytes that do not come.
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("download nobody reads") << QByteArray("RETR big.bin");
        QTest::newRow("upload that sends nothing") << QByteArray("STOR new.bin");
    }

    void stalledTransfersEndWith426()
    {
        QFETCH(QByteArray, command);
        EngineHarness engine;
        // Set before the client logs in, and short enough for the 426 to arrive while ReadLine
        // still waits.
        engine.Policy().StallLimit = 300;
        engine.Make(QStringLiteral("big.bin"), RandomBytes(48 * 1024 * 1024));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        // Without a bound, Qt would keep reading from the connection whenever the event loop runs,
        // and the download would go on instead of stalling. With it, 64 KiB and the system's
        // socket buffers fill up, far less than the 48 MiB of the file.
        data->setReadBufferSize(64 * 1024);
        QCOMPARE(client.Command(command), kStart);
        QCOMPARE(client.ReadLine(), kAborted);
        // The end of the connection lies behind the bytes not yet read, so they are drained first.
        // After that the close must already be known, which is why IsClosed gets no time to wait.
        DataLink::ReadUntilClosed(*data);
        QVERIFY(DataLink::IsClosed(*data, 0));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    void passiveConnectionOnlyFromTheClientsAddress()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const quint16 port = DataLink::PassivePort(client.Command("PASV"));
        QVERIFY(port != 0);
        // Connections wait until the command: the stranger's, first in line,
        // is refused then, and the client's is taken.
        auto stranger = DataLink::ConnectTo(port, QStringLiteral("127.0.0.2"));
        auto data = DataLink::ConnectTo(port);
        QCOMPARE(client.Command("RETR a.txt"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray("abc"));
        QCOMPARE(client.ReadLine(), kSent);
        QVERIFY(DataLink::IsClosed(*stranger));
        QVERIFY(engine.Log.contains(QStringLiteral("Data connection refused from 127.0.0.2: not the client's address.")));
    }

    void portEchoesAndTheServerConnectsBack()
    {
        EngineHarness engine;
        const QByteArray content = RandomBytes(700 * 1024);
        engine.Make(QStringLiteral("a.bin"), content);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QTcpServer listener;
        // No port is given, so the system picks a free one. That also keeps it out of the range
        // below 1024, which PORT refuses.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QByteArray argument = DataLink::PortArgument(listener.serverPort());
        // The reply to PORT repeats the argument as it was sent, and does not wait for the
        // connection to be up.
        QCOMPARE(client.Command("PORT " + argument), "200 " + argument + "\r\n");
        auto data = DataLink::Accept(listener);
        QVERIFY(data);
        QCOMPARE(client.Command("RETR a.bin"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), content);
        QCOMPARE(client.ReadLine(), kSent);
    }

    void portToAnotherHostIsRefused_data()
    {
        // The last two fields are the port's high and low byte: 19,137 is 19 * 256 + 137 = 5001, a
        // port that would do, so those rows fail for their address. 256,22 makes 65558, which cut
        // to 16 bits is 22. -1,22 makes -234, which would wrap to 65302. 3,255 is 1023, the last
        // privileged port.
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("other network") << QByteArray("10,0,0,5,19,137");
        QTest::newRow("other loopback address") << QByteArray("127,0,0,2,19,137");
        QTest::newRow("too few fields") << QByteArray("127,0,0");
        QTest::newRow("256 would wrap to port 22") << QByteArray("127,0,0,1,256,22");
        QTest::newRow("-1 would wrap") << QByteArray("127,0,0,1,-1,22");
        QTest::newRow("privileged port 22") << QByteArray("127,0,0,1,0,22");
        QTest::newRow("port 1023") << QByteArray("127,0,0,1,3,255");
    }

    void portToAnotherHostIsRefused()
    {
        QFETCH(QByteArray, argument);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("PORT " + argument), QByteArray("504 Command not implemented for that parameter.\r\n"));
        // The 503 shows that a refused PORT leaves nothing behind: no connection is being set up
        // that LIST would wait for.
        QCOMPARE(client.Command("LIST"), kNoDataConnection);
    }

    // Real clients send the transfer command before the data connection is
    // up; the command waits for it.
    void commandsWaitForADataConnectionBeingSetUp_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("passive: connect after LIST") << false;
        QTest::newRow("active: RETR right behind PORT") << true;
    }

    void commandsWaitForADataConnectionBeingSetUp()
    {
        QFETCH(bool, active);
        EngineHarness engine;
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        std::unique_ptr<QTcpSocket> data;
        if (active) {
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            const QByteArray argument = DataLink::PortArgument(listener.serverPort());
            // Both commands go out in one write, so RETR is on its way before the engine can have
            // connected back to the listener.
            client.Send("PORT " + argument + "\r\nRETR a.txt\r\n");
            QCOMPARE(client.ReadLine(), "200 " + argument + "\r\n");
            // The listener ends with this block while the socket is used further down. Qt makes
            // accepted sockets children of their server, so Accept has to hand over one that the
            // listener no longer owns.
            data = DataLink::Accept(listener);
            QCOMPARE(client.ReadLine(), kStart);
        } else {
            const quint16 port = DataLink::PassivePort(client.Command("PASV"));
            client.SendLine("NLST a.txt");
            // The silence shows that the command is held: with a passive port open and nobody
            // connected, it is neither refused with 503 nor announced yet. The connection made
            // next releases it.
            QVERIFY(client.NothingArrives(300));
            data = DataLink::ConnectTo(port);
            QCOMPARE(client.ReadLine(), QByteArray("125 The data connection is already open; beginning transfer.\r\n"));
        }
        QVERIFY(data);
        QCOMPARE(DataLink::ReadUntilClosed(*data), active ? QByteArray("abc") : QByteArray("a.txt\r\n"));
        QCOMPARE(client.ReadLine(), kSent);
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    void aDataConnectionThatNeverComesIsAnswered425_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("active: nobody listens") << true;
        QTest::newRow("passive: nobody connects, after the wait") << false;
    }

    void aDataConnectionThatNeverComesIsAnswered425()
    {
        QFETCH(bool, active);
        EngineHarness engine;
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        if (active) {
            quint16 closedPort = 0;
            {
                // The probe gets a free port from the system and closes it at the end of the
                // block, which leaves a port number where nothing listens.
                QTcpServer probe;
                QVERIFY(probe.listen(QHostAddress::LocalHost));
                closedPort = probe.serverPort();
            }
            // RETR comes while the connection attempt is still under way.
            client.Send("PORT " + DataLink::PortArgument(closedPort) + "\r\nRETR a.txt\r\nNOOP\r\n");
            QVERIFY(client.ReadLine().startsWith("200 "));
        } else {
            QVERIFY(DataLink::PassivePort(client.Command("PASV")) != 0);
            client.Send("RETR a.txt\r\nNOOP\r\n");
        }
        // In the passive row nothing fails early, so the 425 comes only when the engine's full
        // wait is over; the 5 seconds on top are slack. The NOOP sent along is answered after it,
        // which shows that it was queued and that the session goes on.
        QCOMPARE(client.ReadLine(FTP::Limits::kDataConnectionWaitMilliseconds + 5000), kCannotOpen);
        QCOMPARE(client.ReadLine(), QByteArray("200 Command successful.\r\n"));
        // The 425 ends the attempt for good. A further command is refused at once with 503 and
        // does not wait a second time.
        QCOMPARE(client.Command("RETR a.txt"), kNoDataConnection);
    }

    void dataCommandsWithoutADataConnection_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("allowWrite");
        QTest::addColumn<QByteArray>("reply");
        // Here the user may write, so the missing data connection is the one reason for refusal.
        // The file that RETR names exists, which rules out a reply about the name.
        for (const char* command : {"LIST", "NLST", "MLSD", "RETR a.txt", "STOR b.txt", "APPE b.txt", "STOU"})
            QTest::newRow(command) << QByteArray(command) << true << kNoDataConnection;
        // Write permission is checked first.
        for (const char* command : {"STOR b.txt", "APPE b.txt", "STOU"})
            QTest::newRow(qPrintable(QStringLiteral("%1 read-only").arg(command)))
                << QByteArray(command) << false << QByteArray("550 Permission denied.\r\n");
    }

    void dataCommandsWithoutADataConnection()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, allowWrite);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        engine.SetAlicePermissions(allowWrite ? FTP::Permissions::Everything() : FTP::Permissions(FTP::Permissions::Read));
        engine.Listener().StopListening();
        engine.Listener().StartListening();
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), reply);
        // Neither refusal may have created the target, not even as an empty file.
        QVERIFY(!QFile::exists(engine.RootPath() + QStringLiteral("/b.txt")));
    }

    // --- Downloads ----------------------------------------------------------

    void downloadsAreByteExact_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        // The length is given because the text holds a NUL, at which a plain C string would end.
        // It counts 6 bytes up to the first LF, 5 for the bare line, 4 with the NUL, 3 for "end"
        // and 3 for the line end: 21.
        const QByteArray binary("line\r\nbare\nnul\0end\r\r\n", 21);
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("CR, LF and NUL before any TYPE") << binary << QByteArray();
        // TYPE A is accepted but must change nothing: the same bytes are expected as after TYPE I,
        // with no CR added before a bare LF.
        QTest::newRow("CR, LF and NUL after TYPE A") << binary << QByteArray("TYPE A");
        QTest::newRow("CR, LF and NUL after TYPE I") << binary << QByteArray("TYPE I");
        // The odd remainders, 12345 and 7 bytes, make the last chunk and the last turn partial
        // ones, where a miscount at the end of the file would show.
        QTest::newRow("many chunks") << RandomBytes(5 * FTP::Limits::kDownloadChunk + 12345) << QByteArray("TYPE I");
        QTest::newRow("many turns of the event loop") << RandomBytes(40 * FTP::Limits::kSendPerTurn + 7) << QByteArray();
    }

    void downloadsAreByteExact()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), content);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        if (!type.isEmpty())
            QCOMPARE(client.Command(type), QByteArray("200 Command successful.\r\n"));
        const DataLink::Exchange download = DataLink::OverPassive(client, "RETR f.bin");
        QCOMPARE(download.Start, kStart);
        // The sizes are compared first because a difference in numbers is easy to read. The
        // contents, up to many megabytes, are compared without being printed.
        QCOMPARE(download.Data.size(), content.size());
        QVERIFY(download.Data == content);
        QCOMPARE(download.End, kSent);
        // A second final reply would arrive in this pause. Left unread, it would be taken for the
        // answer to the next command.
        QVERIFY(client.NothingArrives(300));
    }

    void retrRefusalsKeepTheDataConnection_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("folder") << QByteArray("docs") << QByteArray("451 That's a directory.\r\n");
        QTest::newRow("missing") << QByteArray("nothing.txt") << QByteArray("451 Name not recognized.\r\n");
        // A file a.txt does exist in the root. If ".." were merely stopped at the root, this path
        // would find it and the download would start. The reply is the same as for a missing file,
        // so it tells nothing about what lies outside.
        QTest::newRow("outside the root") << QByteArray("../a.txt") << QByteArray("451 Name not recognized.\r\n");
    }

    void retrRefusalsKeepTheDataConnection()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        engine.Make(QStringLiteral("docs/"));
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        QCOMPARE(client.Command("RETR " + path), reply);
        // No new PASV is sent: the socket opened before the refusal must carry this download.
        QCOMPARE(client.Command("RETR a.txt"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray("abc"));
        QCOMPARE(client.ReadLine(), kSent);
    }

    void restForms_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("delivered");
        const QByteArray pending = "350 The requested file action is pending and requires further information to complete.\r\n";
        const QByteArray invalid = "554 Requested action not taken: invalid REST parameter.\r\n";
        const QByteArray file = Counting();
        QTest::newRow("100") << QByteArray("100") << pending << file.mid(100);
        QTest::newRow("+7") << QByteArray("+7") << pending << file.mid(7);
        QTest::newRow("0") << QByteArray("0") << pending << file;
        // An offset equal to the length is valid and delivers an empty download with the usual two
        // replies. One byte more is refused, which restBeyondTheEndIsRefusedBeforeAnything checks.
        QTest::newRow("the length") << QByteArray("1000") << pending << QByteArray();
        // A negative number gets the same 350 as a valid offset but has no effect: the file comes
        // from its first byte. Text that is no whole number is answered 554 and has no effect
        // either.
        QTest::newRow("-1 is no offset") << QByteArray("-1") << pending << file;
        QTest::newRow("abc") << QByteArray("abc") << invalid << file;
        QTest::newRow("1.5") << QByteArray("1.5") << invalid << file;
        QTest::newRow("no argument") << QByteArray() << invalid << file;
    }

    // REST n then RETR delivers from byte n; the offset is used up by it.
    void restForms()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, delivered);
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), Counting());
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("REST " + argument), reply);
        // The offset outlives the PASV that lies between REST and RETR. A client has to open the
        // data connection there, so PASV must not clear it.
        const DataLink::Exchange first = DataLink::OverPassive(client, "RETR f.bin");
        QCOMPARE(first.Start, kStart);
        QVERIFY(first.Data == delivered);
        QCOMPARE(first.End, kSent);
        const DataLink::Exchange second = DataLink::OverPassive(client, "RETR f.bin");
        QVERIFY(second.Data == Counting());
        QCOMPARE(second.End, kSent);
    }

    // Offsets anywhere in a file sent from the kernel over many turns.
    void restOffsetsInALargeFile()
    {
        EngineHarness engine;
        const QByteArray content = RandomBytes(20 * FTP::Limits::kSendPerTurn + 11);
        engine.Make(QStringLiteral("f.bin"), content);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The offsets are the second byte, exactly one turn's amount, a place off any turn
        // boundary, and the last byte, which delivers a single byte. The casts give the list's
        // elements one type, without which the list would not compile.
        for (const qint64 offset : {qint64(1), FTP::Limits::kSendPerTurn, 7 * FTP::Limits::kSendPerTurn + 3,
                                    qint64(content.size() - 1)}) {
            client.Command("REST " + QByteArray::number(offset));
            const DataLink::Exchange download = DataLink::OverPassive(client, "RETR f.bin");
            QCOMPARE(download.Start, kStart);
            QVERIFY2(download.Data == content.mid(offset), qPrintable(QString::number(offset)));
            QCOMPARE(download.End, kSent);
        }
    }

    // The client resets the connection halfway through a download: 426, the
    // file is closed, and the session goes on.
    void aResetDataConnectionAbortsTheDownload()
    {
        EngineHarness engine;
        const QByteArray content = RandomBytes(64 * 1024 * 1024);
        engine.Make(QStringLiteral("big.bin"), content);
        // The descriptor links show the path with symbolic links resolved, so the root is made
        // canonical. Otherwise the search below could miss an open file and pass wrongly.
        const QString path = QDir(engine.RootPath()).canonicalPath() + QStringLiteral("/big.bin");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        QCOMPARE(client.Command("RETR big.bin"), kStart);
        QByteArray received;
        // The reset has to fall in the middle of the transfer. After 4 MiB bytes are surely
        // flowing, and most of the 64 MiB is still to come.
        QVERIFY(RawClient::SpinUntil([&] {
            received += data->readAll();
            return received.size() >= 4 * 1024 * 1024;
        }));
        QVERIFY(received == content.left(received.size()));
        const linger reset{1, 0};
        QCOMPARE(::setsockopt(int(data->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        data->abort();
        QCOMPARE(client.ReadLine(), kAborted);
        // Polled, because the file may be closed a little after the 426 has been sent. A
        // descriptor left open would keep its path in the list until the poll gives up.
        QVERIFY(RawClient::SpinUntil([&] { return !OpenDescriptorTargets().contains(path); }));
        const DataLink::Exchange again = DataLink::OverPassive(client, "NLST big.bin");
        QCOMPARE(again.Data, QByteArray("big.bin\r\n"));
        QCOMPARE(again.End, kSent);
    }

    void restBeyondTheEndIsRefusedBeforeAnything()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), Counting());
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Command("REST 1001");
        auto data = DataLink::OpenPassive(client);
        // The file has 1000 bytes, so 1001 lies one past the last valid offset. The 554 comes in
        // place of the 150, not after it, and the data connection stays usable.
        QCOMPARE(client.Command("RETR f.bin"), QByteArray("554 Requested action not taken: invalid REST parameter.\r\n"));
        QVERIFY(client.NothingArrives());
        // The refused offset is spent: the next RETR sends the whole file.
        QCOMPARE(client.Command("RETR f.bin"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), Counting());
        QCOMPARE(client.ReadLine(), kSent);
        // 999 is the offset of the last byte, so exactly one byte is delivered.
        client.Command("REST 999");
        data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("RETR f.bin"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), Counting().mid(999));
        QCOMPARE(client.ReadLine(), kSent);
    }

    // --- Uploads ------------------------------------------------------------

    void storCreatesAndReplacesFiles()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("taken.txt"), "old content");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const QByteArray content = RandomBytes(3 * FTP::Limits::kDataReadBuffer + 99);
        QCOMPARE(Upload(client, "STOR new.bin", content), (QList<QByteArray>{kStart, kUploaded}));
        QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/new.bin")) == content);
        const QByteArray large = RandomBytes(24 * 1024 * 1024 + 5);
        QCOMPARE(Upload(client, "STOR large.bin", large), (QList<QByteArray>{kStart, kUploaded}));
        QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/large.bin")) == large);
        // A connection that is opened and closed without a byte is a complete upload of an empty
        // file, not a failure.
        QCOMPARE(Upload(client, "STOR empty.bin", {}), (QList<QByteArray>{kStart, kUploaded}));
        QCOMPARE(FileContent(engine.RootPath() + QStringLiteral("/empty.bin")), QByteArray());
        // An existing file is replaced whole, also by a shorter one.
        QCOMPARE(Upload(client, "STOR taken.txt", "new"), (QList<QByteArray>{kStart, kUploaded}));
        QCOMPARE(FileContent(engine.RootPath() + QStringLiteral("/taken.txt")), QByteArray("new"));
    }

    // A client that sends the whole file and closes before its STOR arrives:
    // the server's own buffer fills and the rest waits in the connection,
    // which is handed over with what was buffered, and every byte reaches
    // the file.
    void anUploadSentBeforeItsStorIsStoredWhole()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        // Sixteen times the engine's read buffer, so that buffer cannot hold the upload and the
        // two ways the bytes take, buffered and still in the connection, are both used.
        const QByteArray content = RandomBytes(16 * FTP::Limits::kDataReadBuffer + 7);
        data->write(content);
        data->disconnectFromHost();
        // The condition is never met, so this just runs the event loop for 200 ms. The sockets
        // need it to move the bytes and the close before STOR is sent.
        RawClient::SpinUntil([] { return false; }, 200);
        QCOMPARE(client.Command("STOR early.bin"), kStart);
        QCOMPARE(client.ReadLine(), kUploaded);
        QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/early.bin")) == content);
    }

    // REST n then STOR resumes an upload: bytes 0 to n-1 stay, the rest is
    // what comes, and the offset is spent by that one STOR.
    void restThenStorResumes()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), Counting());
        const QString path = engine.RootPath() + QStringLiteral("/f.bin");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("REST 100"), kPending);
        QCOMPARE(Upload(client, "STOR f.bin", "tail"), (QList<QByteArray>{kStart, kUploaded}));
        // The 900 old bytes behind the offset are gone: 100 kept bytes and 4 new ones make 104.
        // STOR cuts the file at the offset, while APPE with an offset overwrites in place and
        // keeps what follows.
        QVERIFY(FileContent(path) == Counting().left(100) + "tail");
        // 104 is now the file's length, so this resume adds at the very end. The STOR after it has
        // no offset left and replaces the file.
        QCOMPARE(client.Command("REST 104"), kPending);
        QCOMPARE(Upload(client, "STOR f.bin", "more"), (QList<QByteArray>{kStart, kUploaded}));
        QVERIFY(FileContent(path) == Counting().left(100) + "tailmore");
        QCOMPARE(Upload(client, "STOR f.bin", "whole"), (QList<QByteArray>{kStart, kUploaded}));
        QCOMPARE(FileContent(path), QByteArray("whole"));
    }

    // Refused before anything: the data connection stays for the next command.
    void storRefusals()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), Counting());
        engine.Make(QStringLiteral("docs/"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("REST 1001"), kPending);
        QCOMPARE(client.Command("STOR f.bin"), kInvalidOffset);
        // A missing file counts as having no bytes, so even offset 1 lies beyond its end. The
        // refused STOR must not create the file either.
        QCOMPARE(client.Command("REST 1"), kPending);
        QCOMPARE(client.Command("STOR missing.bin"), kInvalidOffset);
        QCOMPARE(client.Command("STOR docs"), QByteArray("550 That's a directory.\r\n"));
        QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/f.bin")) == Counting());
        QVERIFY(!QFile::exists(engine.RootPath() + QStringLiteral("/missing.bin")));
        // Three refusals later the connection opened at the start still serves a transfer.
        QCOMPARE(client.Command("STOR other.txt"), kStart);
        DataLink::SendAll(*data, "x");
        data->disconnectFromHost();
        QCOMPARE(client.ReadLine(), kUploaded);
    }

    void appendsAndRestartOffsets()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), Counting());
        const QString path = engine.RootPath() + QStringLiteral("/f.bin");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QByteArray expected = Counting();

        // An offset beyond the end: 554 alone, the file untouched.
        client.Command("REST 1001");
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("APPE f.bin"), QByteArray("554 Requested action not taken: invalid REST parameter.\r\n"));
        QVERIFY(client.NothingArrives());
        // The refused APPE left its data connection open. It is dropped here because Upload sends
        // its own PASV, which would otherwise be answered 125 and give no address.
        data.reset();

        // REST 100 then APPE of 20 bytes overwrites bytes 100 to 119.
        client.Command("REST 100");
        QCOMPARE(Upload(client, "APPE f.bin", QByteArray(20, 'A')), (QList<QByteArray>{kStart, kUploaded}));
        // Twenty bytes replace twenty, so the expected length stays 1000 and bytes 120 to 999 must
        // survive.
        expected.replace(100, 20, QByteArray(20, 'A'));
        QVERIFY(FileContent(path) == expected);

        // The next APPE, without REST, appends at the end.
        QCOMPARE(Upload(client, "APPE f.bin", "tail"), (QList<QByteArray>{kStart, kUploaded}));
        QVERIFY(FileContent(path) == expected + "tail");

        // APPE of a missing name creates it, ignoring an offset.
        client.Command("REST 5");
        // STOR refuses an offset of 1 for a missing file with 554, while APPE passes over an
        // offset of 5 and writes from the start.
        QCOMPARE(Upload(client, "APPE new.txt", "fresh"), (QList<QByteArray>{kStart, kUploaded}));
        QCOMPARE(FileContent(engine.RootPath() + QStringLiteral("/new.txt")), QByteArray("fresh"));
    }

    void stouCreatesItsFileInTheWorkingFolder()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("docs/"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD docs"), QByteArray("250 The requested file action was successful.\r\n"));
        const QList<QByteArray> replies = Upload(client, "STOU", "unique");
        QCOMPARE(replies.size(), 2);
        // The client learns the name the engine chose from the 150 reply alone: digits and no
        // path. The captured name is then looked up in docs, which shows that STOU follows the
        // working folder and not the root.
        static const QRegularExpression kBareName(QStringLiteral("^150 (\\d+)\r\n$"));
        const QRegularExpressionMatch match = kBareName.match(QString::fromLatin1(replies[0]));
        QVERIFY2(match.hasMatch(), replies[0].constData());
        QCOMPARE(replies[1], kUploaded);
        QCOMPARE(FileContent(engine.RootPath() + QStringLiteral("/docs/") + match.captured(1)), QByteArray("unique"));
    }

    void uploadsOutsideTheRootAreNotRecognized_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("STOR") << QByteArray("STOR ../escape.txt");
        QTest::newRow("APPE") << QByteArray("APPE ../../escape.txt");
    }

    void uploadsOutsideTheRootAreNotRecognized()
    {
        QFETCH(QByteArray, command);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The connection is opened first so that the refusal can come from the path and not from a
        // missing data connection, which would be answered 503.
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command(command), QByteArray("553 Name not recognized.\r\n"));
        QVERIFY(client.NothingArrives());
    }

    void aWriteFailureIsAnswered451AndNever226()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("APPE full"), kStart);
        // Made after the 150, so the file opens normally and the failure hits a write in the
        // middle of the transfer. Of the 64 KiB sent, 16 KiB fit; the write beyond fails, and the
        // system's text for EFBIG ends up in the reply.
        const FileSizeLimit limit(16 * 1024);
        data->write(RandomBytes(64 * 1024));
        QCOMPARE(client.ReadLine(), QByteArray("451 Error writing file: File too large\r\n"));
        QVERIFY(DataLink::IsClosed(*data));
        QVERIFY(client.NothingArrives(300));
    }

    void aResetDataConnectionAbortsTheUpload()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR partial.bin"), kStart);
        const QByteArray sent = RandomBytes(100 * 1024);
        DataLink::SendAll(*data, sent);
        const QString path = engine.RootPath() + QStringLiteral("/partial.bin");
        // A reset may discard bytes the engine has not read yet. Waiting until all 100 * 1024 =
        // 102400 bytes are in the file makes the content and the count in the log exact. QFileInfo
        // remembers what it has read, so each poll makes a new one.
        QVERIFY(RawClient::SpinUntil([&] { return QFileInfo(path).size() == sent.size(); }));
        // Linger off: close sends a reset instead of an orderly end.
        Reset(*data);
        QCOMPARE(client.ReadLine(), kAborted);
        QVERIFY(client.NothingArrives(300));
        QVERIFY(FileContent(path) == sent);
        QVERIFY2(engine.Log.contains(QStringLiteral("Upload of %1/partial.bin did not complete: the partial file keeps its name, 102400 bytes.")
                                         .arg(engine.RootPath())),
                 qPrintable(engine.Log.join(u'\n')));
    }

    void uploadDataKeepsAnIdleLimitedSessionAlive()
    {
        EngineHarness engine;
        engine.Policy().IdleMilliseconds = 600;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR slow.bin"), kStart);
        // Ten rounds of 200 ms take about 2 seconds, more than three times the idle limit of 600
        // ms, while each pause stays below it. The control connection is silent throughout, so
        // only the data can be keeping the session alive.
        for (int i = 0; i < 10; ++i) {
            DataLink::SendAll(*data, QByteArray(100, char('a' + i)));
            QVERIFY(client.NothingArrives(200));
        }
        data->disconnectFromHost();
        QCOMPARE(client.ReadLine(), kUploaded);
        QCOMPARE(QFileInfo(engine.RootPath() + QStringLiteral("/slow.bin")).size(), 1000);
        // The idle period starts again where the transfer ended.
        QVERIFY(client.NothingArrives(400));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    // A fast sender lets the server wait for much to arrive before it reads;
    // what trails such a burst still reaches the file while the client
    // pauses, before it closes.
    void bytesAfterAFastBurstReachTheFileWhileTheClientPauses()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR burst.bin"), kStart);
        const QString path = engine.RootPath() + QStringLiteral("/burst.bin");
        const QByteArray burst = RandomBytes(8 * 1024 * 1024 + 1000);
        DataLink::SendAll(*data, burst);
        // The tail is sent only after the whole burst is in the file, so it comes alone. The
        // connection stays open until the tail has arrived as well, so it cannot be the close that
        // gets it written.
        QVERIFY(RawClient::SpinUntil([&] { return QFileInfo(path).size() == burst.size(); }));
        DataLink::SendAll(*data, "tail");
        QVERIFY(RawClient::SpinUntil([&] { return QFileInfo(path).size() == burst.size() + 4; }));
        data->disconnectFromHost();
        QCOMPARE(client.ReadLine(), kUploaded);
        QVERIFY(FileContent(path) == burst + "tail");
    }

    // Replies keep the order of their commands: one sent during a transfer
    // is answered after the transfer's final reply, a second transfer
    // command included (its data connection is spent by then).
    void commandsDuringATransferWaitForItsEnd()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        client.Send("STOR one.bin\r\nNOOP\r\nSTOR two.bin\r\n");
        QCOMPARE(client.ReadLine(), kStart);
        // The transfer is kept open by a data connection that sends nothing, so this silence shows
        // the NOOP being held back.
        QVERIFY(client.NothingArrives(200));
        DataLink::SendAll(*data, "1");
        data->disconnectFromHost();
        QCOMPARE(client.ReadLine(), kUploaded);
        QCOMPARE(client.ReadLine(), QByteArray("200 Command successful.\r\n"));
        QCOMPARE(client.ReadLine(), kNoDataConnection);
        // The second STOR must not have touched its target: the refusal comes before any file is
        // made.
        QVERIFY(!QFile::exists(engine.RootPath() + QStringLiteral("/two.bin")));
    }

    // --- ABOR ----------------------------------------------------------------

    // Without a transfer ABOR closes whatever data connection there is, a
    // passive port still waiting for the client included.
    void aborWithoutATransfer_data()
    {
        // The value is a marker for the test, not always a command: "PASV" leaves a port waiting,
        // "connected" also connects to it, and the empty string sets up nothing.
        QTest::addColumn<QString>("before");
        QTest::newRow("idle") << QString();
        QTest::newRow("passive port waiting") << QStringLiteral("PASV");
        QTest::newRow("data connection open") << QStringLiteral("connected");
    }

    void aborWithoutATransfer()
    {
        QFETCH(QString, before);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        quint16 port = 0;
        std::unique_ptr<QTcpSocket> data;
        if (before == QStringLiteral("PASV"))
            port = DataLink::PassivePort(client.Command("PASV"));
        else if (before == QStringLiteral("connected"))
            data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("ABOR"), kNoTransfer);
        if (port != 0)
            QVERIFY(NothingListensOn(port));
        if (data)
            QVERIFY(DataLink::IsClosed(*data));
        // No a.txt exists here. The 503 shows that the data connection is looked at before the
        // name, and that ABOR has left none.
        QCOMPARE(client.Command("RETR a.txt"), kNoDataConnection);
    }

    // A command waiting for its data connection ends as a transfer would,
    // and the port it waited on closes.
    void aborEndsACommandWaitingForItsDataConnection()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("a.txt"), "abc");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const quint16 port = DataLink::PassivePort(client.Command("PASV"));
        client.SendLine("RETR a.txt");
        // Makes sure that RETR is really waiting when ABOR comes. The two replies then keep the
        // order of the commands: 426 for RETR, 226 for ABOR.
        QVERIFY(client.NothingArrives(200));
        client.SendLine("ABOR");
        QCOMPARE(client.ReadLine(), kAborted);
        QCOMPARE(client.ReadLine(), kAborOK);
        QVERIFY(NothingListensOn(port));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    // ABOR ends every kind of transfer at once: its data connection closes,
    // the transfer answers 426, ABOR 226, and the session goes on. A new
    // file or an append keeps what arrived and the log says so; a replace
    // leaves the old file whole.
    void aborEndsATransfer_data()
    {
        // An empty "kept" marks the rows that send no file. In the others "sent" stands for the
        // 5000 random bytes and %1 in the log text for the target's path. The append reports the
        // file's length, 3 + 5000 = 5003 bytes; the replace reports what arrived, 5000, and keeps
        // "old".
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QString>("logged");
        QTest::newRow("download") << QByteArray("RETR big.bin") << QByteArray() << QString();
        QTest::newRow("listing") << QByteArray("LIST many") << QByteArray() << QString();
        QTest::newRow("upload, new file") << QByteArray("STOR new.bin") << QByteArray("sent")
                                          << QStringLiteral("Upload of %1 did not complete: the partial file keeps its name, 5000 bytes.");
        QTest::newRow("upload, append") << QByteArray("APPE old.bin") << QByteArray("oldsent")
                                        << QStringLiteral("Upload of %1 did not complete: the partial file keeps its name, 5003 bytes.");
        QTest::newRow("upload, replace") << QByteArray("STOR old.bin") << QByteArray("old")
                                         << QStringLiteral("Upload of %1 did not complete after 5000 bytes: the file was left as it was.");
    }

    void aborEndsATransfer()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, kept);
        QFETCH(QString, logged);
        EngineHarness engine;
        engine.Make(QStringLiteral("big.bin"), RandomBytes(48 * 1024 * 1024));
        engine.Make(QStringLiteral("old.bin"), "old");
        // A listing longer than what the connection's buffers hold.
        const QString longName(240, u'n');
        // Made for the listing row only, since 20000 files take time. The names are 241 to 245
        // characters long and come to about 4.9 million bytes, so the listing cannot fit into the
        // buffers and is still running when ABOR arrives. They also stay below the usual limit of
        // 255 bytes for a name.
        for (int i = 0; command.startsWith("LIST") && i < 20000; ++i)
            engine.Make(QStringLiteral("many/%1%2").arg(longName).arg(i));
        // The verb and its space take 5 characters, so the rest of the command is the file's name.
        const QString target = engine.RootPath() + u'/' + QString::fromLatin1(command.mid(5));
        const QByteArray sent = RandomBytes(5000);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        data->setReadBufferSize(64 * 1024);
        // Accepts 150 and 125, as listings and file transfers are announced differently.
        QVERIFY(client.Command(command).startsWith("1"));
        if (!kept.isEmpty()) {
            DataLink::SendAll(*data, sent);
            // STAT is answered during a transfer, unlike NOOP. Waiting for the full count before
            // ABOR makes the lengths in the log exact; otherwise ABOR could overtake some of the
            // bytes. For the append, too, the count is what moved, without the 3 old bytes.
            QVERIFY(RawClient::SpinUntil([&] { return StatusBytes(client) == 5000; }));
        }
        client.SendLine("ABOR");
        QCOMPARE(client.ReadLine(), kAborted);
        QCOMPARE(client.ReadLine(), kAborOK);
        DataLink::ReadUntilClosed(*data);
        QVERIFY(DataLink::IsClosed(*data, 0));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        if (kept.isEmpty())
            return;
        QCOMPARE(FileContent(target), QByteArray(kept).replace("sent", sent));
        QVERIFY2(engine.Log.contains(logged.arg(target)), qPrintable(engine.Log.join(u'\n')));
        // big.bin and old.bin are always there, and a new upload adds its own file. A third entry
        // in the replace row would be a temporary file left behind.
        QCOMPARE(FolderEntries(engine.RootPath()).size(), command.startsWith("STOR new") ? 3 : 2);
    }

    // Clients put Telnet's Interrupt Process and Synch before ABOR, the
    // Synch's last byte sent as urgent data; some send the whole line urgent.
    void aborBehindTelnetSignals_data()
    {
        QTest::addColumn<QByteArray>("normal");
        QTest::addColumn<QByteArray>("urgent");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("IP, then Synch") << QByteArray("\xff\xf4\xff") << QByteArray("\xf2") << QByteArray("ABOR\r\n");
        // TCP marks a single byte as urgent, the last one of the send. A whole line sent urgent
        // therefore looks like this to the receiver: its LF is the urgent byte. Unless the socket
        // is set to keep urgent data in line, a plain read leaves that byte out and the command
        // would not end.
        QTest::newRow("whole line urgent") << QByteArray("ABOR\r") << QByteArray("\n") << QByteArray();
    }

    void aborBehindTelnetSignals()
    {
        QFETCH(QByteArray, normal);
        QFETCH(QByteArray, urgent);
        QFETCH(QByteArray, after);
        EngineHarness engine;
        engine.Make(QStringLiteral("big.bin"), RandomBytes(48 * 1024 * 1024));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        data->setReadBufferSize(64 * 1024);
        QCOMPARE(client.Command("RETR big.bin"), kStart);
        // QTcpSocket cannot send urgent data, so the bytes go straight to the descriptor. This
        // keeps their order only because the command before has been answered, which leaves
        // nothing waiting in Qt's own buffer.
        const int control = int(client.Socket().socketDescriptor());
        QCOMPARE(::send(control, normal.constData(), size_t(normal.size()), 0), ssize_t(normal.size()));
        if (!urgent.isEmpty())
            QCOMPARE(::send(control, urgent.constData(), size_t(urgent.size()), MSG_OOB), ssize_t(urgent.size()));
        if (!after.isEmpty())
            QCOMPARE(::send(control, after.constData(), size_t(after.size()), 0), ssize_t(after.size()));
        QCOMPARE(client.ReadLine(), kAborted);
        QCOMPARE(client.ReadLine(), kAborOK);
        DataLink::ReadUntilClosed(*data);
        QVERIFY(DataLink::IsClosed(*data, 0));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    // STAT during a transfer tells how far it is, at once.
    void statDuringATransferTellsItsProgress()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR new.bin"), kStart);
        DataLink::SendAll(*data, "12345");
        // Polled, because STAT may be answered before the bytes have come in through the other
        // connection.
        QVERIFY(RawClient::SpinUntil([&] { return StatusBytes(client) == 5; }));
        data->disconnectFromHost();
        QCOMPARE(client.ReadLine(), kUploaded);
        // Once the transfer has ended, STAT goes back to its ordinary reply of several lines.
        QCOMPARE(client.Command("STAT").left(4), QByteArray("211-"));
    }

    // --- Uploads that end whole or not at all -------------------------------

    // RFC 959: a transfer in progress ends with its own reply before QUIT is
    // answered, whichever of the data connection's end and QUIT comes first.
    void quitDuringAnUploadWaitsForIt_data()
    {
        QTest::addColumn<bool>("quitFirst");
        QTest::newRow("data closed, then QUIT") << false;
        QTest::newRow("QUIT, then data closed") << true;
    }

    void quitDuringAnUploadWaitsForIt()
    {
        QFETCH(bool, quitFirst);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR big.bin"), kStart);
        const QByteArray content = RandomBytes(16 * 1024 * 1024 + 3);
        // write() only queues the bytes. In the row that quits first, QUIT thus leaves while most
        // of the 16 MiB is still waiting to be sent.
        data->write(content);
        if (quitFirst)
            client.SendLine("QUIT");
        // Lets the event loop hand everything to the system before the close, so that in the other
        // row QUIT follows close behind the data's end while the engine may still be reading.
        RawClient::SpinUntil([&] { return data->bytesToWrite() == 0; });
        data->disconnectFromHost();
        if (!quitFirst)
            client.SendLine("QUIT");
        QCOMPARE(client.ReadLine(), kUploaded);
        QCOMPARE(client.ReadLine(), QByteArray("221 Goodbye.\r\n"));
        QVERIFY(client.WaitForClose());
        QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/big.bin")) == content);
    }

    // A client that closes the data connection and at once the control
    // connection: the data connection's clean end says the file is whole.
    // A reset of the data connection is the one way to leave it partial.
    void anUploadOutlivesItsControlConnection_data()
    {
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<bool>("reset");
        QTest::newRow("new file") << false << false;
        QTest::newRow("replacing a file") << true << false;
        QTest::newRow("reset, new file") << false << true;
        QTest::newRow("reset, replacing a file") << true << true;
    }

    void anUploadOutlivesItsControlConnection()
    {
        QFETCH(bool, replaces);
        QFETCH(bool, reset);
        EngineHarness engine;
        if (replaces)
            engine.Make(QStringLiteral("f.bin"), "old content");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR f.bin"), kStart);
        const QByteArray content = RandomBytes(16 * 1024 * 1024 + 5);
        DataLink::SendAll(*data, content);
        if (reset)
            Reset(*data);
        else
            data->disconnectFromHost();
        // Sent right after the data connection's end, without waiting for the 226, so the upload
        // may still have bytes to write when its session is gone.
        client.Socket().disconnectFromHost();
        QVERIFY(RawClient::SpinUntil([&] { return engine.Log.contains(QStringLiteral("Remote host closed the connection.")); }));
        const QString path = engine.RootPath() + QStringLiteral("/f.bin");
        const QString root = QDir(engine.RootPath()).canonicalPath();
        // With the control connection closed there is no reply to wait for. The upload is over
        // when no descriptor points below the root any more; searching the joined text finds the
        // target and a temporary file beside it alike.
        QVERIFY(RawClient::SpinUntil([&] { return !OpenDescriptorTargets().join(u'\n').contains(root); }));
        QCOMPARE(FolderEntries(engine.RootPath()), QStringList{QStringLiteral("f.bin")});
        if (!reset) {
            QVERIFY(FileContent(path) == content);
            return;
        }
        if (replaces)
            QCOMPARE(FileContent(path), QByteArray("old content"));
        // Only the beginning of the message is compared, because a reset may throw away bytes on
        // the way and the count differs from run to run.
        const QString lost = replaces ? QStringLiteral("Upload of %1 did not complete after ") : QStringLiteral("Upload of %1 did not complete: ");
        QVERIFY2(!engine.Log.filter(lost.arg(path)).isEmpty(), qPrintable(engine.Log.join(u'\n')));
    }

    // A replace is written beside the file and takes its name only when it is
    // complete: one that fails leaves the old file and no other.
    void aFailedReplaceLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("reset") << QStringLiteral("reset");
        QTest::newRow("write failure") << QStringLiteral("full");
        QTest::newRow("operator") << QStringLiteral("operator");
    }

    void aFailedReplaceLeavesTheOldFile()
    {
        QFETCH(QString, how);
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), "old content");
        const QString path = engine.RootPath() + QStringLiteral("/f.bin");
        // An unusual mode, so that a replaced file that got ordinary default permissions would be
        // told apart at the end.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        FTP::Server* session = nullptr;
        // The harness does not hand out its sessions, so the Connected callback notes the one that
        // serves this client. It has to be in place before the login below.
        ConfigureSessions(engine, [&session](FTP::Server& made) { made.Connected = [&session, &made] { session = &made; }; });
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("STOR f.bin"), kStart);
        DataLink::SendAll(*data, RandomBytes(8 * 1024));
        // The second entry is the file being written beside the old one. Waiting for it makes sure
        // that the failure hits a replace under way and not one that has yet to start.
        QVERIFY(RawClient::SpinUntil([&] { return FolderEntries(engine.RootPath()).size() == 2; }));
        if (how == QStringLiteral("reset")) {
            Reset(*data);
            QCOMPARE(client.ReadLine(), kAborted);
        } else if (how == QStringLiteral("full")) {
            // 8 KiB are already sent, so 64 KiB more go well past the limit of 16 KiB. The limit
            // ends with this block.
            const FileSizeLimit limit(16 * 1024);
            DataLink::SendAll(*data, RandomBytes(64 * 1024));
            QCOMPARE(client.ReadLine(), QByteArray("451 Error writing file: File too large\r\n"));
        } else {
            session->EndByOperator(FTP::Text::EndedByOperator);
            // The operator's end is told by this 421 alone: the upload gets no 426 or 451 before
            // it.
            QCOMPARE(client.ReadLine(), "421 " + FTP::Text::EndedByOperator.toUtf8() + "\r\n");
        }
        // Checked at once, without polling: by the time the client has read the reply, the
        // temporary file must be gone.
        QCOMPARE(FolderEntries(engine.RootPath()), QStringList{QStringLiteral("f.bin")});
        QCOMPARE(FileContent(path), QByteArray("old content"));
        // A replace that completes keeps the old file's permissions.
        if (how == QStringLiteral("reset")) {
            // Done in the reset row, where the session has gone on. It also shows that the failed
            // upload no longer holds the file, as a second STOR would be answered 450 otherwise.
            QCOMPARE(Upload(client, "STOR f.bin", "new"), (QList<QByteArray>{kStart, kUploaded}));
            QCOMPARE(FileContent(path), QByteArray("new"));
            struct stat facts {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &facts), 0);
            QCOMPARE(facts.st_mode & 0777, mode_t(0640));
            QCOMPARE(FolderEntries(engine.RootPath()), QStringList{QStringLiteral("f.bin")});
        }
    }

    // One upload per file in the whole process, by any name of the file:
    // the second is answered 450 and the file is exactly the first's.
    void aFileBeingWrittenTakesNoSecondUpload_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("STOR, STOR") << QByteArray("STOR f.bin") << QByteArray("STOR f.bin");
        QTest::newRow("STOR, APPE") << QByteArray("STOR f.bin") << QByteArray("APPE f.bin");
        // The link and ./new.bin in the next row name the same file in other words. Comparing the
        // names as the clients sent them would let the second upload in.
        QTest::newRow("APPE, STOR through a link") << QByteArray("APPE f.bin") << QByteArray("STOR docs/alias");
        QTest::newRow("new file, STOR") << QByteArray("STOR new.bin") << QByteArray("STOR ./new.bin");
    }

    void aFileBeingWrittenTakesNoSecondUpload()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        EngineHarness engine;
        engine.Make(QStringLiteral("f.bin"), "old ");
        engine.Make(QStringLiteral("docs/"));
        QVERIFY(QFile::link(engine.RootPath() + QStringLiteral("/f.bin"), engine.RootPath() + QStringLiteral("/docs/alias")));
        RawClient one;
        RawClient two;
        QVERIFY(engine.LogIn(one));
        QVERIFY(engine.LogIn(two));
        auto data = DataLink::OpenPassive(one);
        QCOMPARE(one.Command(first), kStart);
        DataLink::SendAll(*data, QByteArray(100 * 1024, 'A'));
        auto otherData = DataLink::OpenPassive(two);
        QCOMPARE(two.Command(second), QByteArray("450 The file is being written by another session.\r\n"));
        // The 450 comes before any transfer starts, so the second client's data connection stays
        // open. It is used again below, without a new PASV.
        QVERIFY(DataLink::IsClosed(*otherData, 200) == false);
        DataLink::SendAll(*data, QByteArray(100 * 1024, 'A'));
        data->disconnectFromHost();
        QCOMPARE(one.ReadLine(), kUploaded);
        const QString name = QString::fromLatin1(first.mid(5));
        // Only the append keeps what was there. STOR starts the file anew, so "old " must be gone,
        // and in each row the 200 KiB must hold no byte of the second client.
        const QByteArray before = name == QStringLiteral("f.bin") && first.startsWith("APPE") ? "old " : "";
        QVERIFY(FileContent(engine.RootPath() + u'/' + name) == before + QByteArray(200 * 1024, 'A'));
        // Released at the transfer's end: the second session may write now.
        QCOMPARE(two.Command(second), kStart);
        DataLink::SendAll(*otherData, "B");
        otherData->disconnectFromHost();
        QCOMPARE(two.ReadLine(), kUploaded);
    }

    // Only regular files are transferred, whatever the verb or the way to
    // them: reading or writing a FIFO would block the thread moving the bytes.
    void fifosAreRefusedAtOnce_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("APPE") << QByteArray("APPE fifo") << QByteArray("550 Error opening file: Not a regular file\r\n");
        QTest::newRow("APPE through a link") << QByteArray("APPE link") << QByteArray("550 Error opening file: Not a regular file\r\n");
        QTest::newRow("REST, APPE") << QByteArray("APPE fifo") << QByteArray("550 Error opening file: Not a regular file\r\n");
        // The text differs because here opening itself fails: it is the system's message for
        // ENXIO, which a non-blocking open for writing gives on a FIFO that nobody reads. In the
        // other rows the reply is about the kind of file.
        QTest::newRow("STOR") << QByteArray("STOR fifo") << QByteArray("550 Error creating file: No such device or address\r\n");
        QTest::newRow("RETR") << QByteArray("RETR link") << QByteArray("451 Error opening file: Not a regular file\r\n");
    }

    void fifosAreRefusedAtOnce()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        const QString fifo = engine.RootPath() + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        QVERIFY(QFile::link(fifo, engine.RootPath() + QStringLiteral("/link")));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The row's name is part of the test: it decides whether REST is sent, since the command
        // is the same as in the first row. Renaming the row would silently drop that step.
        if (QByteArray(QTest::currentDataTag()).startsWith("REST"))
            QCOMPARE(client.Command("REST 0"), kPending);
        engine.Make(QStringLiteral("a.txt"), "abc");
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command(command), reply);
        // The refusal left the data connection for the next transfer.
        QCOMPARE(client.Command("RETR a.txt"), kStart);
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray("abc"));
        QCOMPARE(client.ReadLine(), kSent);
    }

    // A file cut short while it is sent: not every byte reached the client,
    // so the download ends 451, never 226.
    void aFileThatShrinksWhileSentEnds451()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("big.bin"), RandomBytes(64 * 1024 * 1024));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        auto data = DataLink::OpenPassive(client);
        data->setReadBufferSize(64 * 1024);
        QCOMPARE(client.Command("RETR big.bin"), kStart);
        // Nothing is read in this time, so the engine sends what the buffers take and then waits.
        // That is far less than 64 MiB, so much of the file is still unsent when it is cut.
        QVERIFY(client.NothingArrives(300));
        // Shortens the same file that the engine has open, to a length it has already passed. When
        // the client reads again, the rest that was counted on is not there.
        QVERIFY(QFile::resize(engine.RootPath() + QStringLiteral("/big.bin"), 1024));
        // Zero lifts the bound, so the download can run on to its end. The closed connection alone
        // would look like a complete file to the client; the 451 is what tells it otherwise.
        data->setReadBufferSize(0);
        DataLink::ReadUntilClosed(*data);
        QCOMPARE(client.ReadLine(), QByteArray("451 Error reading file: The file shrank while it was being sent.\r\n"));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the code that
// moc generates for it has to be included here, after the class.
QTEST_MAIN(TransfersTest)
#include "tst_transfers.moc"
