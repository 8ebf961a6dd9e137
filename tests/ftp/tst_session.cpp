// The session core through real loopback sockets: greeting, framing, the
// logon gate, USER/PASS, the verb table, QUIT, the idle limit and the line cap.

#include "common/EngineHarness.h"

#include <QTest>

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void greetingAndItsLogOrder()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
        QCOMPARE(engine.Log.size(), 2);
        QCOMPARE(engine.Log[0], QStringLiteral("Remote host connected from 127.0.0.1 on port %1").arg(engine.Port()));
        QCOMPARE(engine.Log[1], QStringLiteral("220 Welcome to Corvane!"));
    }

    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<QList<QByteArray>>("replies");
        const QByteArray ok = "200 Command successful.\r\n";
        const QByteArray syst = "215 UNIX Type: L8\r\n";
        QTest::newRow("two lines in one packet") << QList<QByteArray>{"NOOP\r\nSYST\r\n"} << QList<QByteArray>{ok, syst};
        QTest::newRow("a line split across packets") << QList<QByteArray>{"NO", "OP\r", "\nSYST\r\n"}
                                                      << QList<QByteArray>{ok, syst};
        QTest::newRow("empty line is an unknown verb")
            << QList<QByteArray>{"\r\nNOOP\r\n"} << QList<QByteArray>{"500 Command not recognized.\r\n", ok};
        QTest::newRow("LF alone does not end a line")
            << QList<QByteArray>{"NOOP\nNOOP\r\n"} << QList<QByteArray>{"500 Command not recognized.\r\n"};
        QTest::newRow("lower-case verb") << QList<QByteArray>{"noop\r\n"} << QList<QByteArray>{ok};
        QTest::newRow("ACCT") << QList<QByteArray>{"ACCT x\r\n"}
                              << QList<QByteArray>{"202 Command not implemented: it is superfluous at this site.\r\n"};
    }

    void framing()
    {
        QFETCH(QList<QByteArray>, packets);
        QFETCH(QList<QByteArray>, replies);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (const QByteArray& packet : packets) {
            client.Send(packet);
            QTest::qWait(20);
        }
        for (const QByteArray& reply : replies)
            QCOMPARE(client.ReadLine(), reply);
        QVERIFY(client.NothingArrives());
    }

    void loginGateRefusesEverythingButUserAndPass_data()
    {
        QTest::addColumn<QByteArray>("line");
        for (const char* line : {"NOOP", "SYST", "QUIT", "XYZ", "CWD /", "PWD", ""})
            QTest::newRow(*line ? line : "empty") << QByteArray(line);
    }

    void loginGateRefusesEverythingButUserAndPass()
    {
        QFETCH(QByteArray, line);
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QCOMPARE(client.Command(line), QByteArray("530 You are not logged in.\r\n"));
        QCOMPARE(client.Command("NOOP"), QByteArray("530 You are not logged in.\r\n"));
        QCOMPARE(client.Socket().state(), QAbstractSocket::ConnectedState);
    }

    void logonReplies_data()
    {
        QTest::addColumn<bool>("anonymousFlag");
        QTest::addColumn<bool>("attachLogon");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QList<QByteArray>>("replies");
        const QByteArray userOk = "331 Username received. Proceed by sending the password.\r\n";
        const QByteArray loggedIn = "230 User logged in successfully, proceed.\r\n";
        const QByteArray invalid = "530 Invalid USER or PASS.\r\n";
        QTest::newRow("accepted") << false << true << QList<QByteArray>{"USER alice", "PASS secret", "NOOP"}
                                  << QList<QByteArray>{userOk, loggedIn, "200 Command successful.\r\n"};
        QTest::newRow("lower-case verbs") << false << true << QList<QByteArray>{"user alice", "pass secret"}
                                          << QList<QByteArray>{userOk, loggedIn};
        QTest::newRow("wrong password") << false << true << QList<QByteArray>{"USER alice", "PASS Secret", "NOOP"}
                                        << QList<QByteArray>{userOk, invalid, "530 You are not logged in.\r\n"};
        QTest::newRow("PASS without USER") << false << true << QList<QByteArray>{"PASS secret"}
                                           << QList<QByteArray>{"530 USER not set.\r\n"};
        QTest::newRow("wrong PASS logs the session out")
            << false << true << QList<QByteArray>{"USER alice", "PASS secret", "PASS nope", "NOOP"}
            << QList<QByteArray>{userOk, loggedIn, invalid, "530 You are not logged in.\r\n"};
        QTest::newRow("USER logs the session out")
            << false << true << QList<QByteArray>{"USER alice", "PASS secret", "USER bob", "NOOP"}
            << QList<QByteArray>{userOk, loggedIn, userOk, "530 You are not logged in.\r\n"};
        QTest::newRow("no logon handler refuses") << false << false << QList<QByteArray>{"USER alice", "PASS secret"}
                                                  << QList<QByteArray>{userOk, invalid};
        QTest::newRow("anonymous flag accepts anonymous")
            << true << false << QList<QByteArray>{"USER AnonyMous", "PASS "}
            << QList<QByteArray>{"331 Anonymous login OK, send e-mail address as password.\r\n", loggedIn};
        QTest::newRow("anonymous flag leaves others refused") << true << false
                                                              << QList<QByteArray>{"USER bob", "PASS x"}
                                                              << QList<QByteArray>{userOk, invalid};
    }

    void logonReplies()
    {
        QFETCH(bool, anonymousFlag);
        QFETCH(bool, attachLogon);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QList<QByteArray>, replies);
        EngineHarness engine;
        engine.Anonymous = anonymousFlag;
        engine.AttachLogon = attachLogon;
        engine.ApplySettings();
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), replies[i]);
    }

    // As the binary runs it: the session's anonymous flag stays off, USER gets
    // the ordinary text, and the logon service decides with its anonymous root.
    void anonymousLogonDecidedByTheService()
    {
        EngineHarness engine;
        engine.Logons().SetAnonRoot(engine.RootPath());
        engine.Logons().SetAnonymousAllowed(true);
        engine.Make(QStringLiteral("pub/"));
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QCOMPARE(client.Command("USER anonymous"),
                 QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(client.Command("PASS guest@"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        QCOMPARE(client.Command("CWD pub"), QByteArray("250 The requested file action was successful.\r\n"));
    }

    void commandsAreLoggedAsSentAndPasswordsNever()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Command("noop");
        client.Command("CWD  a CWD b ");
        QVERIFY(engine.Log.contains(QStringLiteral("USER alice")));
        QVERIFY(engine.Log.contains(QStringLiteral("PASS ")));
        QVERIFY(engine.Log.contains(QStringLiteral("noop ")));
        QVERIFY(engine.Log.contains(QStringLiteral("CWD a CWD b")));
        for (const QString& line : engine.Log)
            QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
    }

    void unknownVerbsAfterLogin_data()
    {
        QTest::addColumn<QByteArray>("line");
        for (const char* line : {"ABOR", "HELP", "MODE S", "STRU F", "EPSV", "EPRT |1|127.0.0.1|2000|", "STORU x"})
            QTest::newRow(line) << QByteArray(line);
    }

    void unknownVerbsAfterLogin()
    {
        QFETCH(QByteArray, line);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(line), QByteArray("500 Command not recognized.\r\n"));
    }

    void quitClosesWhenLoggedIn()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("QUIT"), QByteArray("221 Goodbye.\r\n"));
        QVERIFY(client.WaitForClose());
    }

    void peerCloseIsLoggedWithoutSocketError()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Socket().disconnectFromHost();
        QVERIFY(RawClient::SpinUntil([&] { return engine.Log.contains(QStringLiteral("Remote host closed the connection.")); }));
        QVERIFY(RawClient::SpinUntil([&] { return engine.Listener().ConnectedCount() == 0; }));
        for (const QString& line : engine.Log)
            QVERIFY2(!line.startsWith(QStringLiteral("Socket error")), qPrintable(line));
    }

    // A CR or LF inside an argument never reaches the wire, so the client
    // cannot forge a reply line; control characters reach the log escaped.
    void clientTextNeverSplitsALine()
    {
        EngineHarness engine;
        engine.Logon = [&](FTP::Server& session, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            session.SetRootDirectory(FileItem::ForPath(engine.RootPath()));
            verdict(true);
        };
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QCOMPARE(client.Command("USER a\rb\x1b[2J"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(client.Command("PASS x"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        client.Send("PORT 9\n999 forged\r\nSTAT\r\n");
        const QByteArray port = client.ReadLine();
        QVERIFY2(!port.chopped(2).contains('\n') && !port.chopped(2).contains('\r'), port.constData());
        QVERIFY2(port.startsWith("200 ") || port.startsWith("50"), port.constData());
        const QList<QByteArray> status = client.ReadReply();
        QVERIFY(status.contains(QByteArray(" Logged in as a b\x1b[2J\r\n")));
        QCOMPARE(status.last(), QByteArray("211 End of status\r\n"));
        QVERIFY(engine.Log.contains(QStringLiteral("USER a\\x0db\\x1b[2J")));
        for (const QString& line : std::as_const(engine.Log))
            QVERIFY2(std::none_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20; }), qPrintable(line));
    }

    void escapedErrorBecomesRuntimeException()
    {
        EngineHarness engine;
        engine.Logon = [](FTP::Server&, const QString&, const QString&, FTP::Server::LogonVerdict) {
            throw std::runtime_error("broken");
        };
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        client.Command("USER alice");
        QCOMPARE(client.Command("PASS secret"), QByteArray("500 Runtime exception\r\n"));
        QCOMPARE(client.Command("USER alice"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
    }

    // While one session waits for its verdict, others are served, and the
    // waiting session answers its pipelined commands only after the verdict.
    void pendingVerdictBlocksOnlyItsSession()
    {
        EngineHarness engine;
        FTP::Server::LogonVerdict pending;
        engine.Logon = [&](FTP::Server& session, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            session.SetRootDirectory(FileItem::ForPath(engine.RootPath()));
            pending = std::move(verdict);
        };
        RawClient waiting;
        RawClient other;
        QVERIFY(waiting.ConnectTo(engine.Port()));
        QVERIFY(other.ConnectTo(engine.Port()));
        waiting.ReadLine();
        other.ReadLine();
        waiting.Command("USER alice");
        waiting.Send("PASS secret\r\nNOOP\r\n");
        QVERIFY(RawClient::SpinUntil([&] { return bool(pending); }));
        QCOMPARE(other.Command("NOOP"), QByteArray("530 You are not logged in.\r\n"));
        QVERIFY(waiting.NothingArrives());
        pending(true);
        QCOMPARE(waiting.ReadLine(), QByteArray("230 User logged in successfully, proceed.\r\n"));
        QCOMPARE(waiting.ReadLine(), QByteArray("200 Command successful.\r\n"));
    }

    void overlongLines_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("4095") << 4095 << true;
        QTest::newRow("4096") << 4096 << true;
        QTest::newRow("4097") << 4097 << false;
        QTest::newRow("10 MB") << 10 * 1024 * 1024 << false;
    }

    void overlongLines()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // A verb of that many bytes in all: an unknown verb when it fits.
        client.Send(QByteArray(length, 'X') + "\r\nNOOP\r\n");
        const QByteArray expected = accepted ? "500 Command not recognized.\r\n" : "500 Command line too long.\r\n";
        QCOMPARE(client.ReadLine(30000), expected);
        QCOMPARE(client.ReadLine(), QByteArray("200 Command successful.\r\n"));
        QVERIFY(client.NothingArrives());
    }

    void nulBytesInsideALine()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(QByteArray("CWD a\0b", 7)), QByteArray("553 Name not recognized.\r\n"));
        QCOMPARE(client.Command(QByteArray("NO\0OP", 5)), QByteArray("500 Command not recognized.\r\n"));
    }

    void idleLimitEndsSilentSessions()
    {
        EngineHarness engine;
        engine.TimeOutPeriod = 400;
        engine.ApplySettings();
        RawClient silent;
        RawClient busy;
        QVERIFY(engine.LogIn(silent));
        QVERIFY(engine.LogIn(busy));
        // NOOPs more often than the limit keep a session alive.
        for (int i = 0; i < 6; ++i) {
            QTest::qWait(150);
            QCOMPARE(busy.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        }
        QCOMPARE(silent.ReadLine(), QByteArray("421 Inactivity timeout.\r\n"));
        QVERIFY(silent.WaitForClose());
        QCOMPARE(busy.Socket().state(), QAbstractSocket::ConnectedState);
    }

    void transferTypes_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("accepted");
        for (const char* accepted : {"A", "a", "A N", "a n", "I", "i", "L", "E", "  I  "})
            QTest::newRow(accepted) << QByteArray(accepted) << true;
        for (const char* refused : {"A T", "A C", "E N", "L 8", "A  N", "X", ""})
            QTest::newRow(*refused ? refused : "empty") << QByteArray(refused) << false;
    }

    void transferTypes()
    {
        QFETCH(QByteArray, argument);
        QFETCH(bool, accepted);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("TYPE " + argument),
                 accepted ? QByteArray("200 Command successful.\r\n")
                          : QByteArray("504 Command not implemented for that parameter.\r\n"));
    }

    // Sessions are made ahead of their clients; a client that connects late
    // still gets the whole period.
    void idleCountdownStartsWhenTheClientConnects()
    {
        EngineHarness engine;
        engine.TimeOutPeriod = 2000;
        engine.ApplySettings();
        QTest::qWait(1800);
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
        QVERIFY(client.NothingArrives(500));
        QCOMPARE(client.Command("NOOP"), QByteArray("530 You are not logged in.\r\n"));
    }

    void noIdleLimitWhenPeriodIsZero()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QVERIFY(client.NothingArrives(700));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }
};

QTEST_MAIN(SessionTest)
#include "tst_session.moc"
