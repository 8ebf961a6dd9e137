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

    // Connects and reads the first reply.
    QByteArray Connect(RawClient& client) { return client.ConnectTo(mCore.ListeningPort()) ? client.ReadLine() : QByteArray(); }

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
};

QTEST_MAIN(RegistryTest)
#include "tst_registry.moc"
