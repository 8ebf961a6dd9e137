// The platform layer: the listener's pool and connection cap, the file items
// the jail depends on, streams that never replace a file, the data-plane
// threads that move transfers, and the certificates made for the window.

#include "platform/AcceptingServer.h"
#include "platform/ByteStream.h"
#include "platform/DataPlane.h"
#include "platform/EpollDispatcher.h"
#include "platform/EventSocket.h"
#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "platform/ListenerSocket.h"
#include "platform/SelfSignedCertificate.h"
#include "platform/TlsContext.h"
#include "common/RawClient.h"

#include <QAbstractEventDispatcher>
#include <functional>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The files below folder that have lost their names and that this process
// still holds open.
QStringList UnnamedFilesHeld(const QString& folder)
{
    QStringList held;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(entry));
        if (target.startsWith(folder) && target.endsWith(QStringLiteral(" (deleted)")))
            held.append(target);
    }
    return held;
}

// A plain blocking client socket connected to an EventSocket that listens on
// 127.0.0.1, and the server side once it has taken the connection.
struct SocketPair {
    EventSocket Server;
    int Client = -1;

    SocketPair()
    {
        Server.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        Server.SetReadBufferSize(64 * 1024);
        bool connected = false;
        Server.OnConnected = [&connected](EventSocket&) { connected = true; };
        if (!Server.Listen())
            return;
        Server.TakeWaitingConnection();
        Client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Server.LocalPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(Client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !RawClient::SpinUntil([&] { return connected; })) {
            ::close(Client);
            Client = -1;
        }
        Server.OnConnected = nullptr;
    }
    ~SocketPair()
    {
        if (Client >= 0)
            ::close(Client);
    }

    void Send(const QByteArray& bytes) const
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t done = ::send(Client, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (done <= 0)
                return;
            sent += done;
        }
    }

    // Everything until the server's end; the errno of a failed read, or 0 after an orderly end.
    QByteArray ReceiveUntilEnd(int& failure) const
    {
        QByteArray received;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::recv(Client, buffer, sizeof buffer, 0);
            if (got > 0) {
                received.append(buffer, got);
                continue;
            }
            failure = got == 0 ? 0 : errno;
            return received;
        }
    }
};

constexpr DataPlane::Pace kPace{1024 * 1024, 64 * 1024, 256 * 1024};

// Two connected stream sockets, closed with the fixture.
struct UnixPair {
    int Ends[2] = {-1, -1};
    UnixPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Ends); }
    ~UnixPair()
    {
        for (const int end : Ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    UnixPair(const UnixPair&) = delete;
    UnixPair& operator=(const UnixPair&) = delete;
    void Send(int end) const { QCOMPARE(::send(Ends[end], "x", 1, MSG_NOSIGNAL), ssize_t(1)); }
};

// Runs the loop until `done` holds, or a guard of ten seconds ends it;
// whether `done` held. A wake-up that never came shows as false, not a hang.
bool LoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    bool guarded = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        guarded = true;
        loop.quit();
    });
    guard.start(10000);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    if (!done())
        loop.exec();
    return !guarded && done();
}

// A blocking IPv4 client of 127.0.0.1:port from the given loopback address;
// its descriptor, or -1 when the connection is refused.
int ConnectFrom(const char* from, quint16 port)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &address.sin_addr);
    if (::bind(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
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
    // Every test of this suite runs on the service's own loop.
    void theLoopIsTheServicesOwn() { QVERIFY(qobject_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance())); }

    void notifiersFireForReadAndWrite()
    {
        UnixPair pair;
        QSocketNotifier reader(pair.Ends[0], QSocketNotifier::Read);
        QSocketNotifier writer(pair.Ends[0], QSocketNotifier::Write);
        int reads = 0, writes = 0;
        connect(&reader, &QSocketNotifier::activated, this, [&] { ++reads; });
        connect(&writer, &QSocketNotifier::activated, this, [&] {
            ++writes;
            writer.setEnabled(false);
        });
        QVERIFY(LoopUntil([&] { return writes == 1; }));
        QCOMPARE(reads, 0);
        pair.Send(1);
        QVERIFY(LoopUntil([&] { return reads > 0; }));
        char byte = 0;
        QCOMPARE(::recv(pair.Ends[0], &byte, 1, 0), ssize_t(1));
        // Read, the socket no longer raises its notifier; the other end closing does.
        const int readsBefore = reads;
        QCoreApplication::processEvents();
        QCOMPARE(reads, readsBefore);
        ::close(pair.Ends[1]);
        pair.Ends[1] = -1;
        QVERIFY(LoopUntil([&] { return reads > readsBefore; }));
        QCOMPARE(writes, 1);
    }

    // A notifier that its own handler disables, or deletes, is raised no
    // more though its socket stays readable; one that a handler deletes
    // before its turn in the same wake-up is not raised at all.
    void notifierDisabledOrDeletedInsideItsOwnCallback()
    {
        UnixPair first, second;
        first.Send(1);
        second.Send(1);
        auto* disabled = new QSocketNotifier(first.Ends[0], QSocketNotifier::Read);
        auto* deleted = new QSocketNotifier(second.Ends[0], QSocketNotifier::Read);
        int disabledRuns = 0, deletedRuns = 0;
        connect(disabled, &QSocketNotifier::activated, this, [&] {
            ++disabledRuns;
            disabled->setEnabled(false);
        });
        connect(deleted, &QSocketNotifier::activated, this, [&] {
            ++deletedRuns;
            delete deleted;
            deleted = nullptr;
        });
        QVERIFY(LoopUntil([&] { return disabledRuns && deletedRuns; }));
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(disabledRuns, 1);
        QCOMPARE(deletedRuns, 1);
        disabled->setEnabled(true);
        QVERIFY(LoopUntil([&] { return disabledRuns == 2; }));
        delete disabled;

        // Both ready in one wake-up; whichever comes first deletes the other.
        UnixPair third, fourth;
        third.Send(1);
        fourth.Send(1);
        QSocketNotifier* notifiers[2] = {new QSocketNotifier(third.Ends[0], QSocketNotifier::Read),
                                         new QSocketNotifier(fourth.Ends[0], QSocketNotifier::Read)};
        int runs = 0;
        for (int index = 0; index < 2; ++index) {
            connect(notifiers[index], &QSocketNotifier::activated, this, [&, index] {
                ++runs;
                delete std::exchange(notifiers[1 - index], nullptr);
                notifiers[index]->setEnabled(false);
            });
        }
        QVERIFY(LoopUntil([&] { return runs > 0; }));
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
        qDeleteAll(std::begin(notifiers), std::end(notifiers));
    }

    // Hundreds of sockets watched at once: exactly the ready ones are raised,
    // and a descriptor number that comes back for another socket is watched anew.
    void manyNotifiers()
    {
        constexpr int kPairs = 300;
        std::vector<std::unique_ptr<UnixPair>> pairs;
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        QSet<int> raised;
        for (int index = 0; index < kPairs; ++index) {
            pairs.push_back(std::make_unique<UnixPair>());
            notifiers.push_back(std::make_unique<QSocketNotifier>(pairs.back()->Ends[0], QSocketNotifier::Read));
            connect(notifiers.back().get(), &QSocketNotifier::activated, this, [&raised, &notifiers, index] {
                raised.insert(index);
                notifiers[index]->setEnabled(false);
            });
        }
        QSet<int> sent;
        for (int index = 0; index < kPairs; index += 7) {
            pairs[index]->Send(1);
            sent.insert(index);
        }
        QVERIFY(LoopUntil([&] { return raised.size() >= sent.size(); }));
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(raised, sent);

        const int reused = pairs[3]->Ends[0];
        notifiers[3].reset();
        pairs[3].reset();
        UnixPair again;
        QCOMPARE(again.Ends[0] == reused || again.Ends[1] == reused, true);
        const int end = again.Ends[0] == reused ? 0 : 1;
        QSocketNotifier watcher(reused, QSocketNotifier::Read);
        bool fired = false;
        connect(&watcher, &QSocketNotifier::activated, this, [&] {
            fired = true;
            watcher.setEnabled(false);
        });
        again.Send(1 - end);
        QVERIFY(LoopUntil([&] { return fired; }));
    }

    void timersFireInOrderAndWithTheirIntervals()
    {
        QList<int> order;
        QElapsedTimer clock;
        clock.start();
        qint64 firedAt[3] = {};
        const int delays[3] = {60, 20, 40};
        for (int index = 0; index < 3; ++index) {
            QTimer::singleShot(delays[index], Qt::PreciseTimer, this, [&, index] {
                order.append(delays[index]);
                firedAt[index] = clock.elapsed();
            });
        }
        QTimer repeating;
        repeating.setTimerType(Qt::PreciseTimer);
        int repeats = 0;
        qint64 fifthAt = 0;
        connect(&repeating, &QTimer::timeout, this, [&] {
            if (++repeats == 5) {
                fifthAt = clock.elapsed();
                repeating.stop();
            }
        });
        repeating.start(15);
        QCOMPARE(QAbstractEventDispatcher::instance()->registeredTimers(&repeating).size(), 1);
        QCOMPARE(QAbstractEventDispatcher::instance()->registeredTimers(&repeating).first().interval, 15);
        QVERIFY(repeating.remainingTime() <= 15 && repeating.remainingTime() >= 0);
        QVERIFY(LoopUntil([&] { return order.size() == 3 && repeats == 5; }));
        QCOMPARE(order, (QList<int>{20, 40, 60}));
        // None fires before its time.
        for (int index = 0; index < 3; ++index)
            QVERIFY2(firedAt[index] >= delays[index], qPrintable(QString::number(firedAt[index])));
        QVERIFY(fifthAt >= 5 * 15);
        QVERIFY(QAbstractEventDispatcher::instance()->registeredTimers(&repeating).isEmpty());
        QCOMPARE(repeating.remainingTime(), -1);
    }

    // A handler that stops another timer due in the same turn keeps it from firing.
    void aTimerStoppedByAnotherInTheSameTurnDoesNotFire()
    {
        QTimer first, second;
        int secondRuns = 0;
        for (QTimer* timer : {&first, &second}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
        }
        connect(&first, &QTimer::timeout, this, [&] { second.stop(); });
        connect(&second, &QTimer::timeout, this, [&] { ++secondRuns; });
        first.start(5);
        second.start(5);
        QThread::msleep(20);
        QCoreApplication::processEvents();
        QCOMPARE(secondRuns, 0);
        QVERIFY(!second.isActive());
    }

    // Events posted from another thread, wakeUp and interrupt each end a
    // wait that nothing else would end.
    void postedEventsWakeUpAndInterruptFromAnotherThread()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        // No timer and no socket: only the other thread can end these waits.
        QEventLoop loop;
        bool delivered = false;
        std::thread poster([&loop, &delivered] {
            QThread::msleep(20);
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    delivered = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        loop.exec();
        poster.join();
        QVERIFY(delivered);

        // Posts that race the loop's own wake-up handling: none may be left
        // waiting for something else to wake the loop.
        constexpr int kPosts = 300000;
        int handled = 0;
        bool guarded = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &loop, [&] {
            guarded = true;
            loop.quit();
        });
        guard.start(30000);
        std::thread flood([&loop, &handled] {
            for (int post = 0; post < kPosts; ++post) {
                QMetaObject::invokeMethod(
                    &loop,
                    [&] {
                        if (++handled == kPosts)
                            loop.quit();
                    },
                    Qt::QueuedConnection);
            }
        });
        loop.exec();
        flood.join();
        QVERIFY(!guarded);
        QCOMPARE(handled, kPosts);
        guard.stop();

        for (const bool interrupting : {false, true}) {
            std::thread waker([dispatcher, interrupting] {
                QThread::msleep(20);
                if (interrupting)
                    dispatcher->interrupt();
                else
                    dispatcher->wakeUp();
            });
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            waker.join();
        }
    }

    // Events posted on the loop's own thread, from a timer or from an event
    // being sent, are sent without waiting for anything else to wake the loop.
    void eventsPostedOnTheLoopsThreadAreSentWithoutAWait()
    {
        QEventLoop loop;
        constexpr int kChain = 1000;
        int sent = 0;
        std::function<void()> next = [&] {
            if (++sent == kChain)
                loop.quit();
            else
                QMetaObject::invokeMethod(&loop, next, Qt::QueuedConnection);
        };
        QTimer::singleShot(0, &loop, next);
        bool guarded = false;
        QTimer::singleShot(5000, &loop, [&] {
            guarded = true;
            loop.quit();
        });
        loop.exec();
        QVERIFY(!guarded);
        QCOMPARE(sent, kChain);
    }

    // 25 clients are served; the 26th is sent the refusal and closed at
    // once, and the next after one of the 25 left is served.
    void listenerCapsConnectionsAndKeepsSocketsReady()
    {
        ListenerSocket listener;
        int made = 0;
        listener.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        listener.Refusal = "busy\r\n";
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
            // The 26th may be closed before it is seen connected.
            QVERIFY(clients.back()->ConnectTo(listener.ListeningPort()) || i == 25);
        }
        for (int i = 0; i < 25; ++i)
            QCOMPARE(clients[i]->ReadLine(), QByteArray("hello\r\n"));
        QCOMPARE(clients[25]->ReadLine(), QByteArray("busy\r\n"));
        QTcpSocket& refused = clients[25]->Socket();
        QVERIFY(RawClient::SpinUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(listener.ConnectedCount(), 25);
        QCOMPARE(listener.ReadyCount(), 10);
        QCOMPARE(made, 35);

        clients[0]->Socket().disconnectFromHost();
        QVERIFY(RawClient::SpinUntil([&] { return listener.ConnectedCount() == 24; }));
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->ConnectTo(listener.ListeningPort()));
        QCOMPARE(clients.back()->ReadLine(), QByteArray("hello\r\n"));
        QCOMPARE(listener.ConnectedCount(), 25);
    }

    // A passive listener takes one connection, from the allowed peer only: a
    // stranger is closed and the socket goes on waiting; once the peer is in,
    // the port listens no more, and closing leaves nothing behind. A
    // connection kept bare until used behaves the same to its owner.
    void passiveListenerTakesOneConnectionFromItsPeer_data()
    {
        QTest::addColumn<bool>("bare");
        QTest::newRow("socket layer") << false;
        QTest::newRow("bare until used") << true;
    }

    void passiveListenerTakesOneConnectionFromItsPeer()
    {
        QFETCH(bool, bare);
        EventSocket server;
        server.SetBareUntilUsed(bare);
        server.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        server.SetAllowedPeer(QHostAddress(QStringLiteral("127.0.0.1")));
        QStringList refused;
        server.OnPeerRefused = [&refused](EventSocket&, const QString& peer) { refused.append(peer); };
        bool connected = false;
        server.OnConnected = [&connected](EventSocket&) { connected = true; };
        QVERIFY(server.Listen());
        QVERIFY(server.IsListening());
        const quint16 port = server.LocalPort();
        QVERIFY(port != 0);
        QCOMPARE(server.LocalEndpoint(), (Endpoint{QHostAddress(QStringLiteral("127.0.0.1")), port}));

        // A connection waits until it is asked for; what waits then is taken at once.
        const int stranger = ConnectFrom("127.0.0.2", port);
        QVERIFY(stranger >= 0);
        QTest::qWait(20);
        QVERIFY(refused.isEmpty());
        server.TakeWaitingConnection();
        QCOMPARE(refused, QStringList{QStringLiteral("127.0.0.2")});
        char byte = 0;
        QVERIFY(::recv(stranger, &byte, 1, 0) <= 0);
        ::close(stranger);
        QVERIFY(server.IsListening());
        QVERIFY(!connected);

        const int peer = ConnectFrom("127.0.0.1", port);
        QVERIFY(peer >= 0);
        QVERIFY(RawClient::SpinUntil([&] { return connected; }));
        QVERIFY(!server.IsListening());
        QVERIFY(server.IsConnected() && server.IsEstablished());
        QCOMPARE(server.RemoteEndpoint(), LocalOfDescriptor(peer));
        QCOMPARE(server.LocalEndpoint(), (Endpoint{QHostAddress(QStringLiteral("127.0.0.1")), port}));
        QCOMPARE(::send(peer, "hi", 2, MSG_NOSIGNAL), ssize_t(2));
        QByteArray got;
        QVERIFY(RawClient::SpinUntil([&] {
            got += server.Read(16);
            return got == "hi";
        }));
        const int late = ConnectFrom("127.0.0.1", port);
        QCOMPARE(late, -1);

        server.Close();
        QVERIFY(::recv(peer, &byte, 1, 0) <= 0);
        ::close(peer);
        QCOMPARE(ConnectFrom("127.0.0.1", port), -1);
    }

    // The raw listener binds the families as Qt's did: "::" of the listen
    // address is both families, 127.0.0.1 only itself; a port in use is said so.
    void acceptingServerBindsAndReports()
    {
        AcceptingServer every;
        QVERIFY(every.Listen(ListenAddress(QStringLiteral("::")), 0));
        int taken = -1;
        every.Incoming = [&taken](qintptr descriptor, const Endpoint&) { taken = int(descriptor); };
        const int client = ConnectFrom("127.0.0.1", every.LocalEndpoint().Port);
        QVERIFY(client >= 0);
        QVERIFY(RawClient::SpinUntil([&] { return taken >= 0; }));
        ::close(taken);
        ::close(client);

        AcceptingServer second;
        QVERIFY(!second.Listen(QHostAddress(QStringLiteral("127.0.0.1")), every.LocalEndpoint().Port));
        QCOMPARE(second.ErrorCode(), SocketErrorCode::PortInUse);
        QVERIFY(!second.IsListening());
        every.Close();
        QVERIFY(!every.IsListening());
        QCOMPARE(every.LocalEndpoint(), Endpoint{});
    }

    // Out of descriptors, accepting rests and says so once; once one is
    // free again, the connection that waited is taken and recovery is said.
    void acceptingRestsWhileDescriptorsRunOut()
    {
        AcceptingServer server;
        QVERIFY(server.Listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QStringList starved;
        int recovered = 0;
        int taken = -1;
        server.Starved = [&starved](const QString& reason) { starved.append(reason); };
        server.Recovered = [&recovered] { ++recovered; };
        server.Incoming = [&taken](qintptr descriptor, const Endpoint&) { taken = int(descriptor); };
        const int client = ConnectFrom("127.0.0.1", server.LocalEndpoint().Port);
        QVERIFY(client >= 0);

        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit lowered = saved;
        lowered.rlim_cur = qMin<rlim_t>(saved.rlim_cur, 1024);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> filling;
        for (int spare = ::dup(client); spare >= 0; spare = ::dup(client))
            filling.push_back(spare);
        const bool starvedInTime = RawClient::SpinUntil([&] { return !starved.isEmpty(); });
        const bool pausedThen = server.IsPaused();
        QVERIFY(!RawClient::SpinUntil([&] { return starved.size() > 1; }, 300));
        const qsizetype starvedWhileFull = starved.size();
        ::close(filling.back());
        filling.pop_back();
        const bool takenInTime = RawClient::SpinUntil([&] { return taken >= 0; });
        for (const int spare : filling)
            ::close(spare);
        ::setrlimit(RLIMIT_NOFILE, &saved);

        QVERIFY(starvedInTime);
        QVERIFY(pausedThen);
        QCOMPARE(starvedWhileFull, 1);
        QVERIFY(takenInTime);
        QVERIFY(recovered >= 1);
        QVERIFY(RawClient::SpinUntil([&] { return !server.IsPaused(); }));
        ::close(taken);
        ::close(client);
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

    // A download handed over goes from its offset to the file's end, then
    // the connection closes and the end is reported once, on this thread.
    void planeSendsAFileFromItsOffset()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("f.bin"));
        const QByteArray content = RandomBytes(3 * 1024 * 1024 + 8);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        auto file = ByteStream::OpenForReading(FileItem::ForPath(path));
        SocketPair pair;
        QVERIFY(pair.Client >= 0);
        int ends = 0;
        std::optional<DataPlane::Outcome> outcome;
        const qint64 offset = 1024 * 1024 + 1;
        auto transfer = DataPlane::SendFile(pair.Server, *file, offset, kPace, [&](const DataPlane::Outcome& ended) {
            ++ends;
            outcome = ended;
        });
        QVERIFY(transfer);
        QVERIFY(!pair.Server.IsConnected());
        int failure = -1;
        QVERIFY(pair.ReceiveUntilEnd(failure) == content.mid(offset));
        QCOMPARE(failure, 0);
        QVERIFY(RawClient::SpinUntil([&] { return outcome.has_value(); }));
        QCOMPARE(int(outcome->What), int(DataPlane::Outcome::Kind::Complete));
        QCOMPARE(transfer->BytesMoved(), content.size() - offset);
        QVERIFY(!RawClient::SpinUntil([&] { return ends > 1; }, 100));
    }

    // An upload handed over writes what the socket had already taken first,
    // then the rest, until the peer closes.
    void planeReceivesWhatWasBufferedFirst()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("up.bin"));
        auto file = ByteStream::Create(FileItem::ForPath(path));
        SocketPair pair;
        QVERIFY(pair.Client >= 0);
        const QByteArray early = RandomBytes(40 * 1024);
        const QByteArray late = RandomBytes(2 * 1024 * 1024);
        bool buffered = false;
        pair.Server.OnDataAvailable = [&buffered](EventSocket&) { buffered = true; };
        pair.Send(early);
        QVERIFY(RawClient::SpinUntil([&] { return buffered; }));
        std::optional<DataPlane::Outcome> outcome;
        auto transfer = DataPlane::Receive(pair.Server, *file, kPace, [&](const DataPlane::Outcome& ended) { outcome = ended; });
        QVERIFY(transfer);
        pair.Send(late);
        ::shutdown(pair.Client, SHUT_WR);
        QVERIFY(RawClient::SpinUntil([&] { return outcome.has_value(); }));
        QCOMPARE(int(outcome->What), int(DataPlane::Outcome::Kind::Complete));
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == early + late);
    }

    // An upload handed over is moved from the connection to the file through
    // a pipe, a piece at a time; where the kernel refuses to splice into the
    // file (here: a file open to append), by plain writes from then on. Either
    // way the file holds exactly what was sent, at sizes on either side of a
    // piece and of a turn.
    void planeReceivesEverySizeWhole_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("spliceRefused");
        const qint64 piece = kPace.Piece;
        const qint64 turn = kPace.PerTurn;
        for (const bool refused : {false, true}) {
            const char* way = refused ? "written" : "spliced";
            for (const qint64 size : {qint64(0), qint64(1), piece - 1, piece, piece + 1, turn + 1, 3 * turn + 4099})
                QTest::addRow("%s, %lld bytes", way, qlonglong(size)) << size << refused;
        }
    }

    void planeReceivesEverySizeWhole()
    {
        QFETCH(qint64, size);
        QFETCH(bool, spliceRefused);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("up.bin"));
        auto file = ByteStream::Create(FileItem::ForPath(path));
        if (spliceRefused)
            QCOMPARE(::fcntl(file->Descriptor(), F_SETFL, ::fcntl(file->Descriptor(), F_GETFL) | O_APPEND), 0);
        SocketPair pair;
        QVERIFY(pair.Client >= 0);
        const QByteArray content = RandomBytes(size);
        std::optional<DataPlane::Outcome> outcome;
        auto transfer = DataPlane::Receive(pair.Server, *file, kPace, [&](const DataPlane::Outcome& ended) { outcome = ended; });
        QVERIFY(transfer);
        pair.Send(content);
        ::shutdown(pair.Client, SHUT_WR);
        QVERIFY(RawClient::SpinUntil([&] { return outcome.has_value(); }));
        QCOMPARE(int(outcome->What), int(DataPlane::Outcome::Kind::Complete));
        QCOMPARE(transfer->BytesMoved(), size);
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == content);
    }

    // Cancelling with a reset: the peer learns of it at once even with
    // bytes still queued for it, and the starter hears nothing more.
    void planeCancelResetsTheConnectionAndReportsNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("big.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
        }
        auto file = ByteStream::OpenForReading(FileItem::ForPath(path));
        SocketPair pair;
        QVERIFY(pair.Client >= 0);
        bool ended = false;
        auto transfer = DataPlane::SendFile(pair.Server, *file, 0, kPace, [&](const DataPlane::Outcome&) { ended = true; });
        QVERIFY(transfer);
        QVERIFY(RawClient::SpinUntil([&] { return transfer->BytesMoved() > 0; }));
        transfer->Cancel(true);
        int failure = 0;
        const QByteArray received = pair.ReceiveUntilEnd(failure);
        QCOMPARE(failure, ECONNRESET);
        QVERIFY(received.size() < 64 * 1024 * 1024);
        QVERIFY(!RawClient::SpinUntil([&] { return ended; }, 200));
    }

    // Held writes stay in the program until they are sent, then leave in one
    // piece; a close sends them first, a bound sends them early, and an
    // abort drops them.
    void heldWritesLeaveTogether()
    {
        char buffer[128 * 1024];
        const auto waiting = [&buffer](const SocketPair& pair) {
            const ssize_t got = ::recv(pair.Client, buffer, sizeof buffer, MSG_DONTWAIT);
            return got > 0 ? QByteArray(buffer, got) : QByteArray();
        };
        {
            SocketPair pair;
            QVERIFY(pair.Client >= 0);
            pair.Server.HoldWrites();
            pair.Server.Write("150 Opening.\r\n");
            pair.Server.Write("226 Done.\r\n");
            QCOMPARE(pair.Server.BytesToWrite(), qint64(25));
            QVERIFY(waiting(pair).isEmpty());
            pair.Server.SendHeldWrites();
            QCOMPARE(QByteArray(buffer, ::recv(pair.Client, buffer, sizeof buffer, 0)),
                     QByteArray("150 Opening.\r\n226 Done.\r\n"));
            // Not held any more: the next write goes at once.
            pair.Server.Write("200 Next.\r\n");
            QCOMPARE(QByteArray(buffer, ::recv(pair.Client, buffer, sizeof buffer, 0)), QByteArray("200 Next.\r\n"));
            pair.Server.HoldWrites();
            pair.Server.Write("221 Goodbye.\r\n");
            pair.Server.Close();
            int failure = -1;
            QCOMPARE(pair.ReceiveUntilEnd(failure), QByteArray("221 Goodbye.\r\n"));
            QCOMPARE(failure, 0);
        }
        {
            SocketPair pair;
            QVERIFY(pair.Client >= 0);
            pair.Server.HoldWrites();
            const QByteArray line = QByteArray(1022, 'x') + "\r\n";
            for (int lines = 0; lines < 80; ++lines)
                pair.Server.Write(line);
            QVERIFY(pair.Server.BytesToWrite() < 80 * line.size());
            QVERIFY(RawClient::SpinUntil([&] { return !waiting(pair).isEmpty(); }));
            pair.Server.HoldWrites();
            pair.Server.Write("dropped\r\n");
            pair.Server.Abort();
            int failure = 0;
            QVERIFY(!pair.ReceiveUntilEnd(failure).contains("dropped"));
            QCOMPARE(failure, ECONNRESET);
        }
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

    // A file that loses its last name to a removal, a replacement, or a
    // replacement that fails or is thrown away is let go of once it is gone:
    // nothing of it stays open.
    void removedAndReplacedFilesAreLetGoOf()
    {
        QTemporaryDir base;
        const QString folder = QDir(base.path()).canonicalPath();
        const FileItem target = FileItem::ForPath(folder + QStringLiteral("/target"));
        ByteStream::Create(target)->Write("old");
        const auto contentOf = [](const FileItem& item) { return ByteStream::OpenForReading(item)->Read(100); };

        auto kept = ByteStream::CreateReplacement(target);
        kept->Write("new");
        kept->Commit();
        QCOMPARE(contentOf(target), QByteArray("new"));

        auto thrownAway = ByteStream::CreateReplacement(target);
        thrownAway->Write("never");
        thrownAway->Discard();
        QCOMPARE(contentOf(target), QByteArray("new"));

        // A folder put in the target's place since: the rename fails.
        const FileItem blocked = FileItem::ForPath(folder + QStringLiteral("/blocked"));
        auto failing = ByteStream::CreateReplacement(blocked);
        failing->Write("lost");
        QVERIFY(QDir().mkpath(blocked.AbsolutePath() + QStringLiteral("/inside")));
        QVERIFY_THROWS_EXCEPTION(IOError, failing->Commit());

        QVERIFY(QFile::link(target.AbsolutePath(), folder + QStringLiteral("/link")));
        FileItem::ForPath(folder + QStringLiteral("/link")).Remove();
        QCOMPARE(contentOf(target), QByteArray("new"));
        target.Remove();

        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("blocked")});
        QTRY_COMPARE(UnnamedFilesHeld(folder), QStringList());
    }

    // A name is told apart with the link not followed; a read never goes
    // through a link, whatever it leads to.
    void entriesAreToldApartAndReadsFollowNoLink()
    {
        QTemporaryDir base;
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("folder"))));
        const FileItem file = FileItem::ForPath(base.filePath(QStringLiteral("file")));
        ByteStream::Create(file)->Write("bytes");
        QVERIFY(QFile::link(file.AbsolutePath(), base.filePath(QStringLiteral("link"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("none")), base.filePath(QStringLiteral("dangling"))));
        const struct {
            const char* Name;
            FileItem::Kind Kind;
        } kKinds[] = {{"file", FileItem::Kind::Other},     {"folder", FileItem::Kind::Folder},
                      {"link", FileItem::Kind::Link},      {"dangling", FileItem::Kind::Link},
                      {"none", FileItem::Kind::Missing},   {"file/below", FileItem::Kind::Missing}};
        for (const auto& entry : kKinds)
            QCOMPARE(int(FileItem::ForPath(base.filePath(QString::fromUtf8(entry.Name))).KindOfEntry()), int(entry.Kind));
        QVERIFY_THROWS_EXCEPTION(IOError, ByteStream::OpenForReading(FileItem::ForPath(base.filePath("link"))));
        QVERIFY_THROWS_EXCEPTION(IOError, ByteStream::OpenForReading(FileItem::ForPath(base.filePath("link")),
                                                                      ByteStream::Kinds::Any));
    }

    // A reader keeps the length the file had when it was opened; a writer
    // and the file itself move on.
    void readersKeepTheirLengthWritersFollowTheFile()
    {
        QTemporaryDir base;
        const FileItem file = FileItem::ForPath(base.filePath(QStringLiteral("file")));
        ByteStream::Create(file)->Write("12345");
        auto reader = ByteStream::OpenForReading(file);
        auto writer = ByteStream::OpenForReadingAndWriting(file);
        writer->SetPosition(writer->Length());
        writer->Write("6789");
        QCOMPARE(writer->Position(), quint64(9));
        QCOMPARE(writer->Length(), quint64(9));
        QCOMPARE(reader->Length(), quint64(5));
        QCOMPARE(reader->Read(3), QByteArray("123"));
        QCOMPARE(reader->Position(), quint64(3));
        writer->SetPosition(2);
        writer->Truncate();
        QCOMPARE(writer->Length(), quint64(2));
        QCOMPARE(FileItem(file).Length(), quint64(2));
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

int main(int argc, char* argv[])
{
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication application(argc, argv);
    PlatformTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_platform.moc"
