// Path resolution and the root jail through CWD, CDUP and PWD on real sockets.
// The root is <base>/ftp; its siblings <base>/ftpx and <base>/FTP lie outside.
// Links that lead out of the root are tried with every verb that takes a path.

#include "common/DataLink.h"
#include "common/EngineHarness.h"
#include "ftp/VirtualPath.h"

#include <QDirIterator>
#include <QTest>

namespace {

const QByteArray kDone = "250 The requested file action was successful.\r\n";
const QByteArray kUnknown = "553 Name not recognized.\r\n";
const QByteArray kNotFolder = "553 That is not a directory\r\n";
const QByteArray kRefused = "550 Requested action not taken.\r\n";

const QByteArray kNoSuchEntry = "550 No such file or directory.\r\n";

QByteArray Pwd(const char* path) { return "257 \"" + QByteArray(path) + "\"\r\n"; }

void MakeFolder(const QString& path) { QVERIFY(QDir().mkpath(path)); }

void MakeFile(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Every entry below a folder with what a verb could change of it: kind,
// length, content, mode and time. Links are described, never followed.
QStringList Snapshot(const QString& folder)
{
    QStringList entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        QFile file(info.filePath());
        const QByteArray content = info.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        entries.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(info.filePath(), info.isDir() ? QStringLiteral("dir") : QString::fromUtf8(content))
                           .arg(int(info.permissions()))
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(info.size()));
    }
    entries.sort();
    return entries;
}

// The command's replies as the client receives them, the bytes of a data
// connection included: data commands run over a fresh passive connection,
// which an upload closes at once (an empty file).
QByteArray Run(RawClient& client, const QByteArray& command)
{
    const QByteArray verb = command.split(' ').first();
    if (!QList<QByteArray>{"RETR", "STOR", "LIST", "NLST", "MLSD"}.contains(verb))
        return client.Command(command);
    auto data = DataLink::OpenPassive(client);
    if (!data)
        return "no data connection";
    const QByteArray start = client.Command(command);
    if (!start.startsWith('1'))
        return start;
    if (verb == "STOR")
        data->disconnectFromHost();
    return start + DataLink::ReadUntilClosed(*data) + client.ReadLine();
}

// A root with links that lead out of it, directly, through a chain of links
// and to a target that does not exist yet, and one link that stays inside.
struct LinkFixture {
    QTemporaryDir Base;
    QString Root() const { return Base.filePath(QStringLiteral("ftp")); }
    QString Outside() const { return Base.filePath(QStringLiteral("outside")); }
    // Every logon of the engine's sessions is rooted at this fixture's root.
    void LogOnInRoot(EngineHarness& engine) const
    {
        engine.SetAliceRoot(Root());
    }

    LinkFixture()
    {
        for (const char* folder : {"ftp/a", "outside/sub"})
            MakeFolder(Base.filePath(QString::fromUtf8(folder)));
        for (const char* file : {"ftp/f.txt", "outside/x"}) {
            QFile made(Base.filePath(QString::fromUtf8(file)));
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write("secret");
        }
        const struct {
            const char* Target;
            const char* Link;
        } kLinks[] = {{"outside", "ftp/dlink"},   {"outside", "ftp/hop"},  {"hop", "ftp/chain"},
                      {"outside/x", "ftp/flink"}, {"a", "ftp/inlink"},    {"outside/new", "ftp/dangle"}};
        for (const auto& link : kLinks) {
            const QString target = QString::fromUtf8(link.Target);
            // The chain's first link is relative; the others name absolute paths.
            QVERIFY(QFile::link(target == QStringLiteral("hop") || target == QStringLiteral("a")
                                    ? target
                                    : Base.filePath(target),
                                Base.filePath(QString::fromUtf8(link.Link))));
        }
    }
};

} // namespace

class PathsTest : public QObject {
    Q_OBJECT

    QTemporaryDir mBase;
    QString Root() const { return mBase.filePath(QStringLiteral("ftp")); }

    // Logs in with the root <base>/ftp.
    void LogIn(EngineHarness& engine, RawClient& client)
    {
        engine.SetAliceRoot(Root());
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
                                                       << L{"257 \"/a%0d%0a250 x\" The directory was created.\r\n", kDone}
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

    // Where a resolved path lies: below the root as configured or as the file
    // system resolves it (/home a link to /data/home), whole names compared.
    void rootJailPlacesPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("below"); // "-" for outside
        QTest::newRow("the root") << "/home/alice" << "";
        QTest::newRow("below the root") << "/home/alice/docs/a.txt" << "docs/a.txt";
        QTest::newRow("below the resolved root") << "/data/home/alice/docs" << "docs";
        QTest::newRow("the resolved root") << "/data/home/alice" << "";
        QTest::newRow("a sibling extending the name") << "/home/alice2" << "-";
        QTest::newRow("below such a sibling") << "/data/home/alice2/x" << "-";
        QTest::newRow("other letter case") << "/home/Alice/x" << "-";
        QTest::newRow("the parent") << "/home" << "-";
        QTest::newRow("the file-system root") << "/" << "-";
    }

    void rootJailPlacesPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, below);
        const FTP::RootJail jail(QStringLiteral("/home/alice"), QStringLiteral("/data/home/alice"), false);
        QCOMPARE(jail.BelowRoot(path).value_or(QStringLiteral("-")), below);
        QCOMPARE(jail.Admits(path), below != QStringLiteral("-"));
        QVERIFY(!jail.Admits(std::nullopt));
        const FTP::RootJail open(QStringLiteral("/home/alice"), QString(), true);
        QVERIFY(open.Admits(path) && open.Admits(std::nullopt));
    }

    void virtualPathsJoin_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        QTest::newRow("relative") << "/a" << "b/c" << "/a/b/c";
        QTest::newRow("absolute") << "/a" << "/b" << "/b";
        QTest::newRow("dots and empty names") << "/a" << "./b//./" << "/a/b";
        QTest::newRow("parent") << "/a/b" << "../c" << "/a/c";
        QTest::newRow("a name of spaces and dots") << "/a/b" << " .. " << "/a/b/ .. ";
        QTest::newRow("never above the root") << "/" << "../../x" << "/x";
        QTest::newRow("names keep their spaces") << "/" << " sp /x" << "/ sp /x";
    }

    void virtualPathsJoin()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QCOMPARE(FTP::JoinVirtual(base, path), joined);
    }

    // Every verb that takes a path, through a link that leads out of the root
    // at any depth: by default the path names nothing and nothing outside
    // changes; with links allowed out, the verb acts as it would inside.
    void linksLeavingTheRoot_data()
    {
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QByteArray>("jailed");
        QTest::addColumn<QByteArray>("followed");
        using L = QList<QByteArray>;
        const QByteArray sent = "150 Command acknowledged; about to open the data connection.\r\n";
        const QByteArray closed = "226 The service has closed the data connection.\r\n";
        QTest::newRow("DELE") << L{"DELE dlink/x"} << kNoSuchEntry << QByteArray("250 Delete successful.\r\n");
        QTest::newRow("RMD") << L{"RMD dlink/sub"} << kNoSuchEntry
                             << QByteArray("250 The directory was deleted successfully.\r\n");
        QTest::newRow("RNFR") << L{"RNFR dlink/x"} << kNoSuchEntry
                              << QByteArray("350 The rename operation is pending. Proceed by sending the new name.\r\n");
        QTest::newRow("RNTO") << L{"RNFR f.txt", "RNTO dlink/moved"} << kNoSuchEntry
                              << QByteArray("250 Rename successful.\r\n");
        QTest::newRow("SITE CHMOD") << L{"SITE CHMOD 777 dlink/x"} << kNoSuchEntry
                                    << QByteArray("200 Command successful.\r\n");
        QTest::newRow("MKD") << L{"MKD dlink/d"} << kNoSuchEntry
                             << QByteArray("257 \"/dlink/d\" The directory was created.\r\n");
        QTest::newRow("MFMT through a folder link") << L{"MFMT 20200101000000 dlink/x"} << kNoSuchEntry
                                                   << QByteArray("213 Modify=20200101000000; dlink/x\r\n");
        QTest::newRow("MFMT of a link to a file") << L{"MFMT 20200101000000 flink"} << kNoSuchEntry
                                                 << QByteArray("213 Modify=20200101000000; flink\r\n");
        QTest::newRow("SIZE through a chain") << L{"SIZE chain/x"} << kNoSuchEntry << QByteArray("213 6\r\n");
        QTest::newRow("CWD") << L{"CWD dlink", "PWD"} << Pwd("/") << Pwd("/dlink");
        QTest::newRow("CWD through a chain") << L{"CWD chain/sub", "PWD"} << Pwd("/") << Pwd("/chain/sub");
        QTest::newRow("RETR") << L{"RETR dlink/x"} << kNoSuchEntry << sent + "secret" + closed;
        QTest::newRow("RETR of a link to a file") << L{"RETR flink"} << kNoSuchEntry << sent + "secret" + closed;
        QTest::newRow("STOR") << L{"STOR dlink/new"} << kNoSuchEntry << sent + "226 Upload complete\r\n";
        QTest::newRow("STOR through a link to nothing yet") << L{"STOR dangle"} << kNoSuchEntry
                                                            << sent + "226 Upload complete\r\n";
        QTest::newRow("NLST") << L{"NLST chain/x"} << kNoSuchEntry
                              << "125 The data connection is already open; beginning transfer.\r\nx\r\n" + closed;
        QTest::newRow("MLSD") << L{"MLSD dlink/sub"} << kNoSuchEntry << sent + closed;
    }

    void linksLeavingTheRoot()
    {
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QByteArray, jailed);
        QFETCH(QByteArray, followed);
        for (const bool allowed : {false, true}) {
            LinkFixture fixture;
            const QStringList before = Snapshot(fixture.Outside());
            EngineHarness engine;
            engine.Policy().AllowLinksOutsideRoot = allowed;
            fixture.LogOnInRoot(engine);
            RawClient client;
            QVERIFY(engine.LogIn(client));
            QByteArray last;
            for (const QByteArray& command : commands)
                last = Run(client, command);
            QCOMPARE(last, allowed ? followed : jailed);
            if (!allowed)
                QCOMPARE(Snapshot(fixture.Outside()), before);
            // The session is still in step: the next command gets its own reply.
            QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
        }
    }

    // A link that stays inside the root is followed as ever; PWD shows where
    // it leads, the place that ".." and relative paths start from.
    void linksInsideTheRoot()
    {
        LinkFixture fixture;
        EngineHarness engine;
        fixture.LogOnInRoot(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD inlink"), kDone);
        QCOMPARE(client.Command("PWD"), Pwd("/a"));
        QCOMPARE(client.Command("CDUP"), kDone);
        QCOMPARE(client.Command("PWD"), Pwd("/"));
        QCOMPARE(client.Command("DELE inlink"), QByteArray("250 Delete successful.\r\n"));
        QVERIFY(QFileInfo(fixture.Base.filePath(QStringLiteral("ftp/a"))).isDir());
    }

    // Nothing a command learnt of a name outlives it: a file read once and
    // then replaced by a link out of the root, or by a folder, or removed, is
    // looked at afresh by the next command.
    void aNameIsLookedAtAfreshByEachCommand_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("a link out of the root") << QStringLiteral("link") << kNoSuchEntry;
        QTest::newRow("a folder") << QStringLiteral("folder") << QByteArray("451 That's a directory.\r\n");
        QTest::newRow("nothing") << QString() << QByteArray("451 Name not recognized.\r\n");
    }

    void aNameIsLookedAtAfreshByEachCommand()
    {
        QFETCH(QString, replacement);
        QFETCH(QByteArray, reply);
        LinkFixture fixture;
        EngineHarness engine;
        fixture.LogOnInRoot(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const QByteArray sent = "150 Command acknowledged; about to open the data connection.\r\n";
        const QByteArray closed = "226 The service has closed the data connection.\r\n";
        QCOMPARE(Run(client, "RETR f.txt"), sent + "secret" + closed);
        const QString file = fixture.Base.filePath(QStringLiteral("ftp/f.txt"));
        QVERIFY(QFile::remove(file));
        if (replacement == QStringLiteral("link"))
            QVERIFY(QFile::link(fixture.Base.filePath(QStringLiteral("outside/x")), file));
        else if (replacement == QStringLiteral("folder"))
            MakeFolder(file);
        QCOMPARE(Run(client, "RETR f.txt"), reply);
        QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    }

    // Listings leave out what a link outside the root leads to, also through a
    // chain and to a target that does not exist yet; with links allowed out,
    // every entry is there.
    void listingsLeaveOutLinksLeavingTheRoot()
    {
        for (const bool allowed : {false, true}) {
            LinkFixture fixture;
            EngineHarness engine;
            engine.Policy().AllowLinksOutsideRoot = allowed;
            fixture.LogOnInRoot(engine);
            RawClient client;
            QVERIFY(engine.LogIn(client));
            for (const QByteArray verb : {"NLST", "MLSD", "LIST"}) {
                QByteArray listing = Run(client, verb);
                QList<QByteArray> names;
                for (const QByteArray& line : listing.split('\n').mid(1, listing.count('\n') - 2))
                    names.append(line.trimmed().split(' ').last());
                std::sort(names.begin(), names.end());
                const QList<QByteArray> inside{"a", "f.txt", "inlink"};
                const QList<QByteArray> all{"a", "chain", "dangle", "dlink", "f.txt", "flink", "hop", "inlink"};
                QCOMPARE(names, allowed ? all : inside);
            }
        }
    }

    // A link inside the root that leads outside it, with links allowed out:
    // CWD follows it, PWD shows the client's path, and CDUP from there never
    // climbs out of the root.
    void linksOutOfTheRoot()
    {
        EngineHarness engine;
        engine.Policy().AllowLinksOutsideRoot = true;
        RawClient client;
        LogIn(engine, client);
        QCOMPARE(client.Command("CWD out"), kDone);
        QCOMPARE(client.Command("PWD"), Pwd("/out"));
        QCOMPARE(client.Command("CDUP"), kRefused);
    }

    // Bytes that are not UTF-8 arrive as U+FFFD; an upload never makes a name of them.
    void uploadNamesMustBeUtf8()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(Run(client, "STOR bad\xff.txt"), QByteArray("553 File name not allowed: it is not valid UTF-8.\r\n"));
        QCOMPARE(QDir(engine.RootPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // RFC 959: a quote inside the path of a 257 reply is doubled.
    void quotesDoubledIn257()
    {
        EngineHarness engine;
        RawClient client;
        LogIn(engine, client);
        QCOMPARE(client.Command("MKD q\"uote"), QByteArray("257 \"/q\"\"uote\" The directory was created.\r\n"));
        QCOMPARE(client.Command("CWD q\"uote"), kDone);
        QCOMPARE(client.Command("PWD"), QByteArray("257 \"/q\"\"uote\"\r\n"));
        QCOMPARE(client.Command("MKD \"\"x"), QByteArray("257 \"/q\"\"uote/\"\"\"\"x\" The directory was created.\r\n"));
    }

    // With the root <base>/Share, a link to <base>/share/sub must not let CDUP
    // reach <base>/share: the names differ in letter case only.
    void cdupComparesLetterCase()
    {
        MakeFolder(mBase.filePath(QStringLiteral("Share")));
        QVERIFY(QFile::link(mBase.filePath(QStringLiteral("share/sub")), mBase.filePath(QStringLiteral("Share/link"))));
        EngineHarness engine;
        engine.Policy().AllowLinksOutsideRoot = true;
        engine.SetAliceRoot(mBase.filePath(QStringLiteral("Share")));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD link"), kDone);
        QCOMPARE(client.Command("CDUP"), kRefused);
    }

    void fileSystemRootAsSessionRoot()
    {
        EngineHarness engine;
        engine.SetAliceRoot(QStringLiteral("/"));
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
