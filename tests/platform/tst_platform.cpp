// The platform layer: the listener's pool and connection cap, the file items
// the jail depends on, streams that never replace a file, and the
// certificates made for the window.

#include "platform/ByteStream.h"
#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "platform/ListenerSocket.h"
#include "platform/SelfSignedCertificate.h"
#include "platform/TlsContext.h"
#include "common/RawClient.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// What `openssl x509` says of a certificate file, with the options given
// (its errors too: -checkend fails when the certificate will expire).
QString OpenSslX509(const QString& certificate, const QStringList& options)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), QStringList{QStringLiteral("x509"), QStringLiteral("-noout"),
                                                         QStringLiteral("-in"), certificate} + options);
    if (!openssl.waitForFinished(10000))
        return QStringLiteral("<openssl did not finish>");
    return QString::fromUtf8(openssl.readAll()).trimmed();
}

mode_t ModeOf(const QString& path)
{
    struct stat facts {};
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    // 25 clients are served; the 26th waits in the backlog and is served as
    // soon as one of the 25 leaves.
    void listenerCapsConnectionsAndKeepsSocketsReady()
    {
        ListenerSocket listener;
        int made = 0;
        listener.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        listener.AddSocket = [&]() -> EventSocket* {
            ++made;
            auto* socket = new EventSocket;
            socket->OnConnected = [](EventSocket& s) { s.Write("hello\r\n"); };
            socket->OnError = [](EventSocket& s) { s.Close(); };
            return socket;
        };
        listener.StartListening();
        QVERIFY(listener.IsListening());
        QCOMPARE(listener.ReadyCount(), 10);

        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 26; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->ConnectTo(listener.ListeningPort()));
        }
        for (int i = 0; i < 25; ++i)
            QCOMPARE(clients[i]->ReadLine(), QByteArray("hello\r\n"));
        QVERIFY(clients[25]->NothingArrives(300));
        QCOMPARE(listener.ConnectedCount(), 25);
        QCOMPARE(listener.ReadyCount(), 10);
        QCOMPARE(made, 35);

        clients[0]->Socket().disconnectFromHost();
        QCOMPARE(clients[25]->ReadLine(), QByteArray("hello\r\n"));
        QCOMPARE(listener.ConnectedCount(), 25);
    }

    void listenerReportsAPortInUse()
    {
        ListenerSocket first;
        first.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        first.StartListening();
        ListenerSocket second;
        second.SetInterface(first.Interface());
        second.SetPort(first.ListeningPort());
        int reported = 0;
        second.Error = [&](int code) { reported = code; };
        second.StartListening();
        QVERIFY(!second.IsListening());
        QVERIFY(RawClient::SpinUntil([&] { return reported != 0; }));
        QCOMPARE(reported, SocketErrorCode::PortInUse);
    }

    void fileItemsFollowLinksAndWalkUp()
    {
        QTemporaryDir base;
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("target/inner"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("target")), base.filePath(QStringLiteral("link"))));
        const FileItem folder = FileItem::ForPath(base.path());
        const FileItem viaLink = folder.Child(QStringLiteral("link"));
        QCOMPARE(viaLink.AbsolutePath(), QDir(base.filePath(QStringLiteral("target"))).canonicalPath());
        QVERIFY(viaLink.Child(QStringLiteral("inner")).IsFolder());
        QCOMPARE(folder.Child(QStringLiteral("missing")).Exists(), false);
        QCOMPARE(FileItem::ForPath(QStringLiteral("/")).Parent().has_value(), false);
        QCOMPARE(FileItem::ForPath(QStringLiteral("/tmp")).Parent()->AbsolutePath(), QStringLiteral("/"));
        QCOMPARE(FileItem::ForPath(QStringLiteral("/a/b/")).AbsolutePath(), QStringLiteral("/a/b"));
        QCOMPARE(FileItem::ForPath(QStringLiteral("/a/b")).Name(), QStringLiteral("b"));
    }

    void streamsAndMovesNeverReplaceAFile()
    {
        QTemporaryDir base;
        const FileItem existing = FileItem::ForPath(base.filePath(QStringLiteral("existing")));
        const FileItem fresh = FileItem::ForPath(base.filePath(QStringLiteral("fresh")));
        {
            auto stream = ByteStream::Create(existing);
            stream->Write("keep me");
            stream->Close();
        }
        QVERIFY_THROWS_EXCEPTION(IOError, ByteStream::Create(existing));
        {
            auto stream = ByteStream::Create(fresh);
            stream->Write("other");
        }
        QVERIFY_THROWS_EXCEPTION(IOError, fresh.MoveTo(existing));
        auto reader = ByteStream::OpenForReading(existing);
        QCOMPARE(reader->Length(), quint64(7));
        reader->SetPosition(5);
        QCOMPARE(reader->Read(100), QByteArray("me"));
        QVERIFY_THROWS_EXCEPTION(IOError, ByteStream::OpenForReading(FileItem::ForPath(base.filePath("none"))));
        QVERIFY_THROWS_EXCEPTION(IOError, FileItem::ForPath(base.filePath("none")).Remove());
        // Reading a FIFO would wait for a writer: it is refused at once instead.
        const QString fifo = base.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY_THROWS_EXCEPTION(IOError, ByteStream::OpenForReading(FileItem::ForPath(fifo)));
    }

    // A key that only its owner reads, a certificate that matches it and that
    // openssl reads as asked for, with the fingerprint openssl gives; a second
    // pair never replaces the first.
    void selfSignedCertificateIsWrittenSafely()
    {
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("config/tavrin"));
        const mode_t mask = ::umask(022);
        const CertificateFiles files =
            SelfSignedCertificate::WriteNew(folder, QStringLiteral("ftp.example.test"), QStringLiteral("127.0.0.1"));
        QCOMPARE(files.Certificate, folder + QStringLiteral("/tls-certificate.pem"));
        QCOMPARE(files.Key, folder + QStringLiteral("/tls-key.pem"));
        QCOMPARE(ModeOf(files.Key), mode_t(0600));
        QCOMPARE(ModeOf(files.Certificate), mode_t(0644));

        QString error;
        const std::shared_ptr<TlsContext> context = TlsContext::Load(files.Certificate, files.Key, error);
        QVERIFY2(context, qPrintable(error));
        const QString openSslFingerprint = OpenSslX509(files.Certificate, {QStringLiteral("-fingerprint"),
                                                                           QStringLiteral("-sha256")});
        QCOMPARE(QStringLiteral("sha256 Fingerprint=") + context->Fingerprint(), openSslFingerprint);

        const QString text = OpenSslX509(files.Certificate, {QStringLiteral("-text")});
        for (const char* expected : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256",
                                     "Issuer: CN = ftp.example.test", "Subject: CN = ftp.example.test",
                                     "ASN1 OID: prime256v1", "CA:FALSE", "TLS Web Server Authentication",
                                     "DNS:ftp.example.test, IP Address:127.0.0.1"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        // Valid from now for ten years, not a day more.
        const auto validFor = [&](int days) {
            return OpenSslX509(files.Certificate, {QStringLiteral("-checkend"), QString::number(days * 86400)});
        };
        QCOMPARE(validFor(3649), QStringLiteral("Certificate will not expire"));
        QCOMPARE(validFor(3651), QStringLiteral("Certificate will expire"));
        const QString serial = OpenSslX509(files.Certificate, {QStringLiteral("-serial")});
        // 127 random bits: shorter than 80 only once in 2^47 draws.
        QVERIFY2(QRegularExpression(QStringLiteral("^serial=[0-7]?[0-9A-F]{20,31}$")).match(serial).hasMatch(),
                 qPrintable(serial));

        // A key left without its certificate is not replaced either.
        QFile::rename(files.Certificate, folder + QStringLiteral("/kept.pem"));
        const QByteArray firstKey = [&] { QFile key(files.Key); key.open(QIODevice::ReadOnly); return key.readAll(); }();
        const CertificateFiles second = SelfSignedCertificate::WriteNew(folder, QStringLiteral("ftp.example.test"), {});
        ::umask(mask);
        QCOMPARE(second.Key, folder + QStringLiteral("/tls-key-2.pem"));
        QCOMPARE(second.Certificate, folder + QStringLiteral("/tls-certificate-2.pem"));
        QFile key(files.Key);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QCOMPARE(key.readAll(), firstKey);
        QVERIFY(OpenSslX509(second.Certificate, {QStringLiteral("-serial")}) != serial);
        QVERIFY(OpenSslX509(second.Certificate, {QStringLiteral("-ext"), QStringLiteral("subjectAltName")})
                    .endsWith(QStringLiteral("DNS:ftp.example.test")));
        QVERIFY(!TlsContext::Load(second.Certificate, files.Key, error));

        // A FIFO named as the certificate is refused at once, not waited on.
        const QString fifo = base.filePath(QStringLiteral("fifo.pem"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!TlsContext::Load(fifo, second.Key, error));
        QCOMPARE(error, fifo + QStringLiteral(" is not a file"));
    }
};

QTEST_MAIN(PlatformTest)
#include "tst_platform.moc"
