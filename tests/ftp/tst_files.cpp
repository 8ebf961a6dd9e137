// File management through real sockets: DELE, MKD, RMD, the rename pair and
// SITE CHMOD, their replies byte for byte and what they leave in the tree.

#include "common/EngineHarness.h"
#include "platform/IOError.h"

#include <QTest>
#include <functional>
#include <sys/stat.h>

namespace {

using Lines = QList<QByteArray>;

// Completes a reply from the tables with the CR LF that the client receives.
QByteArray Line(const QByteArray& text) { return text + "\r\n"; }

// Returns the permission bits, or -1 if the path cannot be examined, a value that equals no mode.
// Links are followed, so for a link this is the mode of its target.
int ModeOf(const QString& path)
{
    // The word struct is required, since a function is called stat as well.
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return -1;
    // Drops the file type but keeps set-user-id, set-group-id and sticky: a file left at 04755
    // would not pass for 0755.
    return int(facts.st_mode & 07777);
}

// Sets the exact bits whatever the umask. A failed check ends this helper, not the test that
// called it.
void SetMode(const QString& path, int mode) { QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0); }

// The message the file layer gives for an operation that fails.
QByteArray FailureMessage(const std::function<void()>& operation)
{
    // Runs the operation for real, so it suits operations that are sure to fail and change
    // nothing. If it does succeed, the text returned below matches no reply and the row fails.
    // Exceptions other than IOError pass through.
    try {
        operation();
    } catch (const IOError& error) {
        return error.Message().toUtf8();
    }
    return "(the operation did not fail)";
}

} // namespace

// The tests send commands through a RawClient and then look at the file system directly, because a
// correct reply alone does not prove that the tree is right. Tables in the _data slots drive the
// slots of the same name; each row gets a new EngineHarness and thus a new tree. Expected texts
// are written out, except for file layer errors, whose wording is taken from the layer itself.
class FilesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: entries made below the root first (a trailing "/" makes a
    // folder; a file holds its own path as content), the commands with their
    // replies, then what must and must not exist afterwards.
    void commandsChangeTheTree_data()
    {
        // commands and replies are paired by index and must be equally long. In "present" a
        // trailing "/" demands a folder and its absence a file; "absent" just lists paths.
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<Lines>("commands");
        QTest::addColumn<Lines>("replies");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        using S = QStringList;
        const QByteArray cwdDone = "250 The requested file action was successful.";
        const QByteArray renamePending = "350 The rename operation is pending. Proceed by sending the new name.";
        const QByteArray renamed = "250 Rename successful.";
        const QByteArray noRnfr = "503 You must use RNFR before RNTO.";

        // DELE
        QTest::newRow("DELE removes a file") << S{"f.txt"} << Lines{"DELE f.txt"} << Lines{"250 Delete successful."}
                                             << S{} << S{"f.txt"};
        // The folder is expected to stay when its last file goes.
        QTest::newRow("DELE by a relative path")
            << S{"d/f"} << Lines{"CWD d", "DELE f"} << Lines{cwdDone, "250 Delete successful."} << S{"d/"} << S{"d/f"};
        QTest::newRow("DELE without argument") << S{"f.txt"} << Lines{"DELE"} << Lines{"553 Name not recognized."}
                                               << S{"f.txt"} << S{};
        QTest::newRow("DELE of a missing name") << S{} << Lines{"DELE nowhere"} << Lines{"553 Name not recognized."}
                                                << S{} << S{};
        // The same name exists inside the root, so a ".." that was merely dropped would delete it.
        QTest::newRow("DELE above the root") << S{"f.txt"} << Lines{"DELE ../f.txt"}
                                             << Lines{"553 Name not recognized."} << S{"f.txt"} << S{};
        QTest::newRow("DELE of a folder") << S{"d/"} << Lines{"DELE d"}
                                          << Lines{"550 The DELE command cannot be used on a directory."} << S{"d/"}
                                          << S{};

        // MKD
        QTest::newRow("MKD creates a folder") << S{} << Lines{"MKD new"} << Lines{"257 \"/new\" The directory was created."}
                                              << S{"new/"} << S{};
        // The reply gives the full path as seen by the client, although the command named it
        // relative to the working folder.
        QTest::newRow("MKD below the working folder") << S{"d/"} << Lines{"CWD d", "MKD new"}
                                                      << Lines{cwdDone, "257 \"/d/new\" The directory was created."}
                                                      << S{"d/new/"} << S{"new"};
        QTest::newRow("MKD above the root") << S{} << Lines{"MKD ../up"} << Lines{"550 Invalid directory name."} << S{}
                                            << S{};
        // The escape is not decoded. As a slash it would ask for a folder b inside a.
        QTest::newRow("MKD of a name with a percent escape, taken as written")
            << S{} << Lines{"MKD a%2fb"} << Lines{"257 \"/a%2fb\" The directory was created."} << S{"a%2fb/"} << S{"a"};
        // Bytes that are not UTF-8 reach the handler as U+FFFD: never a name on disk.
        QTest::newRow("MKD of a name that is not UTF-8")
            << S{} << Lines{"MKD bad\xffname"} << Lines{"553 File name not allowed: it is not valid UTF-8."} << S{}
            << S{"bad\xef\xbf\xbdname"};
        QTest::newRow("MKD of an existing folder") << S{"d/"} << Lines{"MKD d"}
                                                   << Lines{"550 That directory already exists."} << S{"d/"} << S{};
        QTest::newRow("MKD of an existing file") << S{"f"} << Lines{"MKD f"}
                                                 << Lines{"550 A file with that name already exists."} << S{"f"} << S{};
        // Parents are not created along the way, so "no" must not exist afterwards. The text after
        // the colon is the system's message for a missing parent.
        QTest::newRow("MKD below a missing folder")
            << S{} << Lines{"MKD no/new"} << Lines{"550 Error creating directory: No such file or directory"} << S{}
            << S{"no"};

        // RMD
        QTest::newRow("RMD removes an empty folder") << S{"d/"} << Lines{"RMD d"}
                                                     << Lines{"250 The directory was deleted successfully."} << S{}
                                                     << S{"d"};
        QTest::newRow("RMD of a file removes it") << S{"f"} << Lines{"RMD f"}
                                                  << Lines{"250 The directory was deleted successfully."} << S{}
                                                  << S{"f"};
        QTest::newRow("RMD of a missing name") << S{} << Lines{"RMD nowhere"} << Lines{"550 Invalid directory name."}
                                               << S{} << S{};
        QTest::newRow("RMD of a folder holding a file") << S{"d/f"} << Lines{"RMD d"}
                                                        << Lines{"450 The directory is not empty."} << S{"d/f"} << S{};
        // A check for emptiness that skips names with a leading dot would miss this entry.
        QTest::newRow("RMD of a folder holding a hidden folder")
            << S{"d/.h/"} << Lines{"RMD d"} << Lines{"450 The directory is not empty."} << S{"d/.h/"} << S{};

        // RNFR and RNTO
        QTest::newRow("rename a file") << S{"a"} << Lines{"RNFR a", "RNTO b"} << Lines{renamePending, renamed}
                                       << S{"b"} << S{"a"};
        // The content moves along with the folder: d/f is found again as e/d2/f.
        QTest::newRow("move a folder into another")
            << S{"d/f", "e/"} << Lines{"RNFR d", "RNTO e/d2"} << Lines{renamePending, renamed} << S{"e/d2/f"} << S{"d"};
        // The failed RNFR leaves nothing pending, so the RNTO that follows is out of order.
        QTest::newRow("RNFR without argument") << S{"a"} << Lines{"RNFR", "RNTO b"}
                                               << Lines{"501 You must specify a file or directory.", noRnfr} << S{"a"}
                                               << S{"b"};
        QTest::newRow("RNFR of a missing name") << S{} << Lines{"RNFR nowhere"}
                                                << Lines{"550 No such file or directory exists."} << S{} << S{};
        // A new RNFR drops the earlier name even when it fails itself; otherwise the RNTO would
        // rename "a" against the client's last wish.
        QTest::newRow("RNFR of a missing name forgets the pending one")
            << S{"a"} << Lines{"RNFR a", "RNFR nowhere", "RNTO b"}
            << Lines{renamePending, "550 No such file or directory exists.", noRnfr} << S{"a"} << S{"b"};
        QTest::newRow("RNTO without RNFR") << S{} << Lines{"RNTO b"} << Lines{noRnfr} << S{} << S{"b"};
        // An RNTO refused for its argument has not tried the rename, so the client may send a
        // better name without a new RNFR. The next two rows keep to the same rule.
        QTest::newRow("RNTO without argument keeps the pending name")
            << S{"a"} << Lines{"RNFR a", "RNTO", "RNTO b"}
            << Lines{renamePending, "553 You must provide a new name with RNTO.", renamed} << S{"b"} << S{"a"};
        QTest::newRow("RNTO above the root keeps the pending name")
            << S{"a"} << Lines{"RNFR a", "RNTO ../b", "RNTO b"}
            << Lines{renamePending, "501 You must specify a new name.", renamed} << S{"b"} << S{"a"};
        // c3 opens a two-byte sequence that "(" cannot complete, so the name arrives with U+FFFD
        // in it. The absent list makes sure that no file of that name was made.
        QTest::newRow("RNTO to a name that is not UTF-8 keeps the pending name")
            << S{"a"} << Lines{"RNFR a", "RNTO b\xc3(", "RNTO b"}
            << Lines{renamePending, "553 File name not allowed: it is not valid UTF-8.", renamed} << S{"b"}
            << S{"a", "b\xef\xbf\xbd("};
        // The pending name is fixed when RNFR arrives: "a" still means /a after CWD d. SIZE gives
        // 1 because the file holds its own path, the one byte "a". RNTO uses /b since a plain b
        // would now land in d.
        QTest::newRow("pending rename survives other commands")
            << S{"a", "d/"} << Lines{"RNFR a", "NOOP", "CWD d", "MKD x", "TYPE I", "SIZE /a", "RNTO /b"}
            << Lines{renamePending,   "200 Command successful.", cwdDone, "257 \"/d/x\" The directory was created.",
                     "200 Command successful.", "213 1", renamed}
            << S{"b", "d/x/"} << S{"a"};
        // Success uses up the pending name, so the second RNTO finds none.
        QTest::newRow("a completed rename needs a new RNFR")
            << S{"a"} << Lines{"RNFR a", "RNTO b", "RNTO c"} << Lines{renamePending, renamed, noRnfr} << S{"b"}
            << S{"a", "c"};
        // Unlike a refused argument, a rename that was tried and failed also uses up the pending
        // name.
        QTest::newRow("RNTO onto an existing file fails and ends the pair")
            << S{"a", "b"} << Lines{"RNFR a", "RNTO b", "RNTO c"}
            << Lines{renamePending, "451 System error: File exists", noRnfr} << S{"a", "b"} << S{"c"};
        // An existing folder as the target does not mean "move into it", so d/a must not appear.
        QTest::newRow("RNTO onto an existing folder")
            << S{"a", "d/"} << Lines{"RNFR a", "RNTO d"} << Lines{renamePending, "451 System error: File exists"}
            << S{"a", "d/"} << S{"d/a"};
        // The system refuses to move a folder below itself with EINVAL, whose message is quoted.
        QTest::newRow("RNTO of a folder into itself")
            << S{"d/"} << Lines{"RNFR d", "RNTO d/sub"} << Lines{renamePending, "451 System error: Invalid argument"}
            << S{"d/"} << S{"d/sub"};

        // A working folder whose name begins or ends with spaces is that folder.
        QTest::newRow("DELE in a folder with a trailing space")
            << S{"a/x", "a /x"} << Lines{"CWD a /", "DELE x"} << Lines{cwdDone, "250 Delete successful."} << S{"a/x"}
            << S{"a /x"};
        // Both "b" and " b" hold an x. Trimming the working folder would rename the wrong one, and
        // b/x would be missing at the end.
        QTest::newRow("RNFR in a folder with a leading space")
            << S{"b/x", " b/x"} << Lines{"CWD / b", "RNFR x", "RNTO y"} << Lines{cwdDone, renamePending, renamed}
            << S{"b/x", " b/y"} << S{" b/x"};

        // SITE without CHMOD
        QTest::newRow("SITE HELP") << S{} << Lines{"SITE HELP"}
                                   << Lines{"504 Command not implemented for that parameter."} << S{} << S{};
        QTest::newRow("SITE without argument") << S{} << Lines{"SITE"}
                                               << Lines{"504 Command not implemented for that parameter."} << S{}
                                               << S{};
    }

    void commandsChangeTheTree()
    {
        QFETCH(QStringList, fixture);
        QFETCH(Lines, commands);
        QFETCH(Lines, replies);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        EngineHarness engine;
        // The content is the entry's own path, which gives each file a known size.
        for (const QString& entry : fixture)
            engine.Make(entry, entry.toUtf8());
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), Line(replies[i]));
        // Catches a reply beyond the one expected for each command.
        QVERIFY(client.NothingArrives(50));
        const QDir root(engine.RootPath());
        for (const QString& entry : present) {
            const QFileInfo info(root.filePath(entry));
            // Existence is not enough: the kind must match the trailing slash of the entry.
            QVERIFY2(info.exists() && info.isDir() == entry.endsWith(u'/'), qPrintable(entry));
        }
        for (const QString& entry : absent)
            QVERIFY2(!QFileInfo::exists(root.filePath(entry)), qPrintable(entry));
    }

    // Links placed by the operator may point outside the root: removing,
    // renaming or changing the mode of one acts on the link or is refused,
    // and what it points to stays as it was.
    void linksAreActedOnThemselves_data()
    {
        // linksLeft must be in name order, because it is compared with a sorted folder listing.
        QTest::addColumn<Lines>("commands");
        QTest::addColumn<Lines>("replies");
        QTest::addColumn<QStringList>("linksLeft");
        using S = QStringList;
        const QByteArray linkNotFolder = "550 That is a link, not a directory: DELE removes it.";
        QTest::newRow("DELE of a link to a file") << Lines{"DELE file-link"} << Lines{"250 Delete successful."}
                                                  << S{"folder-link"};
        // With a trailing slash the system would resolve the path to the folder behind the link;
        // here the link itself must still be the thing removed.
        QTest::newRow("DELE of a link to a folder") << Lines{"DELE folder-link/"} << Lines{"250 Delete successful."}
                                                    << S{"file-link"};
        // "/." after the name is another way to step through the link, and it is reduced to the
        // link too.
        QTest::newRow("DELE through a trailing dot") << Lines{"DELE file-link/."} << Lines{"250 Delete successful."}
                                                     << S{"folder-link"};
        QTest::newRow("RMD of a link to a folder") << Lines{"RMD folder-link"} << Lines{linkNotFolder}
                                                   << S{"file-link", "folder-link"};
        QTest::newRow("RMD of a link to a file") << Lines{"RMD file-link"} << Lines{linkNotFolder}
                                                 << S{"file-link", "folder-link"};
        QTest::newRow("RNFR and RNTO of a link")
            << Lines{"RNFR file-link", "RNTO renamed-link"}
            << Lines{"350 The rename operation is pending. Proceed by sending the new name.", "250 Rename successful."}
            << S{"folder-link", "renamed-link"};
        // chmod follows links, so carrying this out would change the file outside the root. It is
        // therefore refused.
        QTest::newRow("SITE CHMOD of a link") << Lines{"SITE CHMOD 777 file-link"}
                                              << Lines{"550 The permissions of a link cannot be changed."}
                                              << S{"file-link", "folder-link"};
    }

    void linksAreActedOnThemselves()
    {
        QFETCH(Lines, commands);
        QFETCH(Lines, replies);
        QFETCH(QStringList, linksLeft);
        // Lies outside the engine's root and is deleted with everything in it when the test ends.
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("target.txt"));
        const QString folder = outside.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/")));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Differs from the 777 of the CHMOD row, so a change that got through the link would be
        // seen below.
        SetMode(target, 0600);
        EngineHarness engine;
        // The first argument is what the link points to, the second is the link that is made.
        QVERIFY(QFile::link(target, QDir(engine.RootPath()).filePath(QStringLiteral("file-link"))));
        QVERIFY(QFile::link(folder, QDir(engine.RootPath()).filePath(QStringLiteral("folder-link"))));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), Line(replies[i]));
        // The targets are checked by their own paths, not through the links, which may be gone by
        // now.
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(ModeOf(target), 0600);
        // QDir::System is needed to list links whose target is missing. Without it a broken link
        // would drop out of the list unseen.
        QStringList links = QDir(engine.RootPath()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(links, linksLeft);
        // What is left must still be links, not copies of what they pointed to.
        for (const QString& link : links)
            QVERIFY(QFileInfo(QDir(engine.RootPath()).filePath(link)).isSymLink());
    }

    // An empty root, even one that a visitor could write to, stays where it
    // is and as it is; each refusal says what stays.
    void rootIsNeverRemovedOrRenamed()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Read before any command, so that the comparison at the end shows whether one of them
        // changed it.
        const QFile::Permissions mode = QFileInfo(engine.RootPath()).permissions();
        const QByteArray stays = Line("550 The root folder cannot be removed or renamed.");
        const QByteArray modeStays = Line("550 The mode of the root folder cannot be changed.");
        // "/" and "." both mean the root here because the session has not left it, and SITE CHMOD
        // without a path ends there too. The replies already carry their line ends.
        const std::pair<QByteArray, QByteArray> kRefused[] = {
            {"RMD /", stays},  {"RMD .", stays}, {"RNFR /", stays}, {"RNFR .", stays}, {"SITE CHMOD 000 /", modeStays},
            {"SITE CHMOD 777 .", modeStays}, {"SITE CHMOD 000", modeStays}};
        for (const auto& [command, reply] : kRefused)
            QCOMPARE(client.Command(command), reply);
        // The refused RNFR commands must not have left the root as a pending name.
        QCOMPARE(client.Command("RNTO moved"), Line("503 You must use RNFR before RNTO."));
        QVERIFY(QFileInfo(engine.RootPath()).isDir());
        QCOMPARE(QFileInfo(engine.RootPath()).permissions(), mode);
    }

    // A failed rename touches neither side: the target keeps its own content.
    void renameNeverReplaces()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("a"), "source");
        engine.Make(QStringLiteral("b"), "target");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The reply is ignored here; if this step failed, the next one would answer 503 and not
        // 451.
        client.Command("RNFR a");
        // The plain POSIX rename call would replace "b" without a word, so the refusal has to come
        // from an explicit rule.
        QCOMPARE(client.Command("RNTO b"), Line("451 System error: File exists"));
        const QDir root(engine.RootPath());
        // Each file must still hold its own text: "source" in b would mean that it was replaced.
        for (const auto& [name, content] : {std::pair{"a", "source"}, std::pair{"b", "target"}}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(content));
        }
    }

    // The folder was there when the session went into it, and is gone now.
    void workingFolderRemovedFromOutside()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("d/"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD d"), Line("250 The requested file action was successful."));
        QVERIFY(QDir(engine.RootPath()).rmdir(QStringLiteral("d")));
        // RMD without an argument means the working folder, so it gets the same reply as "RMD .".
        QCOMPARE(client.Command("RMD"), Line("550 That directory does not exist."));
        QCOMPARE(client.Command("RMD ."), Line("550 That directory does not exist."));
        // A name below the vanished folder gets the reply for any unknown name, not the one for
        // the folder itself.
        QCOMPARE(client.Command("RMD gone"), Line("550 Invalid directory name."));
    }

    // Fixture: f, my and "my file" with mode 0600, the folder d with 0700.
    void siteChmod_data()
    {
        // target is the entry whose mode is read afterwards. In refused rows it shows that "f"
        // keeps its 0600, and in one row it is a bystander.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("mode");
        const QByteArray done = "200 Command successful.";
        const QByteArray failed = "451 Error setting permissions.";
        const QByteArray notFound = "451 Not found.";
        // The digits are read as octal: 755 is 0755, not the decimal number.
        QTest::newRow("octal digits") << QByteArray("SITE CHMOD 755 f") << done << "f" << 0755;
        QTest::newRow("any letter case") << QByteArray("site chmod 640 f") << done << "f" << 0640;
        QTest::newRow("leading zero") << QByteArray("SITE CHMOD 0604 f") << done << "f" << 0604;
        QTest::newRow("a folder") << QByteArray("SITE CHMOD 750 d") << done << "d" << 0750;
        // The request succeeds, yet the extra bits are dropped without notice: 04755 becomes 0755.
        QTest::newRow("set-user-id is never set") << QByteArray("SITE CHMOD 4755 f") << done << "f" << 0755;
        // 3 is set-group-id plus sticky; of 03777 just 0777 remains.
        QTest::newRow("set-group-id and sticky are never set") << QByteArray("SITE CHMOD 3777 d") << done << "d"
                                                               << 0777;
        QTest::newRow("a path with a space") << QByteArray("SITE CHMOD 700 my file") << done << "my file" << 0700;
        // Same command as the row above, looking at the file a path cut at the first space would
        // hit.
        QTest::newRow("its first word is untouched") << QByteArray("SITE CHMOD 700 my file") << done << "my" << 0600;
        // 8 and 9 are no octal digits, and the 7 before them must not be used alone.
        QTest::newRow("digits that are not octal") << QByteArray("SITE CHMOD 789 f") << failed << "f" << 0600;
        QTest::newRow("letters") << QByteArray("SITE CHMOD rwx f") << failed << "f" << 0600;
        // A sign is refused although many number parsers accept one.
        QTest::newRow("signed") << QByteArray("SITE CHMOD +755 f") << failed << "f" << 0600;
        // Sixteen octal digits need 48 bits. Cutting the value down to its low nine bits would
        // give 0777, so it has to be refused instead.
        QTest::newRow("too many digits") << QByteArray("SITE CHMOD 7777777777777777 f") << failed << "f" << 0600;
        // The field after CHMOD is empty and the rest, "755 f", becomes the path. No such file
        // exists, so the answer is about the path and not about the mode.
        QTest::newRow("a doubled space shifts the fields") << QByteArray("SITE CHMOD  755 f") << notFound << "f"
                                                           << 0600;
        QTest::newRow("a missing path") << QByteArray("SITE CHMOD 755 nowhere") << notFound << "f" << 0600;
        QTest::newRow("above the root") << QByteArray("SITE CHMOD 755 ../f") << notFound << "f" << 0600;
    }

    void siteChmod()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(QString, target);
        QFETCH(int, mode);
        EngineHarness engine;
        const QDir root(engine.RootPath());
        // All three files start alike, so a change to the wrong one stands out.
        for (const char* file : {"f", "my", "my file"}) {
            engine.Make(QString::fromLatin1(file));
            SetMode(root.filePath(QString::fromLatin1(file)), 0600);
        }
        engine.Make(QStringLiteral("d/"));
        // Set explicitly because the mode of a new folder depends on the umask.
        SetMode(root.filePath(QStringLiteral("d")), 0700);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), Line(reply));
        QCOMPARE(ModeOf(root.filePath(target)), mode);
    }

    // The owner's SITE handler sees the command first; when it declines, the
    // code and text it leaves are the reply.
    void siteEvent_data()
    {
        // claims decides what the handler returns: true means it has answered, false leaves the
        // reply to the server.
        QTest::addColumn<bool>("claims");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("claimed: the handler answers") << true << QByteArray("SITE WHO") << QByteArray("214 by handler");
        // A claimed command is finished, so the server must not carry out the CHMOD as well.
        QTest::newRow("claimed CHMOD changes nothing") << true << QByteArray("SITE CHMOD 777 f")
                                                       << QByteArray("214 by handler");
        QTest::newRow("declined: its code and text") << false << QByteArray("SITE WHO")
                                                     << QByteArray("502 left by handler");
        // A declined CHMOD is still carried out. Success replaces the handler's 502 with 200 but
        // keeps its text.
        QTest::newRow("declined CHMOD: its text with 200") << false << QByteArray("SITE CHMOD 777 f")
                                                           << QByteArray("200 left by handler");
    }

    void siteEvent()
    {
        QFETCH(bool, claims);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        engine.Make(QStringLiteral("f"));
        SetMode(QDir(engine.RootPath()).filePath(QStringLiteral("f")), 0600);
        QStringList seen;
        // Saved before the replacement, which calls it at the end; without the copy the new
        // handler would call itself.
        const auto logon = engine.Logon;
        engine.Logon = [&](FTP::Server& session, const QString& user, const QString& password,
                           FTP::Server::LogonVerdict verdict) {
            FTP::Server* self = &session;
            // code and text are references: they come in with the server's defaults and carry the
            // handler's values back. The handler outlives this call, so it holds the session
            // pointer and claims by value.
            session.SITE = [&seen, self, claims](const QString& argument, qint64& code, QString& text) {
                // Recorded before anything is changed, so the entry shows what the server passed
                // in.
                seen.append(argument + u'|' + QString::number(code) + u'|' + text);
                if (claims) {
                    // The handler sends its own reply before claiming the command; the server adds
                    // none.
                    self->DoResponse(214, QStringLiteral("by handler"));
                    return true;
                }
                code = 502;
                text = QStringLiteral("left by handler");
                return false;
            };
            logon(session, user, password, std::move(verdict));
        };
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), Line(reply));
        QVERIFY(client.NothingArrives(50));
        // mid(5) cuts off "SITE ", so for SITE WHO the single entry is "WHO|504|": the argument,
        // the default code and an empty text.
        QCOMPARE(seen, QStringList{QString::fromUtf8(command.mid(5)) + QStringLiteral("|504|")});
        // Of the four rows, just the declined CHMOD may change the file.
        const int expectedMode = command.contains("CHMOD") && !claims ? 0777 : 0600;
        QCOMPARE(ModeOf(QDir(engine.RootPath()).filePath(QStringLiteral("f"))), expectedMode);
    }

    // Without write access the refusal comes before any other check: before
    // the argument, the name, the pending rename or the mode is looked at.
    void withoutWriteAccess_data()
    {
        // Most of these commands would fail in some other way with write access, for example MKD d
        // with "already exists". Getting the same refusal throughout shows that the access check
        // comes first.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray denied = "550 Permission denied.";
        const QByteArray chmodDenied = "550 Permission denied.";
        // The command is a C string because newRow takes one, so it serves as the row's name too.
        const QList<QPair<const char*, QByteArray>> rows = {
            {"DELE f", denied},
            {"dele f", denied},
            {"DELE", denied},
            {"DELE nowhere", denied},
            {"DELE d", denied},
            {"MKD new", denied},
            {"MKD d", denied},
            {"MKD ../up", denied},
            {"RMD e", denied},
            {"RMD d", denied},
            {"RMD nowhere", denied},
            {"RNFR f", denied},
            {"RNFR", denied},
            {"RNFR nowhere", denied},
            {"RNTO g", denied},
            {"RNTO", denied},
            {"SITE CHMOD 777 f", chmodDenied},
            {"SITE CHMOD 777 nowhere", chmodDenied},
            {"SITE CHMOD xyz f", chmodDenied},
            {"SITE HELP", "504 Command not implemented for that parameter."},
        };
        for (const auto& [command, reply] : rows)
            QTest::newRow(command) << QByteArray(command) << reply;
    }

    void withoutWriteAccess()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        // Read access alone, for the account that LogIn uses.
        engine.SetAlicePermissions(FTP::Permissions(FTP::Permissions::Read));
        engine.Make(QStringLiteral("f"));
        engine.Make(QStringLiteral("d/x"));
        // "e" is empty, so nothing but the missing write access stops RMD e.
        engine.Make(QStringLiteral("e/"));
        const QDir root(engine.RootPath());
        SetMode(root.filePath(QStringLiteral("f")), 0600);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), Line(reply));
        QVERIFY(client.NothingArrives(50));
        for (const char* entry : {"f", "d/x", "e"})
            QVERIFY(QFileInfo::exists(root.filePath(QString::fromLatin1(entry))));
        // The one new name in the table that could be created inside the root.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("new"))));
        QCOMPARE(ModeOf(root.filePath(QStringLiteral("f"))), 0600);
    }

    // The file layer's own message follows each handler's prefix. The process's
    // /proc folder is the root here: it refuses these changes to every user,
    // root included.
    void fileLayerFailuresQuoteTheirMessage_data()
    {
        // The expected text is made by running the same operation on the file layer directly, so
        // the rows do not depend on the system's wording. The prefix before it is what each
        // handler adds.
        QTest::addColumn<Lines>("commands");
        QTest::addColumn<QByteArray>("reply");
        // /proc/self is resolved by whichever process asks, and this row setup asks from the test
        // process.
        const FileItem status = FileItem::ForPath(QStringLiteral("/proc/self/status"));
        const FileItem fresh = FileItem::ForPath(QStringLiteral("/proc/self/fresh"));
        QTest::newRow("DELE") << Lines{"DELE status"}
                              << "451 System error: " + FailureMessage([&] { status.Remove(); });
        // Uses the same Remove as the DELE row; only the prefix and the code differ.
        QTest::newRow("RMD") << Lines{"RMD status"}
                             << "450 Error deleting directory: " + FailureMessage([&] { status.Remove(); });
        QTest::newRow("MKD") << Lines{"MKD fresh"}
                             << "550 Error creating directory: " + FailureMessage([&] { fresh.CreateAsFolder(); });
        // RNFR succeeds because the file exists; the failure comes with the move itself.
        QTest::newRow("RNTO") << Lines{"RNFR status", "RNTO fresh"}
                              << "451 System error: " + FailureMessage([&] { status.MoveTo(fresh); });
        // This handler gives a fixed text with no message from the file layer.
        QTest::newRow("SITE CHMOD") << Lines{"SITE CHMOD 644 status"} << QByteArray("451 Error setting permissions.");
    }

    void fileLayerFailuresQuoteTheirMessage()
    {
        QFETCH(Lines, commands);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        // Set before the login, so the session starts with /proc/self as its root.
        engine.SetAliceRoot(QStringLiteral("/proc/self"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QByteArray last;
        // Keeps the last reply alone, which is the one the table describes; the RNFR before an
        // RNTO is not compared.
        for (const QByteArray& command : commands)
            last = client.Command(command);
        QCOMPARE(last, Line(reply));
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/self/status")));
    }
};

// Supplies main() for this test program. The moc include that follows is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(FilesTest)
#include "tst_files.moc"
