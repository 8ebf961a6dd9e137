// Path resolution and the root jail through CWD, CDUP and PWD on real sockets.
// The root is <base>/ftp; its siblings <base>/ftpx and <base>/FTP lie outside.

#include "common/EngineHarness.h"

#include <QTest>

namespace {

const QByteArray kDone = "250 The requested file action was successful.\r\n";
const QByteArray kUnknown = "553 Name not recognized.\r\n";
const QByteArray kNotFolder = "553 That is not a directory\r\n";
const QByteArray kRefused = "550 Requested action not taken.\r\n";

QByteArray Pwd(const char* path) { return "257 \"" + QByteArray(path) + "\"\r\n"; }

void MakeFolder(const QString& path) { QVERIFY(QDir().mkpath(path)); }

void MakeFile(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class PathsTest : public QObject {
    Q_OBJECT

    QTemporaryDir mBase;
    QString Root() const { return mBase.filePath(QStringLiteral("ftp")); }

    // Logs in with the root <base>/ftp.
    void LogIn(EngineHarness& engine, RawClient& client)
    {
        engine.Logon = [this](FTP::Server& session, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            session.SetRootDirectory(FileItem::ForPath(Root()));
            verdict(true);
        };
        QVERIFY(engine.LogIn(client));
    }

private slots:
    void initTestCase()
    {
        for (const char* folder : {"ftp/a/sub", "ftp/b", "ftp/docs", "ftp/100%zz", "ftp/ sp ", "ftpx/secret", "FTP/secret",
                                   "share/sub", "elsewhere"})
            MakeFolder(mBase.filePath(QString::fromUtf8(folder)));
        MakeFile(mBase.filePath(QStringLiteral("ftp/file.txt")));
        MakeFolder(mBase.filePath(QStringLiteral("ftp/50%25")));
        QVERIFY(QFile::link(mBase.filePath(QStringLiteral("elsewhere")), mBase.filePath(QStringLiteral("ftp/out"))));
    }

    void workingFolderMoves_data()
    {
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<QByteArray>("pwd");
        using L = QList<QByteArray>;
        QTest::newRow("PWD at the root") << L{} << L{} << Pwd("/");
        QTest::newRow("CWD into a folder") << L{"CWD docs"} << L{kDone} << Pwd("/docs");
        QTest::newRow("trailing slash") << L{"CWD docs/"} << L{kDone} << Pwd("/docs");
        QTest::newRow("XCWD and XPWD") << L{"XCWD docs"} << L{kDone} << Pwd("/docs");
        QTest::newRow("CWD .. at the root") << L{"CWD .."} << L{kUnknown} << Pwd("/");
        QTest::newRow("%2e%2e is a name, not ..") << L{"CWD %2e%2e"} << L{kUnknown} << Pwd("/");
        QTest::newRow("CWD /.. ") << L{"CWD /.."} << L{kUnknown} << Pwd("/");
        QTest::newRow("%2f is no slash") << L{"CWD ..%2fftpx"} << L{kUnknown} << Pwd("/");
        QTest::newRow("escapes are kept in new names") << L{"MKD a%0d%0a250 x", "CWD a%0d%0a250 x"}
                                                       << L{"257 The directory was created.\r\n", kDone}
                                                       << Pwd("/a%0d%0a250 x");
        QTest::newRow("sibling whose name extends the root's") << L{"CWD ../ftpx"} << L{kUnknown} << Pwd("/");
        QTest::newRow("sibling in other letter case") << L{"CWD ../FTP"} << L{kUnknown} << Pwd("/");
        QTest::newRow("CWD / returns to the root") << L{"CWD a", "CWD /"} << L{kDone, kDone} << Pwd("/");
        QTest::newRow("CWD without argument stays") << L{"CWD a", "CWD"} << L{kDone, kDone} << Pwd("/a");
        QTest::newRow("sibling through ..") << L{"CWD a", "CWD ../b"} << L{kDone, kDone} << Pwd("/b");
        QTest::newRow("a/../.. from the root") << L{"CWD a/../.."} << L{kUnknown} << Pwd("/");
        QTest::newRow("doubled slashes") << L{"CWD //a///sub/"} << L{kDone} << Pwd("/a/sub");
        QTest::newRow("relative from the working folder") << L{"CWD a", "CWD sub"} << L{kDone, kDone} << Pwd("/a/sub");
        QTest::newRow("absolute from the root") << L{"CWD a", "CWD /b"} << L{kDone, kDone} << Pwd("/b");
        QTest::newRow("CWD to a file") << L{"CWD file.txt"} << L{kNotFolder} << Pwd("/");
        QTest::newRow("missing folder") << L{"CWD nowhere"} << L{kUnknown} << Pwd("/");
        QTest::newRow("malformed escape used as written") << L{"CWD 100%zz"} << L{kDone} << Pwd("/100%zz");
        QTest::newRow("valid escape used as written") << L{"CWD 50%25"} << L{kDone} << Pwd("/50%25");
        QTest::newRow("escape never decoded") << L{"CWD 50%"} << L{kUnknown} << Pwd("/");
        QTest::newRow("name with spaces at its ends") << L{"CWD / sp /"} << L{kDone} << Pwd("/ sp ");
        QTest::newRow("CDUP at the root") << L{"CDUP"} << L{kRefused} << Pwd("/");
        QTest::newRow("CDUP one level down") << L{"CWD a", "CDUP"} << L{kDone, kDone} << Pwd("/");
        QTest::newRow("CDUP two levels down") << L{"CWD a/sub", "CDUP"} << L{kDone, kDone} << Pwd("/a");
        QTest::newRow("lower-case verbs") << L{"cwd a", "cdup"} << L{kDone, kDone} << Pwd("/");
    }

    void workingFolderMoves()
    {
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QByteArray, pwd);
        EngineHarness engine;
        RawClient client;
        LogIn(engine, client);
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), replies[i]);
        QCOMPARE(client.Command("PWD"), pwd);
        QCOMPARE(client.Command("XPWD ignored"), pwd);
    }

    // A link inside the root may point outside it: CWD follows it, but CDUP
    // from there never climbs out of the root.
    void linksOutOfTheRoot()
    {
        EngineHarness engine;
        RawClient client;
        LogIn(engine, client);
        QCOMPARE(client.Command("CWD out"), kDone);
        const QString outside = mBase.filePath(QStringLiteral("elsewhere"));
        QCOMPARE(client.Command("PWD"), Pwd(outside.toUtf8().constData()));
        QCOMPARE(client.Command("CDUP"), kRefused);
    }

    // With the root <base>/Share, a link to <base>/share/sub must not let CDUP
    // reach <base>/share: the names differ in letter case only.
    void cdupComparesLetterCase()
    {
        MakeFolder(mBase.filePath(QStringLiteral("Share")));
        QVERIFY(QFile::link(mBase.filePath(QStringLiteral("share/sub")), mBase.filePath(QStringLiteral("Share/link"))));
        EngineHarness engine;
        engine.Logon = [this](FTP::Server& session, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            session.SetRootDirectory(FileItem::ForPath(mBase.filePath(QStringLiteral("Share"))));
            verdict(true);
        };
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD link"), kDone);
        QCOMPARE(client.Command("CDUP"), kRefused);
    }

    void fileSystemRootAsSessionRoot()
    {
        EngineHarness engine;
        engine.Logon = [](FTP::Server& session, const QString&, const QString&, FTP::Server::LogonVerdict verdict) {
            session.SetRootDirectory(FileItem::ForPath(QStringLiteral("/")));
            verdict(true);
        };
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CDUP"), kRefused);
        QCOMPARE(client.Command("CWD /tmp"), kDone);
        QCOMPARE(client.Command("PWD"), Pwd("/tmp"));
        QCOMPARE(client.Command("CDUP"), kDone);
        QCOMPARE(client.Command("PWD"), Pwd("/"));
    }
};

QTEST_MAIN(PathsTest)
#include "tst_paths.moc"
