// The session core through real loopback sockets: greeting, framing, the
// logon gate, USER/PASS, the verb table, QUIT, the idle limit and the line cap.

#include "common/DataLink.h"
#include "common/EngineHarness.h"

#include <QElapsedTimer>
#include <QTest>

// Drives a running FTP engine through real client sockets and compares its replies byte for byte,
// along with its log, the files on disk and the moment a connection closes. A test slot builds its
// own EngineHarness and one or more RawClients, so no state passes from one test to the next.
// Slots ending in _data fill the rows for the slot of the same name, which Qt Test runs once per
// row. A client opened with ConnectTo has to read the greeting before its first command, while one
// opened with LogIn is ready to send. Several idle tests depend on real elapsed milliseconds.
class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void greetingAndItsLogOrder()
    {
        // Declared before the client, so it is destroyed after it: locals go in reverse order and
        // the engine outlives the connection made to it. The other tests keep the same order.
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
        // An exact count, so an additional line logged at connect fails here. It also guards the
        // two index accesses below, because a failed QCOMPARE returns from the slot.
        QCOMPARE(engine.Log.size(), 2);
        // The client's port, not the listener's: it tells two clients of one address apart.
        QCOMPARE(engine.Log[0], QStringLiteral("Remote host connected from 127.0.0.1 on port %1").arg(client.LocalPort()));
        // A reply is logged without its CR LF, and the greeting comes after the line for the
        // connection.
        QCOMPARE(engine.Log[1], QStringLiteral("220 Welcome to Corvane!"));
    }

    void framing_data()
    {
        // The packets go out one at a time, and the replies are the complete expected output in
        // order. The column names and types must match the QFETCH calls in framing(), which looks
        // them up by name at run time.
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<QList<QByteArray>>("replies");
        const QByteArray ok = "200 Command successful.\r\n";
        const QByteArray syst = "215 UNIX Type: L8\r\n";
        QTest::newRow("two lines in one packet") << QList<QByteArray>{"NOOP\r\nSYST\r\n"} << QList<QByteArray>{ok, syst};
        // The cuts fall inside the verb and between CR and LF. After the second packet the server
        // holds "NOOP\r" and has to keep waiting; the LF that opens the third packet completes the
        // line, and SYST follows from the same packet.
        QTest::newRow("a line split across packets") << QList<QByteArray>{"NO", "OP\r", "\nSYST\r\n"}
                                                      << QList<QByteArray>{ok, syst};
        // An empty line costs one 500 and does not disturb the line behind it, so NOOP still gets
        // its 200.
        QTest::newRow("empty line is an unknown verb")
            << QList<QByteArray>{"\r\nNOOP\r\n"} << QList<QByteArray>{"500 Command not recognized.\r\n", ok};
        QTest::newRow("LF alone ends a line") << QList<QByteArray>{"NOOP\nSYST\n"} << QList<QByteArray>{ok, syst};
        // The second packet starts with the LF that ends NOOP, then leaves "SYST\r" unfinished
        // until the third packet brings its LF.
        QTest::newRow("LF alone across packets") << QList<QByteArray>{"NOOP", "\nSYST\r", "\n"}
                                                 << QList<QByteArray>{ok, syst};
        QTest::newRow("CR LF is one line end, not two") << QList<QByteArray>{"NOOP\r\n"} << QList<QByteArray>{ok};
        // The LF is what ends a line, so "NOOP\rSYST" is one line with one unknown verb. The row
        // expects a single 500 and neither the 200 nor the 215.
        QTest::newRow("a CR alone ends no line") << QList<QByteArray>{"NOOP\rSYST\r\n"}
                                                 << QList<QByteArray>{"500 Command not recognized.\r\n"};
        QTest::newRow("lower-case verb") << QList<QByteArray>{"noop\r\n"} << QList<QByteArray>{ok};
        QTest::newRow("verb and a space") << QList<QByteArray>{"NOOP \r\n"} << QList<QByteArray>{ok};
        QTest::newRow("verb without its argument") << QList<QByteArray>{"PWD\r\n"} << QList<QByteArray>{"257 \"/\"\r\n"};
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
            // qWait runs the event loop, so one packet can be delivered and read before the next
            // is sent. Sent back to back, the pieces could arrive joined, and the rows about split
            // lines would no longer test a split.
            QTest::qWait(20);
        }
        for (const QByteArray& reply : replies)
            QCOMPARE(client.ReadLine(), reply);
        // Catches a surplus reply. If CR LF counted as two line ends, the lone NOOP would be
        // followed by a 500 for an empty line.
        QVERIFY(client.NothingArrives());
    }

    // Before logon a client may learn what the server offers and leave;
    // everything else waits for the logon. Each row: a command line, its
    // whole reply, and whether the connection stays open.
    void answersBeforeLogon_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("staysOpen");
        // Shared by every row that must wait for the logon, whether the verb exists or not.
        const QByteArray refused = "530 You are not logged in.\r\n";
        QTest::newRow("NOOP") << QByteArray("NOOP") << QByteArray("200 Command successful.\r\n") << true;
        QTest::newRow("SYST") << QByteArray("SYST") << QByteArray("215 UNIX Type: L8\r\n") << true;
        // Sent in lower case, and answered by a reply of many lines that opens with "211-" and
        // closes with "211 ". The text is compared whole, so adding, dropping or reordering a
        // feature means changing this row too.
        QTest::newRow("FEAT") << QByteArray("feat")
                              << QByteArray("211-Features:\r\n PASV\r\n EPSV\r\n EPRT\r\n UTF8\r\n MDTM\r\n MFMT\r\n SIZE\r\n"
                                            " REST STREAM\r\n TVFS\r\n MLST Type*;Size*;Modify*;Create*;\r\n XPWD\r\n"
                                            " XCWD\r\n211 End\r\n")
                              << true;
        QTest::newRow("HELP verb") << QByteArray("HELP user") << QByteArray("214 Syntax: USER <sp> username\r\n") << true;
        QTest::newRow("OPTS UTF8") << QByteArray("OPTS UTF8 ON") << QByteArray("200 Command successful.\r\n") << true;
        // The same verb is answered for UTF8 and refused for MLST, so the gate has to look at the
        // argument of OPTS as well as its name.
        QTest::newRow("OPTS of anything else") << QByteArray("OPTS MLST type;") << refused << true;
        QTest::newRow("QUIT") << QByteArray("QUIT") << QByteArray("221 Goodbye.\r\n") << false;
        // An unknown verb gets the same 530 as a known one here, whereas after logon it gets 500.
        // "HELPX" shows that the verb is matched whole and not by its first letters. The empty
        // line begins with the terminating NUL, so *line is false and the row is named "empty".
        for (const char* line : {"XYZ", "CWD /", "PWD", "", "PASV", "LIST", "MODE S", "ALLO 10", "REIN", "HELPX"})
            QTest::newRow(*line ? line : "empty") << QByteArray(line) << refused << true;
    }

    void answersBeforeLogon()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        QFETCH(bool, staysOpen);
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        // Takes the greeting off the stream; otherwise it would be read as the reply to the first
        // command. Other tests that use ConnectTo do the same.
        client.ReadLine();
        client.SendLine(line);
        // ReadReply gives the reply as a list of lines, and joining them lets one-line and
        // multi-line replies be compared in the same way.
        QCOMPARE(client.ReadReply().join(), reply);
        if (!staysOpen) {
            QVERIFY(client.WaitForClose());
            return;
        }
        // This 530 shows two things at once: the connection still answers, and the command before
        // it did not log the session on.
        QCOMPARE(client.Command("PWD"), QByteArray("530 You are not logged in.\r\n"));
        QCOMPARE(client.Socket().state(), QAbstractSocket::ConnectedState);
    }

    // A session has a root only once a logon grants one: never logged on,
    // refused, or logged out by a new USER, every command that needs a root
    // is refused, and nothing beside the executable is touched or read.
    void noRootWithoutALogon()
    {
        EngineHarness engine;
        const QDir executableFolder(QCoreApplication::applicationDirPath());
        // Hidden and system entries are listed as well, so a stray file of either kind shows up
        // when the list is compared at the end.
        const QStringList before = executableFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        // The commands name a file that really exists in that folder. Were a path resolved there,
        // DELE or SITE CHMOD would have a visible effect instead of failing for want of a file.
        const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QByteArray refused = "530 You are not logged in.\r\n";
        // Fewer than half the lines allowed before logon: the list is sent twice.
        const QByteArray name = executable.toUtf8();
        // Lengthening this list uses up the allowance before logon. The eight lines, USER, the
        // wrong PASS, the eight lines again and the right PASS already make 19 commands before the
        // first accepted logon.
        const QList<QByteArray> needingARoot = {"MKD made",   "DELE " + name, "RNFR " + name, "SITE CHMOD 000 " + name,
                                                "MLST " + name, "SIZE " + name, "CWD ..",      "STAT ."};
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        // Returns a bool because the bare return inside QCOMPARE does not fit a lambda with a
        // result. The QVERIFY at the call is what ends the slot on a failure.
        const auto allRefused = [&] {
            for (const QByteArray& line : needingARoot) {
                if (client.Command(line) != refused)
                    return false;
            }
            return true;
        };
        QVERIFY(allRefused());
        QCOMPARE(client.Command("USER alice"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(client.Command("PASS wrong"), QByteArray("530 Invalid USER or PASS.\r\n"));
        QVERIFY(allRefused());
        // No new USER is sent: the name survives a refused password, so PASS alone can still
        // succeed.
        QCOMPARE(client.Command("PASS secret"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        // The granted root is given up as soon as USER arrives, before a password for bob is sent,
        // and the list is refused again.
        QCOMPARE(client.Command("USER bob"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QVERIFY(allRefused());
        QCOMPARE(executableFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        // Comparing names cannot reveal a changed mode, so the effect of SITE CHMOD 000 is checked
        // separately.
        QVERIFY(QFileInfo(QCoreApplication::applicationFilePath()).isExecutable());
    }

    // As ftplib's quit() after a refused logon: 221, then the close.
    void quitAfterAFailedLogon()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        client.Command("USER alice");
        QCOMPARE(client.Command("PASS wrong"), QByteArray("530 Invalid USER or PASS.\r\n"));
        QCOMPARE(client.Command("QUIT"), QByteArray("221 Goodbye.\r\n"));
        QVERIFY(client.WaitForClose());
    }

    // "USER ftp" is the anonymous logon where the service allows it, and an
    // ordinary name where it does not.
    void userFtpIsAnonymous_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("verdict");
        const QByteArray accepted = "230 User logged in successfully, proceed.\r\n";
        const QByteArray refused = "530 Invalid USER or PASS.\r\n";
        QTest::newRow("ftp, allowed") << true << QByteArray("ftp") << accepted;
        // The names that stand for the anonymous logon are compared without regard to case, and as
        // whole names: "ftpx" further down stays an ordinary user.
        QTest::newRow("FTP, allowed") << true << QByteArray("FTP") << accepted;
        QTest::newRow("anonymous, allowed") << true << QByteArray("anonymous") << accepted;
        QTest::newRow("ftp, not allowed") << false << QByteArray("ftp") << refused;
        QTest::newRow("anonymous, not allowed") << false << QByteArray("anonymous") << refused;
        QTest::newRow("ftpx, allowed") << true << QByteArray("ftpx") << refused;
    }

    void userFtpIsAnonymous()
    {
        QFETCH(bool, allowed);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, verdict);
        EngineHarness engine;
        engine.Logons().SetAnonRoot(engine.RootPath());
        engine.Logons().SetAnonymousAllowed(allowed);
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        // Works out which 331 text USER should give. For "ftpx, allowed" the setting is on but the
        // verdict is 530, so this is false and the ordinary text is expected; for "ftp, allowed"
        // both parts hold and the anonymous text is expected.
        const bool anonymous = allowed && verdict.startsWith("230");
        QCOMPARE(client.Command("USER " + user),
                 anonymous ? QByteArray("331 Anonymous login OK, send e-mail address as password.\r\n")
                           : QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(client.Command("PASS guest@"), verdict);
    }

    void logonReplies_data()
    {
        QTest::addColumn<bool>("anonymousFlag");
        QTest::addColumn<QList<QByteArray>>("commands");
        // replies[i] answers commands[i]. The loop in logonReplies() runs to the length of
        // commands, so a row needs at least as many replies.
        QTest::addColumn<QList<QByteArray>>("replies");
        const QByteArray userOk = "331 Username received. Proceed by sending the password.\r\n";
        const QByteArray loggedIn = "230 User logged in successfully, proceed.\r\n";
        const QByteArray invalid = "530 Invalid USER or PASS.\r\n";
        QTest::newRow("accepted") << false << QList<QByteArray>{"USER alice", "PASS secret", "NOOP"}
                                  << QList<QByteArray>{userOk, loggedIn, "200 Command successful.\r\n"};
        QTest::newRow("lower-case verbs") << false << QList<QByteArray>{"user alice", "pass secret"}
                                          << QList<QByteArray>{userOk, loggedIn};
        // The password differs from the right one just in the case of its S. The PWD that follows
        // confirms that the refusal left the session logged off.
        QTest::newRow("wrong password") << false << QList<QByteArray>{"USER alice", "PASS Secret", "PWD"}
                                        << QList<QByteArray>{userOk, invalid, "530 You are not logged in.\r\n"};
        QTest::newRow("PASS without USER") << false << QList<QByteArray>{"PASS secret"}
                                           << QList<QByteArray>{"530 USER not set.\r\n"};
        // The second PASS comes without a new USER and is judged afresh against the name given
        // before. Failing it takes away the logon that was already granted.
        QTest::newRow("wrong PASS logs the session out")
            << false << QList<QByteArray>{"USER alice", "PASS secret", "PASS nope", "PWD"}
            << QList<QByteArray>{userOk, loggedIn, invalid, "530 You are not logged in.\r\n"};
        QTest::newRow("USER logs the session out")
            << false << QList<QByteArray>{"USER alice", "PASS secret", "USER bob", "PWD"}
            << QList<QByteArray>{userOk, loggedIn, userOk, "530 You are not logged in.\r\n"};
        // Mixed case in the name and an empty password are both accepted for an anonymous logon.
        QTest::newRow("anonymous flag accepts anonymous")
            << true << QList<QByteArray>{"USER AnonyMous", "PASS "}
            << QList<QByteArray>{"331 Anonymous login OK, send e-mail address as password.\r\n", loggedIn};
        QTest::newRow("password with a trailing tab")
            << false << QList<QByteArray>{"USER alice", "PASS secret\t"} << QList<QByteArray>{userOk, invalid};
        QTest::newRow("password with a trailing space")
            << false << QList<QByteArray>{"USER alice", "PASS secret "} << QList<QByteArray>{userOk, invalid};
        // The first space separates verb and argument, and the second belongs to the password,
        // which is therefore " secret" and wrong. Trimming the argument would turn this refusal
        // into a logon.
        QTest::newRow("password with a leading space")
            << false << QList<QByteArray>{"USER alice", "PASS  secret"} << QList<QByteArray>{userOk, invalid};
        // "alice " is a different name from "alice", yet USER gives its usual 331. The difference
        // shows when PASS is judged.
        QTest::newRow("user name with a trailing space")
            << false << QList<QByteArray>{"USER alice ", "PASS secret"} << QList<QByteArray>{userOk, invalid};
        QTest::newRow("anonymous flag takes ftp as anonymous")
            << true << QList<QByteArray>{"USER ftp", "PASS "}
            << QList<QByteArray>{"331 Anonymous login OK, send e-mail address as password.\r\n", loggedIn};
        QTest::newRow("anonymous off: the ordinary text, refused")
            << false << QList<QByteArray>{"USER anonymous", "PASS x"} << QList<QByteArray>{userOk, invalid};
        QTest::newRow("anonymous flag leaves others refused") << true
                                                              << QList<QByteArray>{"USER bob", "PASS x"}
                                                              << QList<QByteArray>{userOk, invalid};
    }

    void logonReplies()
    {
        QFETCH(bool, anonymousFlag);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QList<QByteArray>, replies);
        EngineHarness engine;
        // Without this call the harness refuses anonymous users, which is what the "anonymous off"
        // row relies on.
        if (anonymousFlag)
            engine.AllowAnonymous(FTP::Permissions(FTP::Permissions::Read));
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), replies[i]);
    }

    // As the binary runs it: the logon service's anonymous rule gives USER
    // its own text and decides with its anonymous root.
    void anonymousLogonDecidedByTheService()
    {
        EngineHarness engine;
        engine.Logons().SetAnonRoot(engine.RootPath());
        engine.Logons().SetAnonymousAllowed(true);
        // Made below the folder that serves as the anonymous root, so the CWD at the end succeeds
        // if the session was really given that root, and not merely a 230.
        engine.Make(QStringLiteral("pub/"));
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QCOMPARE(client.Command("USER anonymous"),
                 QByteArray("331 Anonymous login OK, send e-mail address as password.\r\n"));
        QCOMPARE(client.Command("PASS guest@"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        QCOMPARE(client.Command("CWD pub"), QByteArray("250 The requested file action was successful.\r\n"));
    }

    void commandsAreLoggedAsSent()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Command("noop");
        // Two spaces, the verb repeated inside the argument and a space at the end: a log that
        // rebuilt the line from its parsed parts, or trimmed it, would not match the text looked
        // for below.
        client.Command("CWD  a CWD b ");
        QVERIFY(engine.Log.contains(QStringLiteral("USER alice")));
        // Written by the PASS that LogIn sent. The verb and one space stay, and the password is
        // left out.
        QVERIFY(engine.Log.contains(QStringLiteral("PASS ")));
        QVERIFY(engine.Log.contains(QStringLiteral("noop")));
        QVERIFY(engine.Log.contains(QStringLiteral("CWD  a CWD b ")));
    }

    // However the PASS line is spaced, and whether or not it counts as PASS.
    void passwordsAreNeverLogged_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The expected log text drops blanks in front of the verb, keeps the client's letter case
        // and ends with one space whatever the separator was. "\tPass secret" is logged as "Pass
        // ".
        QTest::addColumn<QString>("logged");
        QTest::newRow("PASS") << QByteArray("PASS secret") << "PASS ";
        QTest::newRow("lower case") << QByteArray("pass secret") << "pass ";
        QTest::newRow("TAB for the space") << QByteArray("PASS\tsecret") << "PASS ";
        QTest::newRow("leading space") << QByteArray(" PASS secret") << "PASS ";
        QTest::newRow("leading TAB") << QByteArray("\tPass secret") << "Pass ";
        QTest::newRow("two spaces") << QByteArray("PASS  secret") << "PASS ";
    }

    void passwordsAreNeverLogged()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, logged);
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        client.Command("USER alice");
        // The reply is not compared, because the odd spacings need not count as a PASS command.
        // What matters is how the line is logged.
        client.Command(line);
        // USER alice stands at some index i, its 331 reply at i + 1 and the line under test at i +
        // 2. Logging anything more between the two commands would shift this offset.
        QCOMPARE(engine.Log.at(engine.Log.indexOf(QStringLiteral("USER alice")) + 2), logged);
        // Looks through the whole log, replies included, since the password could also leak
        // through a line other than the command's own.
        for (const QString& text : std::as_const(engine.Log))
            QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
    }

    // The argument is all that follows the verb's space, spaces and TABs at
    // its ends included: a name that differs by them is another name.
    // Each row: entries made below the root (a trailing "/" makes a folder),
    // the commands with their replies, then what must and must not exist.
    void argumentsAreTakenAsSent_data()
    {
        using Lines = QList<QByteArray>;
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<Lines>("commands");
        QTest::addColumn<Lines>("replies");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        using S = QStringList;
        const QByteArray deleted = "250 Delete successful.";
        // Both names exist, so removing the wrong one is noticed from either side: "x " must be
        // gone and "x" must remain. The rows for DELE, RMD and RNFR below use such pairs in the
        // same way.
        QTest::newRow("DELE, trailing space") << S{"x", "x "} << Lines{"DELE x "} << Lines{deleted} << S{"x"} << S{"x "};
        QTest::newRow("DELE, leading space") << S{"x", " x"} << Lines{"DELE  x"} << Lines{deleted} << S{"x"} << S{" x"};
        QTest::newRow("DELE, trailing TAB") << S{"x", "x\t"} << Lines{"DELE x\t"} << Lines{deleted} << S{"x"}
                                            << S{"x\t"};
        QTest::newRow("DELE, only the name with a space exists")
            << S{"x"} << Lines{"DELE x "} << Lines{"553 Name not recognized."} << S{"x"} << S{};
        QTest::newRow("RMD") << S{"d/", "d /"} << Lines{"RMD d "}
                             << Lines{"250 The directory was deleted successfully."} << S{"d/"} << S{"d /"};
        // The space has to survive in both halves of the rename. The old name "x " disappears, and
        // the result is "y " and not "y".
        QTest::newRow("RNFR and RNTO")
            << S{"x", "x "} << Lines{"RNFR x ", "RNTO y "}
            << Lines{"350 The rename operation is pending. Proceed by sending the new name.", "250 Rename successful."}
            << S{"x", "y "} << S{"x ", "y"};
        QTest::newRow("MKD") << S{} << Lines{"MKD z "} << Lines{"257 \"/z \" The directory was created."} << S{"z /"}
                             << S{"z"};
        QTest::newRow("CWD") << S{"a/", "a /"} << Lines{"CWD a ", "PWD"}
                             << Lines{"250 The requested file action was successful.", "257 \"/a \""} << S{} << S{};
        // "CWD  " is the verb, its space, and then a name of one space. DELE x then works inside
        // that folder, and PWD quotes the path with the space in it.
        QTest::newRow("a name of spaces is a name") << S{" /", " /x"} << Lines{"CWD  ", "DELE x", "PWD"}
                                                    << Lines{"250 The requested file action was successful.", deleted, "257 \"/ \""}
                                                    << S{" /"} << S{" /x"};
        // Trimmed, " .. " would become ".." and lead from /sub back to the root, where DELE x
        // finds nothing. Taken as sent, it enters the folder made below sub, and PWD answers
        // "/sub/ .. ".
        QTest::newRow("\" .. \" is a folder, not the parent")
            << S{"sub/", "sub/ .. /", "sub/ .. /x"} << Lines{"CWD sub", "CWD  .. ", "DELE x", "PWD"}
            << Lines{"250 The requested file action was successful.", "250 The requested file action was successful.",
                     deleted, "257 \"/sub/ .. \""}
            << S{"sub/ .. /"} << S{"sub/ .. /x"};
        // With the line end added, the server receives "DELE a\r\r\n". One CR belongs to the line
        // end and the other stays in the name, which is refused; stripping both would delete "a".
        QTest::newRow("a CR inside a name is refused")
            << S{"a"} << Lines{"DELE a\r"} << Lines{"553 Name not recognized."} << S{"a"} << S{};
    }

    void argumentsAreTakenAsSent()
    {
        using Lines = QList<QByteArray>;
        QFETCH(QStringList, fixture);
        QFETCH(Lines, commands);
        QFETCH(Lines, replies);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        EngineHarness engine;
        for (const QString& entry : std::as_const(fixture))
            engine.Make(entry);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The table leaves out the CR LF of the replies, so it is added here. Each command waits
        // for its reply before the next goes out, which also means the file work is done before
        // the disk is checked below.
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), replies[i] + "\r\n");
        const QDir root(engine.RootPath());
        for (const QString& entry : std::as_const(present))
            QVERIFY2(QFileInfo::exists(root.filePath(entry)), qPrintable(entry));
        for (const QString& entry : std::as_const(absent))
            QVERIFY2(!QFileInfo::exists(root.filePath(entry)), qPrintable(entry));
    }

    void uploadNamesTheFileAsSent()
    {
        EngineHarness engine;
        // The existing file has the trimmed form of the name that is uploaded. If STOR dropped the
        // space, this content would be overwritten.
        engine.Make(QStringLiteral("z"), "old");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The data connection is opened before STOR is sent, so the transfer has somewhere to read
        // from when the 150 arrives.
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        QVERIFY(client.Command("STOR z ").startsWith("150 "));
        DataLink::SendAll(*data, "new");
        // Closing the data connection is how the sender marks the end of the file. The 226 comes
        // after that, and waiting for it ensures that the upload is finished before the files are
        // read.
        data->disconnectFromHost();
        QVERIFY(client.ReadLine().startsWith("226 "));
        QFile plain(engine.RootPath() + QStringLiteral("/z"));
        QFile spaced(engine.RootPath() + QStringLiteral("/z "));
        QVERIFY(plain.open(QIODevice::ReadOnly) && spaced.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("old"));
        QCOMPARE(spaced.readAll(), QByteArray("new"));
    }

    void unknownVerbsAfterLogin_data()
    {
        QTest::addColumn<QByteArray>("line");
        // Real verbs with one letter added at the end or the front. They must not be taken for
        // STOR or MODE, so the match has to cover the whole word.
        for (const char* line : {"STORU x", "XMODE S"})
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

    // RFC 959's minimum: the one mode and structure, ALLO as superfluous,
    // REIN and SMNT known but not implemented, HELP of one verb.
    void minimumVerbs_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray ok = "200 Command successful.\r\n";
        const QByteArray other = "504 Command not implemented for that parameter.\r\n";
        const QByteArray syntax = "501 Syntax error in parameters or arguments.\r\n";
        const QByteArray notImplemented = "502 Command not implemented.\r\n";
        QTest::newRow("MODE S") << QByteArray("MODE S") << ok;
        QTest::newRow("mode s") << QByteArray("mode s") << ok;
        QTest::newRow("MODE B") << QByteArray("MODE B") << other;
        QTest::newRow("MODE C") << QByteArray("MODE C") << other;
        QTest::newRow("MODE F") << QByteArray("MODE F") << other;
        // A missing argument is a syntax error, 501, while an argument that is present but
        // unsupported gets 504. STRU makes the same distinction, and its row sends "STRU " to show
        // that an empty argument after the space counts as missing.
        QTest::newRow("MODE") << QByteArray("MODE") << syntax;
        QTest::newRow("STRU F") << QByteArray("STRU F") << ok;
        QTest::newRow("STRU R") << QByteArray("STRU R") << other;
        QTest::newRow("STRU P") << QByteArray("STRU P") << other;
        QTest::newRow("STRU S") << QByteArray("STRU S") << other;
        QTest::newRow("STRU") << QByteArray("STRU ") << syntax;
        QTest::newRow("ALLO") << QByteArray("ALLO 1024") << QByteArray("202 Command not implemented: it is superfluous at this site.\r\n");
        QTest::newRow("REIN") << QByteArray("REIN") << notImplemented;
        QTest::newRow("SMNT") << QByteArray("SMNT /mnt") << notImplemented;
        QTest::newRow("HELP RETR") << QByteArray("HELP RETR") << QByteArray("214 Syntax: RETR <sp> pathname\r\n");
        QTest::newRow("help xmkd") << QByteArray("help xmkd") << QByteArray("214 Syntax: XMKD <sp> pathname\r\n");
        QTest::newRow("HELP NOOP") << QByteArray("HELP NOOP") << QByteArray("214 Syntax: NOOP\r\n");
        QTest::newRow("HELP of no verb") << QByteArray("HELP FOO") << QByteArray("501 Unknown command.\r\n");
        // With no TLS set up here, AUTH gets the same answer as a made-up verb. The list that HELP
        // sends has to leave it out as well, which helpListsTheVerbTable() checks.
        QTest::newRow("HELP AUTH without TLS") << QByteArray("HELP AUTH") << QByteArray("501 Unknown command.\r\n");
    }

    void minimumVerbs()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(line), reply);
        QVERIFY(client.NothingArrives(50));
    }

    // HELP lists the verb table: a 214- line, lines of at most eight verbs
    // each after a space, a 214 line; every verb listed is one HELP knows.
    void helpListsTheVerbTable()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.SendLine("HELP");
        const QList<QByteArray> reply = client.ReadReply();
        // Ensures at least one line of verbs between the opening and the closing line, so the loop
        // below cannot pass by having nothing to check.
        QVERIFY(reply.size() > 2);
        QCOMPARE(reply.first(), QByteArray("214-The following commands are recognized.\r\n"));
        QCOMPARE(reply.last(), QByteArray("214 Help OK.\r\n"));
        QList<QByteArray> verbs;
        // Skips the first and last lines: a reply of 6 lines gives mid(1, 4), the four lines in
        // between.
        for (const QByteArray& line : reply.mid(1, reply.size() - 2)) {
            QVERIFY(line.startsWith(' ') && line.endsWith("\r\n"));
            const QList<QByteArray> words = line.trimmed().split(' ');
            QVERIFY(words.size() <= 8);
            verbs += words;
        }
        for (const char* verb : {"HELP", "MODE", "STRU", "ALLO", "XMKD", "XRMD", "RETR", "USER", "QUIT", "REIN", "SMNT"})
            QVERIFY2(verbs.contains(verb), verb);
        QVERIFY(!verbs.contains("AUTH"));
        // The verbs of successive lines were appended to one list, so this checks the order across
        // line breaks too.
        QVERIFY(std::is_sorted(verbs.begin(), verbs.end()));
        // The fourth character matters. "214 " is the one-line syntax answer, whereas "214-" would
        // be the full list again.
        for (const QByteArray& verb : std::as_const(verbs))
            QCOMPARE(client.Command("HELP " + verb).left(4), QByteArray("214 "));
    }

    // XMKD and XRMD (RFC 775) are MKD and RMD.
    void xmkdAndXrmd()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("XMKD made"), QByteArray("257 \"/made\" The directory was created.\r\n"));
        QVERIFY(QFileInfo(engine.RootPath() + QStringLiteral("/made")).isDir());
        QCOMPARE(client.Command("XRMD made"), QByteArray("250 The directory was deleted successfully.\r\n"));
        QVERIFY(!QFileInfo::exists(engine.RootPath() + QStringLiteral("/made")));
        // Changed before the second client logs on, and that client's session is the one checked.
        // The first was logged on with the earlier rights, and nothing more is asked of it.
        engine.SetAlicePermissions(FTP::Permissions(FTP::Permissions::Read));
        RawClient reader;
        QVERIFY(engine.LogIn(reader));
        QCOMPARE(reader.Command("XMKD made"), QByteArray("550 Permission denied.\r\n"));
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
        // Waits until the session has left the listener as well, so that an error logged while it
        // is being taken down is already in the log when the loop below reads it.
        QVERIFY(RawClient::SpinUntil([&] { return engine.Listener().ConnectedCount() == 0; }));
        for (const QString& line : engine.Log)
            QVERIFY2(!line.startsWith(QStringLiteral("Socket error")), qPrintable(line));
    }

    // A CR or LF inside an argument never reaches the wire, so the client
    // cannot forge a reply line; control characters reach the log escaped.
    void clientTextNeverSplitsALine()
    {
        EngineHarness engine;
        // A grant named as the client typed it: an account's name is shown escaped as well.
        engine.Logon = [&](FTP::Server&, const QString& user, const QString&, FTP::Server::LogonVerdict verdict) {
            verdict.Accept(FTP::SessionGrant{FileItem::ForPath(engine.RootPath()), user});
        };
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QCOMPARE(client.Command("USER a\rb\x1b[2J"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(client.Command("PASS x"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        // The LF after "PORT 9" ends that line, so the server sees three commands: "PORT 9", "999
        // forged" and "STAT". Three replies are expected in that order.
        client.Send("PORT 9\n999 forged\r\nSTAT\r\n");
        const QByteArray port = client.ReadLine();
        // chopped(2) takes off the reply's own CR LF first, so a CR or LF found in the rest came
        // from the argument.
        QVERIFY2(!port.chopped(2).contains('\n') && !port.chopped(2).contains('\r'), port.constData());
        // Whether PORT is accepted is beside the point here, so a 200 and a 50x are both allowed.
        // The test is about the reply staying one line.
        QVERIFY2(port.startsWith("200 ") || port.startsWith("50"), port.constData());
        // What follows an LF is a command line of its own, never a reply.
        QCOMPARE(client.ReadLine(), QByteArray("500 Command not recognized.\r\n"));
        const QList<QByteArray> status = client.ReadReply();
        // In a reply the CR of the name becomes a space and the ESC is sent as it is. In the log,
        // checked below, both appear as visible escapes: \x0d and \x1b.
        QVERIFY(status.contains(QByteArray(" Logged in as a b\x1b[2J\r\n")));
        QCOMPARE(status.last(), QByteArray("211 End of status\r\n"));
        QVERIFY(engine.Log.contains(QStringLiteral("USER a\\x0db\\x1b[2J")));
        for (const QString& line : std::as_const(engine.Log))
            QVERIFY2(std::none_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20; }), qPrintable(line));
    }

    void escapedErrorBecomesRuntimeException()
    {
        EngineHarness engine;
        // Stands in for a logon handler that fails. The exception must not leave the engine's
        // event handling; it becomes a 500 on this connection.
        engine.Logon = [](FTP::Server&, const QString&, const QString&, FTP::Server::LogonVerdict) {
            throw std::runtime_error("broken");
        };
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        client.Command("USER alice");
        QCOMPARE(client.Command("PASS secret"), QByteArray("500 Runtime exception\r\n"));
        // The session outlives the exception and takes a new logon attempt.
        QCOMPARE(client.Command("USER alice"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
    }

    // While one session waits for its verdict, others are served, and the
    // waiting session answers its pipelined commands only after the verdict.
    void pendingVerdictBlocksOnlyItsSession()
    {
        EngineHarness engine;
        // Starts out empty and tests false until the handler moves a verdict into it, which is
        // what the wait below looks for.
        FTP::Server::LogonVerdict pending;
        engine.Logon = [&](FTP::Server&, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            // Moving the verdict out lets the handler return without deciding. The reply to PASS
            // then stays open until Accept is called on the kept object.
            pending = std::move(verdict);
        };
        RawClient waiting;
        RawClient other;
        QVERIFY(waiting.ConnectTo(engine.Port()));
        QVERIFY(other.ConnectTo(engine.Port()));
        waiting.ReadLine();
        other.ReadLine();
        waiting.Command("USER alice");
        // Both lines go out in one write, so NOOP is already queued behind the PASS whose verdict
        // is still open.
        waiting.Send("PASS secret\r\nNOOP\r\n");
        QVERIFY(RawClient::SpinUntil([&] { return bool(pending); }));
        QCOMPARE(other.Command("PWD"), QByteArray("530 You are not logged in.\r\n"));
        // Neither the 230 nor the answer to NOOP may appear yet. A 200 here would mean that
        // commands overtake a pending logon.
        QVERIFY(waiting.NothingArrives());
        pending.Accept(FTP::SessionGrant{FileItem::ForPath(engine.RootPath()), QStringLiteral("alice")});
        QCOMPARE(waiting.ReadLine(), QByteArray("230 User logged in successfully, proceed.\r\n"));
        QCOMPARE(waiting.ReadLine(), QByteArray("200 Command successful.\r\n"));
    }

    void overlongLines_data()
    {
        // The length excludes the CR LF. 4096 is the longest line accepted and 4097 the shortest
        // refused, so the rows stand on both sides of the limit.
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
        // The longer timeout leaves time for the 10 MB row to pass through the sockets.
        QCOMPARE(client.ReadLine(30000), expected);
        // One 500 for the long line and then the answer to NOOP: the rest of the line is thrown
        // away up to its end, and reading resumes at the next command. Leftover bytes taken as
        // commands would produce further replies.
        QCOMPARE(client.ReadLine(), QByteArray("200 Command successful.\r\n"));
        QVERIFY(client.NothingArrives());
    }

    // A session takes a few of its pipelined lines per turn: another session's
    // command, sent after all of them, is taken before the last of them.
    void pipelinedCommandsShareTheLoop()
    {
        EngineHarness engine;
        RawClient busy;
        RawClient other;
        QVERIFY(engine.LogIn(busy));
        QVERIFY(engine.LogIn(other));
        // Enough lines that they cannot be finished within one short turn. Together with the
        // QCOMPARE loop below, it also checks that none of them is lost.
        constexpr int kLines = 2000;
        QByteArray pipeline;
        for (int i = 0; i < kLines; ++i)
            pipeline += "NOOP busy\r\n";
        // The words "busy" and "other" do not change the answer to NOOP. They make the log lines
        // of the two sessions distinguishable for the comparison at the end.
        busy.Send(pipeline);
        other.SendLine("NOOP other");
        QCOMPARE(other.ReadLine(), QByteArray("200 Command successful.\r\n"));
        for (int i = 0; i < kLines; ++i)
            QCOMPARE(busy.ReadLine(), QByteArray("200 Command successful.\r\n"));
        // Compares places in the log and not times, so the result does not depend on the speed of
        // the machine. Had the busy session run its whole pipeline in one go, "NOOP other" would
        // stand after the last "NOOP busy".
        QVERIFY(engine.Log.indexOf(QStringLiteral("NOOP other")) < engine.Log.lastIndexOf(QStringLiteral("NOOP busy")));
    }

    // Lines taken over several turns keep their order, and a session that
    // ends with lines still waiting takes none of them.
    void pipelinedCommandsKeepTheirOrderUntilTheSessionEnds()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QByteArray pipeline;
        // SYST and NOOP alternate because their replies differ; two lines taken out of order would
        // show as a 215 where a 200 is due.
        for (int i = 0; i < 50; ++i)
            pipeline += i % 2 ? "NOOP\r\n" : "SYST\r\n";
        client.Send(pipeline + "QUIT\r\n" + pipeline);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(client.ReadLine(), QByteArray(i % 2 ? "200 Command successful.\r\n" : "215 UNIX Type: L8\r\n"));
        QCOMPARE(client.ReadLine(), QByteArray("221 Goodbye.\r\n"));
        QVERIFY(client.WaitForClose());
        // Each copy of the pipeline holds 25 SYST lines, at i = 0, 2, up to 48. A count of 25
        // means that the copy behind QUIT was not run, while 50 would mean that it was.
        QCOMPARE(engine.Log.count(QStringLiteral("SYST")), 25);
        // Gone with lines waiting: nothing is left to run them.
        RawClient leaving;
        QVERIFY(engine.LogIn(leaving));
        leaving.Send(pipeline + pipeline);
        // Drops the connection at once, without an orderly close, while up to 100 lines may still
        // be waiting on the server.
        leaving.Socket().abort();
        QVERIFY(RawClient::SpinUntil([&] { return engine.Listener().ConnectedCount() == 0; }));
        // Runs the event loop a little longer after the session is gone, so that a turn still
        // scheduled for it would run now, within this test.
        QTest::qWait(50);
    }

    void commandsBeforeLogonAreBounded()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        QByteArray pipeline;
        // USER without a PASS leaves the session logged off, so these lines all count towards the
        // limit.
        for (int i = 0; i < FTP::Limits::kCommandsBeforeLogon; ++i)
            pipeline += i % 2 ? "USER alice\r\n" : "NOOP\r\n";
        // The number of commands equal to the limit is still answered. The first extra NOOP draws
        // the 421, and the second shows that nothing more is answered before the close.
        client.Send(pipeline + "NOOP\r\nNOOP\r\n");
        // Commands answered before logon count as well.
        for (int i = 0; i < FTP::Limits::kCommandsBeforeLogon; ++i)
            QVERIFY(client.ReadLine().startsWith(i % 2 ? "331 " : "200 "));
        QCOMPARE(client.ReadLine(), QByteArray("421 Too many commands without logging on.\r\n"));
        QVERIFY(client.WaitForClose());
    }

    void aLogonStartsTheCountAgain()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        // Two fewer than the limit, which leaves exactly enough for USER and PASS. The logon
        // succeeds on the last command allowed.
        for (int i = 0; i < FTP::Limits::kCommandsBeforeLogon - 2; ++i)
            QCOMPARE(client.Command("PWD"), QByteArray("530 You are not logged in.\r\n"));
        QVERIFY(client.Command("USER alice").startsWith("331 "));
        QVERIFY(client.Command("PASS secret").startsWith("230 "));
        for (int i = 0; i < FTP::Limits::kCommandsBeforeLogon; ++i)
            QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        // Logged off by USER: the count starts from the logon.
        QVERIFY(client.Command("USER alice").startsWith("331 "));
        // Far more commands than the limit have been sent on this connection by now. Had the count
        // not begun again at the logon, this would be a 421 and not a 530.
        QCOMPARE(client.Command("PWD"), QByteArray("530 You are not logged in.\r\n"));
    }

    // Before logon the log shows at most 256 bytes of a line, never half a
    // character; after it, the whole line.
    void longLinesBeforeLogonAreCutInTheLog()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        client.ReadLine();
        const QByteArray letters(4000, 'a');
        // This character takes two bytes in UTF-8, so the name is 600 bytes long and a cut at an
        // odd byte would split a character.
        const QString accented = QString(300, QChar(0xe9));
        QCOMPARE(client.Command("PWD " + letters), QByteArray("530 You are not logged in.\r\n"));
        QVERIFY(client.Command("USER " + accented.toUtf8()).startsWith("331 "));
        QVERIFY(client.Command("USER alice").startsWith("331 "));
        QVERIFY(client.Command("PASS secret").startsWith("230 "));
        QCOMPARE(client.Command("NOOP " + letters), QByteArray("200 Command successful.\r\n"));
        // "PWD " is 4 bytes, and with 252 letters that makes 256. The list is searched for equal
        // entries, so a line cut one letter earlier or later is not found.
        QCOMPARE(engine.Log.count(QStringLiteral("PWD ") + QString(252, u'a')), 1);
        // "USER " is 5 bytes and 125 characters add 250, which makes 255. One more character would
        // need bytes 256 and 257, so it is dropped whole.
        QVERIFY(engine.Log.contains(QStringLiteral("USER ") + accented.left(125)));
        QVERIFY(engine.Log.contains(QStringLiteral("NOOP ") + QString::fromLatin1(letters)));
    }

    void nulBytesInsideALine()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The length is given because the one-argument constructor would stop at the NUL and send
        // "CWD a". The server must not stop there either: the name is refused as a whole, not
        // shortened to "a".
        QCOMPARE(client.Command(QByteArray("CWD a\0b", 7)), QByteArray("553 Name not recognized.\r\n"));
        QCOMPARE(client.Command(QByteArray("NO\0OP", 5)), QByteArray("500 Command not recognized.\r\n"));
    }

    void idleLimitEndsSilentSessions()
    {
        EngineHarness engine;
        // Set before the clients connect, since a session keeps the policy it had at its connect;
        // see policyChangesReachTheNextSession().
        engine.Policy().IdleMilliseconds = 400;
        RawClient silent;
        RawClient busy;
        QVERIFY(engine.LogIn(silent));
        QVERIFY(engine.LogIn(busy));
        // NOOPs more often than the limit keep a session alive.
        for (int i = 0; i < 6; ++i) {
            // Six waits of 150 ms add up to 900 ms, more than twice the limit of 400 ms, while
            // each single gap stays well below it.
            QTest::qWait(150);
            QCOMPARE(busy.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        }
        // The 421 was sent while the loop above was running and has been waiting in the socket
        // since.
        QCOMPARE(silent.ReadLine(), QByteArray("421 Inactivity timeout.\r\n"));
        QVERIFY(silent.WaitForClose());
        QCOMPARE(busy.Socket().state(), QAbstractSocket::ConnectedState);
    }

    // A command moves the idle deadline to a full period after it, whether
    // it comes just before the deadline or long before it; the session then
    // ends at that deadline, neither at the old one nor a period later.
    void idleDeadlineFollowsTheLastCommand_data()
    {
        QTest::addColumn<int>("commandAfter");
        QTest::newRow("just before the deadline") << 550;
        // At the command 450 ms of the old period are left. A timer that began a whole new period
        // when the old one ran out would end the session about 1050 ms after the command, beyond
        // the 900 ms allowed below.
        QTest::newRow("early in the period") << 150;
    }

    void idleDeadlineFollowsTheLastCommand()
    {
        QFETCH(int, commandAfter);
        constexpr int kPeriod = 600;
        EngineHarness engine;
        engine.Policy().IdleMilliseconds = kPeriod;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QTest::qWait(commandAfter);
        QElapsedTimer sinceCommand;
        // Started before the command is sent, so the measured time includes the command's round
        // trip, and the upper bound is counted from a moment no later than the server's.
        sinceCommand.start();
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        // Quiet for 450 ms after the command. In the first row the old deadline falls about 50 ms
        // after it, so a deadline that had not moved would break this silence.
        QVERIFY(client.NothingArrives(kPeriod - 150));
        QCOMPARE(client.ReadLine(), QByteArray("421 Inactivity timeout.\r\n"));
        // The end must come within 900 ms of the command: the 600 ms period plus a margin for a
        // slow machine. A whole period too late would be about 1200 ms.
        QVERIFY2(sinceCommand.elapsed() < kPeriod + 300, QByteArray::number(sinceCommand.elapsed()));
        QVERIFY(client.WaitForClose());
    }

    void transferTypes_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("accepted");
        // Spaces around the argument are ignored for TYPE, as "  I  " shows, in contrast to file
        // names, where they count.
        for (const char* accepted : {"A", "a", "A N", "a n", "I", "i", "L", "E", "  I  "})
            QTest::newRow(accepted) << QByteArray(accepted) << true;
        // Spaces inside are not forgiven: "A N" is accepted and "A  N" is not. An empty argument
        // gets 504 here, where MODE and STRU answer 501.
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
        engine.Policy().IdleMilliseconds = 2000;
        // Uses up 1800 of the 2000 ms with no client there. The 500 ms of silence checked below
        // reach past the 2000 ms mark, so a countdown that began with the session would send its
        // 421 in that window.
        QTest::qWait(1800);
        RawClient client;
        QVERIFY(client.ConnectTo(engine.Port()));
        QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
        QVERIFY(client.NothingArrives(500));
        QCOMPARE(client.Command("PWD"), QByteArray("530 You are not logged in.\r\n"));
    }

    // The operator's change reaches the next client, however long its session
    // was kept ready, and leaves a running session as it connected.
    void policyChangesReachTheNextSession()
    {
        EngineHarness engine;
        RawClient before;
        // Connected before the policy changes. It is the running session that must keep the old
        // values.
        QVERIFY(engine.LogIn(before));
        engine.Policy().Banner = QStringLiteral("Changed greeting");
        engine.Policy().IdleMilliseconds = 90000;
        RawClient after;
        QVERIFY(after.ConnectTo(engine.Port()));
        QCOMPARE(after.ReadLine(), QByteArray("220 Changed greeting\r\n"));
        QCOMPARE(after.Command("USER alice"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
        QCOMPARE(after.Command("PASS secret"), QByteArray("230 User logged in successfully, proceed.\r\n"));
        // Asks STAT for the limit that the session itself works with, so neither client has to
        // wait for a timeout.
        const auto timeout = [](RawClient& client) {
            client.SendLine("STAT");
            QByteArray lines;
            // Stops at the closing line, "211 " with a space, at the start of the text or just
            // after a line end; the opening "211-" does not match. The cap of eight lines ends the
            // loop if that line does not come.
            for (int line = 0; line < 8 && !lines.startsWith("211 ") && !lines.contains("\n211 "); ++line)
                lines += client.ReadLine();
            const qsizetype at = lines.indexOf("Session timeout in seconds is ");
            return lines.mid(at, lines.indexOf('\r', at) - at);
        };
        // The policy holds milliseconds and STAT reports seconds, so 90000 appears as 90.
        QCOMPARE(timeout(after), QByteArray("Session timeout in seconds is 90"));
        QCOMPARE(timeout(before), QByteArray("Session timeout in seconds is 0"));
    }

    void noIdleLimitWhenPeriodIsZero()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Zero switches the limit off. Taken as a period of no length, it would end the session at
        // once with a 421.
        QVERIFY(client.NothingArrives(700));
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }
};

// Supplies main() with the application object that the event loop and applicationDirPath() need.
// The .moc include after it is required because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code is not built in.
QTEST_MAIN(SessionTest)
#include "tst_session.moc"
