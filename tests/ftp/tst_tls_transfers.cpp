// Protected (PROT P) transfers through real loopback sockets, whose records
// the server makes and reads on its data-plane threads: large files compared
// byte for byte, clients that end without a close notification, ABOR, and
// the stall limit. The client is the test's own OpenSSL client on a thread of
// its own, blocking, while the engine runs on the test's thread.

#include "common/DataLink.h"
#include "common/EngineHarness.h"
#include "platform/SelfSignedCertificate.h"
#include "platform/TlsContext.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QByteArray kStart = "150 Command acknowledged; about to open the data connection.\r\n";
const QByteArray kSent = "226 The service has closed the data connection.\r\n";
const QByteArray kUploaded = "226 Upload complete\r\n";
const QByteArray kAborted = "426 The data connection has been closed and the transfer has been aborted.\r\n";
const QByteArray kAborOK = "226 ABOR command successful.\r\n";
const QByteArray kNoop = "200 Command successful.\r\n";

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 word = generator.generate();
        memcpy(bytes.data() + i, &word, 4);
    }
    return bytes;
}

QByteArray FileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Bytes this process's data-plane threads have read and written through
// read and write calls (files, and sockets where written to).
qint64 DataPlaneFileBytes()
{
    qint64 bytes = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = QStringLiteral("/proc/self/task/") + task;
        if (!FileContent(base + QStringLiteral("/comm")).startsWith("data plane"))
            continue;
        for (const QByteArray& line : FileContent(base + QStringLiteral("/io")).split('\n'))
            if (line.startsWith("rchar: ") || line.startsWith("wchar: "))
                bytes += line.mid(7).toLongLong();
    }
    return bytes;
}

// A blocking FTP client over explicit TLS: the control connection secured
// with AUTH TLS and PROT P, each data connection resuming its session.
class TlsClient {
public:
    TlsClient() : mContext(SSL_CTX_new(TLS_client_method())) {}
    ~TlsClient()
    {
        CloseData();
        if (mControl) {
            Command("QUIT");
            SSL_free(mControl);
        }
        if (mControlSocket >= 0)
            ::close(mControlSocket);
        SSL_CTX_free(mContext);
    }

    // Connects, secures the control connection, logs in and protects the data connections.
    bool LogIn(quint16 port)
    {
        mControlSocket = Connect(port);
        if (mControlSocket < 0 || !ReadPlain().startsWith("220 "))
            return false;
        const QByteArray auth = "AUTH TLS\r\n";
        if (::send(mControlSocket, auth.constData(), size_t(auth.size()), MSG_NOSIGNAL) != auth.size() ||
            !ReadPlain().startsWith("234 "))
            return false;
        mControl = SSL_new(mContext);
        SSL_set_fd(mControl, mControlSocket);
        if (SSL_connect(mControl) != 1)
            return false;
        return Command("USER alice").startsWith("331 ") && Command("PASS secret").startsWith("230 ") &&
               Command("PBSZ 0").startsWith("200 ") && Command("PROT P").startsWith("200 ");
    }

    QByteArray Command(const QByteArray& line)
    {
        const QByteArray bytes = line + "\r\n";
        SSL_write(mControl, bytes.constData(), int(bytes.size()));
        return ReadLine();
    }

    // The next reply line, with its CR LF; empty when none came in time.
    QByteArray ReadLine()
    {
        for (;;) {
            const qsizetype end = mControlBuffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = mControlBuffer.left(end + 2);
                mControlBuffer.remove(0, end + 2);
                return line;
            }
            char chunk[4096];
            const int got = SSL_read(mControl, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            mControlBuffer.append(chunk, got);
        }
    }

    // Logs in, opens a passive data connection, sends the command (after
    // the one given before it, if any) and secures the data connection; the
    // command's reply, empty when a step failed.
    QByteArray Begin(quint16 port, const QByteArray& command, const QByteArray& before = {})
    {
        if (!LogIn(port) || !OpenPassive())
            return {};
        if (!before.isEmpty())
            Command(before);
        const QByteArray start = Command(command);
        return SecureData() ? start : QByteArray();
    }

    // PASV and a connection to the port it names; false when either fails.
    bool OpenPassive()
    {
        const quint16 port = DataLink::PassivePort(Command("PASV"));
        mDataSocket = port == 0 ? -1 : Connect(port);
        return mDataSocket >= 0;
    }

    // The data connection's handshake, resuming the control connection's session.
    bool SecureData()
    {
        mData = SSL_new(mContext);
        SSL_set_fd(mData, mDataSocket);
        SSL_SESSION* session = SSL_get1_session(mControl);
        SSL_set_session(mData, session);
        SSL_SESSION_free(session);
        return SSL_connect(mData) == 1;
    }

    // Reads the data connection until it ends; whether it ended with a close notification.
    bool ReadData(QByteArray& received, qint64 atMost = -1)
    {
        char chunk[65536];
        while (atMost < 0 || received.size() < atMost) {
            const int want = atMost < 0 ? int(sizeof chunk) : int(qMin<qint64>(sizeof chunk, atMost - received.size()));
            const int got = SSL_read(mData, chunk, want);
            if (got <= 0)
                return SSL_get_error(mData, got) == SSL_ERROR_ZERO_RETURN;
            received.append(chunk, got);
        }
        return false;
    }

    bool WriteData(const QByteArray& bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const int put = SSL_write(mData, bytes.constData() + at, int(qMin<qsizetype>(bytes.size() - at, 1 << 20)));
            if (put <= 0)
                return false;
            at += put;
        }
        return true;
    }

    // Ends the data connection: with our close notification (and the
    // server's awaited), or by closing TCP alone, or by a reset.
    enum class Ending { CloseNotify, ClosedWithout, Reset };
    void EndData(Ending ending)
    {
        if (ending == Ending::CloseNotify && SSL_shutdown(mData) == 0) {
            char chunk[256];
            while (SSL_read(mData, chunk, sizeof chunk) > 0) {
            }
        }
        if (ending == Ending::Reset) {
            const linger reset{1, 0};
            ::setsockopt(mDataSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        CloseData();
    }

private:
    static int Connect(quint16 port)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{20, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    }

    QByteArray ReadPlain()
    {
        char chunk[512];
        const ssize_t got = ::recv(mControlSocket, chunk, sizeof chunk, 0);
        return got > 0 ? QByteArray(chunk, int(got)) : QByteArray();
    }

    void CloseData()
    {
        if (mData)
            SSL_free(mData);
        mData = nullptr;
        if (mDataSocket >= 0)
            ::close(mDataSocket);
        mDataSocket = -1;
    }

    SSL_CTX* mContext;
    int mControlSocket = -1;
    SSL* mControl = nullptr;
    QByteArray mControlBuffer;
    int mDataSocket = -1;
    SSL* mData = nullptr;
};

// Runs the client's part on its own thread while the engine runs here.
template <typename Part>
bool RunClient(Part part)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        part();
        done = true;
    });
    const bool finished = RawClient::SpinUntil([&] { return done.load(); }, 120000);
    thread.join();
    return finished;
}

// An engine whose sessions offer TLS on a certificate of its own.
class TlsEngine : public EngineHarness {
public:
    explicit TlsEngine(qint64 stallLimit = 0)
    {
        const CertificateFiles files =
            SelfSignedCertificate::WriteNew(mFolder.path(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"));
        QString error;
        FTP::TlsSettings settings;
        settings.Context = TlsContext::Load(files.Certificate, files.Key, error);
        Policy().Tls = settings;
        if (stallLimit > 0)
            Policy().StallLimit = stallLimit;
    }

private:
    QTemporaryDir mFolder;
};

} // namespace

class TestTlsTransfers : public QObject {
    Q_OBJECT

private slots:
    // Large files both ways, from and to an offset too, arrive whole, with
    // the close notification and the final reply of a plain transfer, and
    // their records are made and read on the data-plane threads.
    void largeFilesMoveWholeOnTheDataPlane_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("download") << QByteArray("RETR big.bin") << qint64(-1);
        QTest::newRow("download after REST") << QByteArray("RETR big.bin") << qint64(5000001);
        QTest::newRow("upload") << QByteArray("STOR new.bin") << qint64(-1);
        QTest::newRow("append") << QByteArray("APPE big.bin") << qint64(-1);
    }

    void largeFilesMoveWholeOnTheDataPlane()
    {
        QFETCH(QByteArray, command);
        QFETCH(qint64, offset);
        TlsEngine engine;
        const QByteArray content = RandomBytes(48 * 1024 * 1024 + 12345);
        engine.Make(QStringLiteral("big.bin"), content);
        const bool download = command.startsWith("RETR");
        const QByteArray upload = RandomBytes(40 * 1024 * 1024 + 777);
        QByteArray start, received, end;
        bool closeNotified = false;
        const qint64 planeBytesBefore = DataPlaneFileBytes();
        QVERIFY(RunClient([&] {
            TlsClient client;
            start = client.Begin(engine.Port(), command, offset >= 0 ? "REST " + QByteArray::number(offset) : QByteArray());
            if (start.isEmpty())
                return;
            if (download) {
                closeNotified = client.ReadData(received);
                client.EndData(TlsClient::Ending::ClosedWithout);
            } else {
                client.WriteData(upload);
                client.EndData(TlsClient::Ending::CloseNotify);
                closeNotified = true;
            }
            end = client.ReadLine();
        }));
        QCOMPARE(start, kStart);
        QVERIFY(closeNotified);
        if (download) {
            QCOMPARE(end, kSent);
            QVERIFY(received == content.mid(qMax<qint64>(offset, 0)));
        } else {
            QCOMPARE(end, kUploaded);
            const QString name = command.mid(5);
            const QByteArray expected = command.startsWith("APPE") ? content + upload : upload;
            QVERIFY(FileContent(engine.RootPath() + u'/' + name) == expected);
        }
        // Most of the file was read or written there (the first pieces of a
        // download may leave before the hand-over), and so its records made or read.
        const qint64 moved = download ? content.size() - qMax<qint64>(offset, 0) : upload.size();
        QVERIFY2(DataPlaneFileBytes() - planeBytesBefore >= moved / 2, "the records did not move on the data plane");
    }

    // A client that ends the data connection without a close notification
    // gets the replies of a plain connection: an upload ended by the
    // client's close is complete, one ended by a reset is not, and a download
    // cut short is aborted.
    void endingWithoutCloseNotification_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("upload closed") << QByteArray("STOR new.bin") << int(TlsClient::Ending::ClosedWithout) << kUploaded;
        QTest::newRow("upload reset") << QByteArray("STOR new.bin") << int(TlsClient::Ending::Reset) << kAborted;
        QTest::newRow("download closed mid-way") << QByteArray("RETR big.bin") << int(TlsClient::Ending::ClosedWithout)
                                                 << kAborted;
        QTest::newRow("download reset mid-way") << QByteArray("RETR big.bin") << int(TlsClient::Ending::Reset)
                                                << kAborted;
    }

    void endingWithoutCloseNotification()
    {
        QFETCH(QByteArray, command);
        QFETCH(int, ending);
        QFETCH(QByteArray, reply);
        TlsEngine engine;
        engine.Make(QStringLiteral("big.bin"), RandomBytes(64 * 1024 * 1024));
        const QByteArray upload = RandomBytes(8 * 1024 * 1024);
        QByteArray start, end, noop;
        QVERIFY(RunClient([&] {
            TlsClient client;
            start = client.Begin(engine.Port(), command);
            if (start.isEmpty())
                return;
            if (command.startsWith("RETR")) {
                QByteArray received;
                client.ReadData(received, 4 * 1024 * 1024);
            } else {
                client.WriteData(upload);
            }
            client.EndData(TlsClient::Ending(ending));
            end = client.ReadLine();
            noop = client.Command("NOOP");
        }));
        QCOMPARE(start, kStart);
        QCOMPARE(end, reply);
        QCOMPARE(noop, kNoop);
        if (reply == kUploaded)
            QVERIFY(FileContent(engine.RootPath() + QStringLiteral("/new.bin")) == upload);
    }

    // A protected download that has moved to the data plane, cut short
    // mid-way by ABOR or, once its client stops reading, by the stall limit:
    // 426 for the transfer, the data connection reset without a close
    // notification, ABOR's own 226, and the session goes on.
    void protectedDownloadCutShort_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("ABOR") << true;
        QTest::newRow("stalled reader") << false;
    }

    void protectedDownloadCutShort()
    {
        QFETCH(bool, abort);
        TlsEngine engine(abort ? 0 : 300);
        engine.Make(QStringLiteral("big.bin"), RandomBytes(64 * 1024 * 1024));
        QByteArray start, end, abor, noop;
        bool dataEnded = false;
        QVERIFY(RunClient([&] {
            TlsClient client;
            start = client.Begin(engine.Port(), "RETR big.bin");
            if (start.isEmpty())
                return;
            QByteArray received;
            client.ReadData(received, 4 * 1024 * 1024);
            if (abort) {
                end = client.Command("ABOR");
                abor = client.ReadLine();
            } else {
                end = client.ReadLine();
            }
            // What the server had sent, then the reset.
            dataEnded = !client.ReadData(received);
            noop = client.Command("NOOP");
        }));
        QCOMPARE(start, kStart);
        QCOMPARE(end, kAborted);
        QCOMPARE(abor, abort ? kAborOK : QByteArray());
        QVERIFY(dataEnded);
        QCOMPARE(noop, kNoop);
    }
};

QTEST_GUILESS_MAIN(TestTlsTransfers)
#include "tst_tls_transfers.moc"
