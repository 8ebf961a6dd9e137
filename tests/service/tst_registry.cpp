// The connected sessions as both front ends see them, through ServerCore:
// what the Sessions window shows, and the one registry that admits, kicks
// and ends them.

#include "common/EngineHarness.h"
#include "common/RawClient.h"
#include "service/ServerCore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kUserOk = "331 Username received. Proceed by sending the password.\r\n";
const QByteArray kAnonymousOk = "331 Anonymous login OK, send e-mail address as password.\r\n";
const QByteArray kLoggedOn = "230 User logged in successfully, proceed.\r\n";
const QByteArray kGreeting = "220 Welcome to Corvane!\r\n";

// A core listening on 127.0.0.1 with alice's account and anonymous logon on.
class Core {
public:
    Core()
        : mCore([](FTP::Server&, const QString&) {}, [](const QString&) {})
    {
        mCore.Accounts().Append(Account{QStringLiteral("alice"), EngineHarness::CheapHash(QStringLiteral("secret")),
                                        mRoot.path(), {}});
        mCore.Logon().SetAnonRoot(mRoot.path());
        mCore.SetAnonymousAllowed(true);
        mCore.StartListening(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")}, 0);
    }

    ServerCore& operator*() { return mCore; }
    ServerCore* operator->() { return &mCore; }

    // Connects and reads the first reply; a refused client may be closed
    // again before the connection was ever seen open.
    QByteArray Connect(RawClient& client)
    {
        client.Socket().connectToHost(QHostAddress::LocalHost, mCore.ListeningPort());
        return client.ReadLine();
    }

private:
    QTemporaryDir mRoot;
    ServerCore mCore;
};

} // namespace

class RegistryTest : public QObject {
    Q_OBJECT

private slots:
    // The Sessions window names the account a session logged on as, as the
    // users file spells it, whatever the client typed.
    void summariesNameTheGrantedAccount_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("userReply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("as spelt") << QByteArray("alice") << QByteArray("secret") << kUserOk << QStringLiteral("alice");
        QTest::newRow("other letter case") << QByteArray("ALICE") << QByteArray("secret") << kUserOk << QStringLiteral("alice");
        QTest::newRow("anonymous as ftp") << QByteArray("ftp") << QByteArray("me@") << kAnonymousOk
                                          << QStringLiteral("anonymous");
    }

    void summariesNameTheGrantedAccount()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, userReply);
        QFETCH(QString, shown);
        Core core;
        RawClient client;
        QCOMPARE(core.Connect(client), kGreeting);
        QCOMPARE(client.Command("USER " + user), userReply);
        QCOMPARE(core->Connected().Summaries().value(0).User, QString());
        QCOMPARE(client.Command("PASS " + password), kLoggedOn);
        QCOMPARE(core->Connected().Summaries().size(), 1);
        QCOMPARE(core->Connected().Summaries().value(0).User, shown);
    }

    // A session the operator ends leaves its address's count at once: the
    // address may connect again up to its limit.
    void aKickedSessionLeavesThePerAddressCount()
    {
        Core core;
        core->Connected().MaximumPerAddress = 2;
        RawClient first;
        RawClient second;
        RawClient third;
        QCOMPARE(core.Connect(first), kGreeting);
        QCOMPARE(core.Connect(second), kGreeting);
        QCOMPARE(core.Connect(third), QByteArray("421 Too many connections from your address.\r\n"));
        QVERIFY(third.WaitForClose());
        QVERIFY(RawClient::SpinUntil([&] { return core->Connected().Count() == 2; }));
        QVERIFY(core->Kick(core->Connected().Summaries().value(0).Number));
        QCOMPARE(first.ReadLine(), QByteArray("421 Session ended by the server's operator.\r\n"));
        QVERIFY(first.WaitForClose());
        RawClient again;
        QCOMPARE(core.Connect(again), kGreeting);
        QCOMPARE(core->Connected().Count(), 2);
        QCOMPARE(second.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    // Stopping ends every session, logged on or not, each told why.
    void stopEndsEverySession()
    {
        Core core;
        QTemporaryDir folder;
        RawClient loggedOn;
        RawClient waiting;
        QCOMPARE(core.Connect(loggedOn), kGreeting);
        QCOMPARE(loggedOn.Command("USER alice"), kUserOk);
        QCOMPARE(loggedOn.Command("PASS secret"), kLoggedOn);
        QCOMPARE(core.Connect(waiting), kGreeting);
        QCOMPARE(core->Connected().Count(), 2);
        core->StopAndSave([&] { return folder.filePath(QStringLiteral("users.txt")); });
        QVERIFY(!core->IsListening());
        for (RawClient* client : {&loggedOn, &waiting}) {
            QCOMPARE(client->ReadLine(), QByteArray("421 Service closing control connection.\r\n"));
            QVERIFY(client->WaitForClose());
        }
        QCOMPARE(core->Connected().Count(), 0);
    }
};

QTEST_MAIN(RegistryTest)
#include "tst_registry.moc"
