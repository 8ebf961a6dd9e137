// The platform layer: the listener's pool and connection cap, the file items
// the jail depends on, and streams that never replace a file.

#include "platform/ByteStream.h"
#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "platform/ListenerSocket.h"
#include "common/RawClient.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <vector>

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
};

QTEST_MAIN(PlatformTest)
#include "tst_platform.moc"
