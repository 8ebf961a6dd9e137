// File facts, features and status through real sockets: SIZE, MDTM, MFMT,
// FEAT, OPTS, UTF-8 replies and STAT, byte for byte.

#include "common/EngineHarness.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Lines = QList<QByteArray>;

// Adds the CR LF that ends an FTP reply line, so the tables below can hold bare text while the
// comparison still covers the line end.
QByteArray Line(const QByteArray& text) { return text + "\r\n"; }

// The result is a temporary: its constData() pointer holds until the end of the full expression,
// which is long enough for a system call made in the same statement.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Sets access and modification time to a whole second, with zero nanoseconds; negative values mean
// times before 1970. A failed check marks the test as failed but returns from this helper alone,
// so the caller runs on.
void SetModified(const QString& path, qint64 secondsSince1970)
{
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {{time_t(secondsSince1970), 0}, {time_t(secondsSince1970), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, Native(path).constData(), times, 0), 0);
}

// chmod sets the bits exactly, whereas the mode of a newly made file also depends on the process's
// umask.
void SetMode(const QString& path, int mode) { QCOMPARE(::chmod(Native(path).constData(), mode_t(mode)), 0); }

// Works in UTC, so expected values do not depend on the time zone of the machine that runs the
// tests.
qint64 Utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

// A socket file: it exists and is no folder, but nothing can open it for reading.
void MakeSocketFile(const QString& path)
{
    // Binding a UNIX socket to a path creates the file; no listen or accept is needed for that.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(descriptor >= 0);
    // Zeroed first, so the bytes after the copied path serve as its terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = Native(path);
    // Strictly less: at least one zero byte must remain after the path in the fixed array.
    QVERIFY(size_t(native.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // The result is kept and checked after the close, so the descriptor is released when bind
    // fails too. Closing leaves the socket file on disk, where the tests need it.
    const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(descriptor);
    QCOMPARE(bound, 0);
}

} // namespace

// Each test builds its own EngineHarness, puts files below its root, then logs a RawClient in and
// compares the bytes that come back. Qt Test runs a slot once for each row that the slot with the
// same name plus _data has filled in, so fixtures are made anew for each row. Modes and times are
// set after the entries exist, because creating and writing them would change both.
class FactsTest : public QObject {
    Q_OBJECT

private slots:
    // Rows hold the command and its single reply line without the line end. The files they name
    // are made in sizeAndModificationTime, so sizes and times must agree between the two.
    void sizeAndModificationTime_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        // A missing argument, a missing name and a path above the root share this reply, so a
        // client learns nothing about what lies outside.
        const QByteArray unknown = "550 Name not recognized.";
        const QByteArray folder = "550 That's a directory.";
        QTest::newRow("SIZE of an empty file") << QByteArray("SIZE empty") << QByteArray("213 0");
        QTest::newRow("SIZE of a file") << QByteArray("SIZE data.bin") << QByteArray("213 1234");
        // Covers a lower-case command and an absolute path at once; the 5 is the length of
        // "12345".
        QTest::newRow("SIZE by a path") << QByteArray("size /d/inner") << QByteArray("213 5");
        QTest::newRow("SIZE of a folder") << QByteArray("SIZE d") << folder;
        QTest::newRow("SIZE of the root") << QByteArray("SIZE /") << folder;
        QTest::newRow("SIZE without argument") << QByteArray("SIZE") << unknown;
        QTest::newRow("SIZE of a missing name") << QByteArray("SIZE nowhere") << unknown;
        // data.bin does exist in the root. Were ".." at the root simply dropped, the answer would
        // be 213 1234.
        QTest::newRow("SIZE above the root") << QByteArray("SIZE ../data.bin") << unknown;
        // The text is the system's message for ENXIO, which Linux gives when a socket file is
        // opened. The file is found, so this differs from the reply for an unknown name.
        QTest::newRow("SIZE of what cannot be opened")
            << QByteArray("SIZE socket") << QByteArray("550 Error accessing file: No such device or address");
        // Fields keep their leading zeros: 7 January 2005, 03:04:05 gives 20050107030405.
        QTest::newRow("MDTM") << QByteArray("MDTM old") << QByteArray("213 20050107030405");
        // Zero seconds is a real time here and must not be taken for a missing one.
        QTest::newRow("MDTM at 1970") << QByteArray("mdtm epoch") << QByteArray("213 19700101000000");
        // The fixture's time is -1, one second before the epoch, so the clock reads 23:59:59 on
        // the last day of 1969.
        QTest::newRow("MDTM before 1970") << QByteArray("MDTM before") << QByteArray("213 19691231235959");
        QTest::newRow("MDTM on a leap day") << QByteArray("MDTM d/inner") << QByteArray("213 20240229235958");
        QTest::newRow("MDTM of a folder") << QByteArray("MDTM d") << folder;
        QTest::newRow("MDTM without argument") << QByteArray("MDTM") << unknown;
        QTest::newRow("MDTM of a missing name") << QByteArray("MDTM nowhere") << unknown;
        // MDTM has no setting form here: the whole argument counts as a name, "20240101000000
        // old", and no such file exists.
        QTest::newRow("MDTM that tries to set a time") << QByteArray("MDTM 20240101000000 old") << unknown;
    }

    void sizeAndModificationTime()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        const QDir root(engine.RootPath());
        engine.Make(QStringLiteral("empty"));
        engine.Make(QStringLiteral("data.bin"), QByteArray(1234, 'x'));
        engine.Make(QStringLiteral("d/inner"), "12345");
        engine.Make(QStringLiteral("old"), "old");
        engine.Make(QStringLiteral("epoch"));
        engine.Make(QStringLiteral("before"));
        // Times are set once all contents are written, since a write sets the modification time to
        // the present.
        SetModified(root.filePath(QStringLiteral("before")), -1);
        SetModified(root.filePath(QStringLiteral("old")), Utc(2005, 1, 7, 3, 4, 5));
        SetModified(root.filePath(QStringLiteral("epoch")), 0);
        SetModified(root.filePath(QStringLiteral("d/inner")), Utc(2024, 2, 29, 23, 59, 58));
        MakeSocketFile(root.filePath(QStringLiteral("socket")));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), Line(reply));
        // Waits 50 ms for stray bytes, which catches a second reply to the same command.
        QVERIFY(client.NothingArrives(50));
    }

    // MFMT sets the time that MDTM then reports; a refused one changes nothing.
    void setModificationTime_data()
    {
        // A row names the command, its reply, and the entry whose time is read back from disk
        // afterwards. Refused rows look at "old", which must still carry its fixture time.
        QTest::addColumn<bool>("allowWrite");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("modified"); // afterwards, seconds since 1970
        // Must equal the time that setModificationTime gives to "old" and "d".
        const qint64 before = Utc(2005, 1, 7, 3, 4, 5);
        const QByteArray syntax = "501 Syntax error in parameters or arguments.";
        const QByteArray unknown = "550 Name not recognized.";
        QTest::newRow("a file") << true << QByteArray("MFMT 20240229235958 old") << QByteArray("213 Modify=20240229235958; old")
                                << "old" << Utc(2024, 2, 29, 23, 59, 58);
        // The path is the whole rest of the line after the time, so spaces inside it belong to the
        // name. The reply repeats the path as the client wrote it, leading slash included.
        QTest::newRow("a name with spaces, by a path")
            << true << QByteArray("MFMT 19991231000000 /d/a b.txt") << QByteArray("213 Modify=19991231000000; /d/a b.txt")
            << "d/a b.txt" << Utc(1999, 12, 31, 0, 0, 0);
        // A fraction of a second is accepted and dropped: 12:00:00.5 is stored and reported as
        // 12:00:00.
        QTest::newRow("with a fraction") << true << QByteArray("MFMT 20240101120000.5 old")
                                         << QByteArray("213 Modify=20240101120000; old") << "old" << Utc(2024, 1, 1, 12, 0, 0);
        // MFMT takes folders although MDTM refuses them, which is why the result is read from disk
        // and not asked for with MDTM.
        QTest::newRow("a folder") << true << QByteArray("MFMT 20200101000000 d") << QByteArray("213 Modify=20200101000000; d")
                                  << "d" << Utc(2020, 1, 1, 0, 0, 0);
        // Fourteen digits are not enough, they must form a real date: 2023 has no 29 February.
        QTest::newRow("no such day") << true << QByteArray("MFMT 20230229000000 old") << syntax << "old" << before;
        QTest::newRow("too few digits") << true << QByteArray("MFMT 2024010112 old") << syntax << "old" << before;
        // Without a path the answer is the syntax error 501, not the 550 for an unknown name.
        QTest::newRow("no path") << true << QByteArray("MFMT 20240101000000") << syntax << "old" << before;
        QTest::newRow("path first") << true << QByteArray("MFMT old 20240101000000") << syntax << "old" << before;
        QTest::newRow("a missing name") << true << QByteArray("MFMT 20240101000000 nowhere") << unknown << "old" << before;
        // "old" exists in the root, so a ".." that was merely dropped would show up as a changed
        // time.
        QTest::newRow("above the root") << true << QByteArray("MFMT 20240101000000 ../old") << unknown << "old" << before;
        QTest::newRow("without write access") << false << QByteArray("MFMT 20240101000000 old")
                                              << QByteArray("550 Permission denied.") << "old" << before;
    }

    void setModificationTime()
    {
        QFETCH(bool, allowWrite);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(QString, name);
        QFETCH(qint64, modified);
        EngineHarness engine;
        // The row without write access gets an account that may read and nothing more.
        engine.SetAlicePermissions(allowWrite ? FTP::Permissions::Everything() : FTP::Permissions(FTP::Permissions::Read));
        const QDir root(engine.RootPath());
        engine.Make(QStringLiteral("old"), "old");
        engine.Make(QStringLiteral("d/a b.txt"), "x");
        // Runs after "d/a b.txt" is made, because adding an entry to a folder updates the folder's
        // own modification time.
        for (const QString& item : {QStringLiteral("old"), QStringLiteral("d")})
            SetModified(root.filePath(item), Utc(2005, 1, 7, 3, 4, 5));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command), Line(reply));
        // Taken from the file system itself, so a reply that claims a change which did not happen
        // is caught.
        QCOMPARE(QFileInfo(root.filePath(name)).lastModified().toSecsSinceEpoch(), modified);
    }

    // The reply gives the time the file system kept, which may differ from
    // the one asked for: ext4 keeps no year past 2446, other file systems
    // other ranges.
    void setModificationTimeAnswersTheStoredTime()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("old"), "old");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The last second that four year digits can express, beyond what some file systems store.
        const QByteArray reply = client.Command("MFMT 99991231235959 old");
        // Built after the command has been answered, so it reads the time now on disk. The
        // conversion to UTC is needed because lastModified gives local time.
        const QDateTime stored = QFileInfo(QDir(engine.RootPath()).filePath(QStringLiteral("old"))).lastModified().toUTC();
        QCOMPARE(reply, "213 Modify=" + stored.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "; old\r\n");
    }

    // The count is the file's length whatever the transfer type: line ends are
    // never converted.
    void sizeIgnoresTheTransferType()
    {
        EngineHarness engine;
        // 100 lines of 5 bytes plus the 6 bytes of "last" with CR LF make 506. Turning each bare
        // LF into CR LF would give 606.
        engine.Make(QStringLiteral("text"), QByteArray("line\n").repeated(100) + "last\r\n");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("SIZE text"), Line("213 506"));
        QCOMPARE(client.Command("TYPE A"), Line("200 Command successful."));
        // Asked again in each type: ASCII type must not change the count, nor must the return to
        // binary.
        QCOMPARE(client.Command("SIZE text"), Line("213 506"));
        QCOMPARE(client.Command("TYPE I"), Line("200 Command successful."));
        QCOMPARE(client.Command("SIZE text"), Line("213 506"));
    }

    // Opening a FIFO for reading waits for a writer unless told not to, and
    // that wait would hold every session. Should the server wait, a watchdog
    // opens the FIFO after a while to free this process, and the test fails.
    void sizeOfAFifoDoesNotWaitForAWriter()
    {
        EngineHarness engine;
        const QString fifo = QDir(engine.RootPath()).filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(Native(fifo).constData(), 0644), 0);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Both flags cross threads: the test sets answered and the watchdog reads it, while
        // rescued goes the other way.
        std::atomic<bool> answered = false;
        std::atomic<bool> rescued = false;
        // The thread uses locals by reference, so it must be joined before they go. No QVERIFY or
        // QCOMPARE may stand between here and the join: a failing one returns early, and
        // destroying a thread that is still joinable ends the process.
        std::thread watchdog([&] {
            // The steady clock does not jump when the system time is adjusted, so the limit really
            // is five seconds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!answered && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!answered) {
                rescued = true;
                // On Linux a FIFO opened for reading and writing needs no partner and counts as a
                // writer, which lets a waiting reader go on.
                const int descriptor = ::open(Native(fifo).constData(), O_RDWR | O_NONBLOCK);
                // Holds the writing end open for a moment so that the waiting open can complete
                // before it closes.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::close(descriptor);
            }
        });
        // Stored and compared after the join, for the reason given at the thread.
        const QByteArray reply = client.Command("SIZE pipe");
        answered = true;
        watchdog.join();
        // Checked first: a reply that came because of the watchdog would otherwise look right.
        QVERIFY(!rescued);
        QCOMPARE(reply, Line("213 0"));
    }

    // Only the closing line is logged.
    void featuresListsFourteenLines()
    {
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.SendLine("FEAT");
        // Order and leading spaces are part of the comparison. The space marks a line inside the
        // reply, while "211 " with a space after the code ends it. A feature added to the server
        // needs its line here as well.
        const Lines expected = {"211-Features:\r\n", " PASV\r\n", " EPSV\r\n", " EPRT\r\n", " UTF8\r\n",  " MDTM\r\n", " MFMT\r\n", " SIZE\r\n", " REST STREAM\r\n",
                                " TVFS\r\n",         " MLST Type*;Size*;Modify*;Create*;\r\n", " XPWD\r\n", " XCWD\r\n", "211 End\r\n"};
        QCOMPARE(client.ReadReply(), expected);
        QVERIFY(client.NothingArrives(50));
        // Exactly two entries from FEAT on: neither the opening line nor the feature lines may
        // appear.
        QCOMPARE(engine.LogSince(QStringLiteral("FEAT")), (QStringList{QStringLiteral("FEAT"), QStringLiteral("211 End")}));
    }

    // commands and replies run in step and must have equal length, since options() uses one index
    // for both. utfMode is the state expected after the last command.
    void options_data()
    {
        QTest::addColumn<Lines>("commands");
        QTest::addColumn<Lines>("replies");
        QTest::addColumn<bool>("utfMode");
        const QByteArray done = "200 Command successful.";
        const QByteArray refused = "504 Command not implemented for that parameter.";
        // Sessions start in UTF-8 mode: clients that never send OPTS UTF8 ON
        // still see names outside ASCII.
        QTest::newRow("nothing sent") << Lines{} << Lines{} << true;
        QTest::newRow("UTF8 ON") << Lines{"OPTS UTF8 ON"} << Lines{done} << true;
        QTest::newRow("UTF8 OFF") << Lines{"OPTS UTF8 OFF"} << Lines{done} << false;
        QTest::newRow("UTF8 ON after OFF") << Lines{"OPTS UTF8 OFF", "OPTS UTF8 ON"} << Lines{done, done} << true;
        QTest::newRow("any letter case") << Lines{"opts utf8 off"} << Lines{done} << false;
        QTest::newRow("UTF8 YES") << Lines{"OPTS UTF8 YES"} << Lines{refused} << true;
        QTest::newRow("UTF8 without a value") << Lines{"OPTS UTF8"} << Lines{refused} << true;
        // Switches to OFF first, so that keeping the mode can be told from falling back to the
        // starting value, which is ON.
        QTest::newRow("a refusal keeps the mode") << Lines{"OPTS UTF8 OFF", "OPTS UTF8 YES", "OPTS UTF8"}
                                                  << Lines{done, refused, refused} << false;
        QTest::newRow("no option") << Lines{"OPTS"} << Lines{refused} << true;
        QTest::newRow("MLST facts") << Lines{"OPTS MLST type;size;"} << Lines{refused} << true;
        // No OPTS handler is installed in this test, so the server answers for unknown options by
        // itself.
        QTest::newRow("another option without a handler") << Lines{"OPTS MODE ON"} << Lines{refused} << true;
    }

    void options()
    {
        QFETCH(Lines, commands);
        QFETCH(Lines, replies);
        QFETCH(bool, utfMode);
        EngineHarness engine;
        // Filled in during logon, the point at which the harness hands the server-side session to
        // a handler.
        FTP::Server* session = nullptr;
        // Copied before it is replaced; calling engine.Logon from inside the new handler would
        // call that handler again without end.
        const auto logon = engine.Logon;
        engine.Logon = [&](FTP::Server& s, const QString& user, const QString& password, FTP::Server::LogonVerdict v) {
            session = &s;
            logon(s, user, password, std::move(v));
        };
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(client.Command(commands[i]), Line(replies[i]));
        // Still null if the logon handler has not run, so this must precede the access below.
        QVERIFY(session);
        // The mode is read from the session itself, because the replies alone do not show it.
        QCOMPARE(session->UTFMode, utfMode);
    }

    // Options other than UTF8 go to the owner's handler with their state; one
    // that it takes is answered by the handler alone.
    void optionsEvent()
    {
        EngineHarness engine;
        QStringList seen;
        const auto logon = engine.Logon;
        engine.Logon = [&](FTP::Server& s, const QString& user, const QString& password, FTP::Server::LogonVerdict v) {
            // The OPTS handler outlives this call, so it takes a pointer to the session by value.
            // The list it refers to is a local of the test.
            FTP::Server* self = &s;
            // Installed during logon, so it is in place before the client can send its first OPTS.
            // The result tells the server whether the option was taken.
            s.OPTS = [&seen, self](const QString& option, bool on) {
                seen.append(option + (on ? QStringLiteral(" on") : QStringLiteral(" off")));
                // Declining leaves the reply to the server, which sends its 504.
                if (option != QStringLiteral("FOO"))
                    return false;
                // The handler sends the reply itself, and returning true keeps the server from
                // adding another.
                self->DoResponse(200, QStringLiteral("FOO taken"));
                return true;
            };
            // The harness's own handler still receives the logon and the verdict.
            logon(s, user, password, std::move(v));
        };
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("OPTS FOO on"), Line("200 FOO taken"));
        QCOMPARE(client.Command("OPTS BAR OFF"), Line("504 Command not implemented for that parameter."));
        // A value that is neither on nor off is refused before the handler is asked, so "seen"
        // gains nothing.
        QCOMPARE(client.Command("OPTS FOO MAYBE"), Line("504 Command not implemented for that parameter."));
        QCOMPARE(client.Command("OPTS UTF8 ON"), Line("200 Command successful."));
        QVERIFY(client.NothingArrives(50));
        // UTF8 is missing here because the server deals with that option itself. Names arrive as
        // sent and the value as a bool, whatever its letter case.
        QCOMPARE(seen, (QStringList{QStringLiteral("FOO on"), QStringLiteral("BAR off")}));
    }

    // Names outside ASCII travel as UTF-8 both ways from the start.
    void repliesInUtf8()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("café/"));
        engine.Make(QStringLiteral("café/é.txt"), "abc");
        // STAT prints size, time and mode, so the time and the mode are fixed after the file is
        // written.
        SetModified(QDir(engine.RootPath()).filePath(QStringLiteral("café/é.txt")), 1700000000);
        SetMode(QDir(engine.RootPath()).filePath(QStringLiteral("café/é.txt")), 0644);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD caf\xc3\xa9"), Line("250 The requested file action was successful."));
        QCOMPARE(client.Command("PWD"), Line("257 \"/caf\xc3\xa9\""));
        // The bytes c3 a9 are "é" in UTF-8. The dot ends the hex escape; a hex digit in its place
        // would be read as part of it.
        client.SendLine("STAT \xc3\xa9.txt");
        // UP gives the permission bits in decimal: 0644 is 6*64 + 4*8 + 4 = 420.
        QCOMPARE(client.ReadReply(), (Lines{"213-Status of \xc3\xa9.txt: \r\n", " r,s3,m1700000000,UP420,\t\xc3\xa9.txt\r\n",
                                           "213 End of status\r\n"}));
    }

    void serverStatus_data()
    {
        // In milliseconds, while the reply states whole seconds.
        QTest::addColumn<qint64>("timeOutPeriod");
        QTest::addColumn<Lines>("before");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<Lines>("reply");
        // Three lines in one list element, so element counts differ from those of ReadReply and
        // serverStatus() compares the joined bytes.
        const QByteArray head = "211-FTP Server status:\r\n Connected to 127.0.0.1\r\n Logged in as alice\r\n";
        const QByteArray binary = " TYPE: BINARY\r\n";
        const QByteArray end = "211 End of status\r\n";
        // The TYPE line appears once a TYPE command has been accepted, not before.
        QTest::newRow("no TYPE yet, no idle limit")
            << qint64(0) << Lines{} << QByteArray("STAT")
            << Lines{head, " Session timeout in seconds is 0\r\n", end};
        QTest::newRow("after TYPE A, idle limit 60 s")
            << qint64(60000) << Lines{"TYPE A"} << QByteArray("STAT")
            << Lines{head, " Session timeout in seconds is 60\r\n", binary, end};
        QTest::newRow("after TYPE I") << qint64(0) << Lines{"TYPE I"} << QByteArray("stat")
                                      << Lines{head, " Session timeout in seconds is 0\r\n", binary, end};
        QTest::newRow("a refused TYPE sets nothing") << qint64(0) << Lines{"TYPE X"} << QByteArray("STAT")
                                                     << Lines{head, " Session timeout in seconds is 0\r\n", end};
        // 61999 ms divided by 1000 is 61, without rounding up.
        QTest::newRow("part seconds are dropped") << qint64(61999) << Lines{} << QByteArray("STAT")
                                                  << Lines{head, " Session timeout in seconds is 61\r\n", end};
        // An argument of nothing but spaces counts as none, so the server's status is given and no
        // path is looked up.
        QTest::newRow("spaces only") << qint64(0) << Lines{} << QByteArray("STAT    ")
                                     << Lines{head, " Session timeout in seconds is 0\r\n", end};
    }

    // Only the closing line is logged.
    void serverStatus()
    {
        QFETCH(qint64, timeOutPeriod);
        QFETCH(Lines, before);
        QFETCH(QByteArray, command);
        QFETCH(Lines, reply);
        EngineHarness engine;
        engine.Policy().IdleMilliseconds = timeOutPeriod;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Command waits for each reply, so none of these can mix with the STAT reply read below.
        for (const QByteArray& line : before)
            client.Command(line);
        client.SendLine(command);
        QCOMPARE(client.ReadReply().join(), reply.join());
        QVERIFY(client.NothingArrives(50));
        QCOMPARE(engine.Log.last(), QStringLiteral("211 End of status"));
        QVERIFY(!engine.Log.contains(QStringLiteral("211-FTP Server status:")));
    }

    // Fixture: notes.txt (1234 bytes, 0644), tiny (0007), docs/ (0755) and
    // docs/inner.txt (0600), all modified at 1700000000; the root 0755 too.
    // ROOT stands for the root folder's own name.
    void statusOfAPath_data()
    {
        // The code tells the kinds apart: 213 for a file, 212 for a folder. Inside the entry a
        // file shows s and its size, a folder a slash.
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<Lines>("reply");
        QTest::newRow("a file") << QByteArray("STAT notes.txt")
                                << Lines{"213-Status of notes.txt: \r\n", " r,s1234,m1700000000,UP420,\tnotes.txt\r\n",
                                         "213 End of status\r\n"};
        // 0007 is 7 in decimal and is written as 007.
        QTest::newRow("permissions padded to three digits")
            << QByteArray("STAT tiny")
            << Lines{"213-Status of tiny: \r\n", " r,s0,m1700000000,UP007,\ttiny\r\n", "213 End of status\r\n"};
        // 0755 is 7*64 + 5*8 + 5 = 493.
        QTest::newRow("a folder: itself, not its entries")
            << QByteArray("STAT docs")
            << Lines{"212-Status of docs: \r\n", " r,/,m1700000000,UP493,\tdocs\r\n", "212 End of status\r\n"};
        // A path is answered with its last part alone. 0600 is 6*64 = 384.
        QTest::newRow("a path below a folder")
            << QByteArray("STAT /docs/inner.txt")
            << Lines{"213-Status of inner.txt: \r\n", " r,s2,m1700000000,UP384,\tinner.txt\r\n", "213 End of status\r\n"};
        QTest::newRow("the root") << QByteArray("STAT /")
                                  << Lines{"212-Status of ROOT: \r\n", " r,/,m1700000000,UP493,\tROOT\r\n",
                                           "212 End of status\r\n"};
        QTest::newRow("a missing name") << QByteArray("STAT nowhere") << Lines{"450 Name not recognized.\r\n"};
        // notes.txt exists in the root, so a dropped ".." would give its status.
        QTest::newRow("above the root") << QByteArray("STAT ../notes.txt") << Lines{"450 Name not recognized.\r\n"};
    }

    void statusOfAPath()
    {
        QFETCH(QByteArray, command);
        QFETCH(Lines, reply);
        EngineHarness engine;
        const QDir root(engine.RootPath());
        engine.Make(QStringLiteral("notes.txt"), QByteArray(1234, 'n'));
        engine.Make(QStringLiteral("tiny"));
        engine.Make(QStringLiteral("docs/inner.txt"), "in");
        // All entries exist by now; making one later would move its folder's time away from
        // 1700000000. The "." stands for the root itself.
        const QList<QPair<QString, int>> modes = {
            {QStringLiteral("notes.txt"), 0644}, {QStringLiteral("tiny"), 0007},     {QStringLiteral("docs/inner.txt"), 0600},
            {QStringLiteral("docs"), 0755},      {QStringLiteral("."), 0755}};
        for (const auto& [path, mode] : modes) {
            SetMode(root.filePath(path), mode);
            SetModified(root.filePath(path), 1700000000);
        }
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.SendLine(command);
        // The name of the root folder is known at run time only, hence the placeholder in the
        // table.
        const QByteArray rootName = QFileInfo(engine.RootPath()).fileName().toUtf8();
        Lines expected;
        // Works on a copy of each line; rows without the placeholder pass through unchanged.
        for (const QByteArray& line : reply)
            expected.append(QByteArray(line).replace("ROOT", rootName));
        QCOMPARE(client.ReadReply(), expected);
        QVERIFY(client.NothingArrives(50));
    }

    void statusOfAWorkingFolderRemovedFromOutside()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("d/"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command("CWD d"), Line("250 The requested file action was successful."));
        // Linux lets an empty folder go even while a session counts it as its working folder.
        QVERIFY(QDir(engine.RootPath()).rmdir(QStringLiteral("d")));
        // The refusal is a single line, with no 212 opening before it.
        QCOMPARE(client.Command("STAT ."), Line("450 Name not recognized."));
        QVERIFY(client.NothingArrives(50));
    }
};

// Supplies main(). The moc include after it is needed because a class with Q_OBJECT is declared in
// a .cpp file.
QTEST_MAIN(FactsTest)
#include "tst_facts.moc"
