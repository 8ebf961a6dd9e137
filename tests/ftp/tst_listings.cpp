// Listings: the line forms as pure functions, then LIST, NLST, MLSD and MLST
// through real loopback sockets on a fixture whose times and modes the test
// sets, with the facts expected computed from the files themselves.

#include "common/DataLink.h"
#include "common/EngineHarness.h"
#include "ftp/ListingFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTest>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

// Checks listing output at two levels. Table-driven tests call the formatting functions with
// made-up facts and a fixed clock; the remaining tests log in to a server started by
// EngineHarness, send a command and compare replies and data bytes. Expected lines for real files
// come from ExpectedLine(), which reads the file system itself instead of calling the formatter
// under test. Folder order is up to the file system, so most folder comparisons sort both sides
// with SortedLines() first. FileFacts is declared a metatype so that it can be a column of a QTest
// table.
Q_DECLARE_METATYPE(FileFacts)

namespace {

using FTP::ListingMode;

// The start reply tells the two cases apart: 125 comes before a listing that has lines, 150 before
// an empty one, even though the client has opened its data connection in both.
const QByteArray kListed = "125 The data connection is already open; beginning transfer.\r\n";
const QByteArray kEmpty = "150 Command acknowledged; about to open the data connection.\r\n";
const QByteArray kSent = "226 The service has closed the data connection.\r\n";

// 2024-03-01 12:00:00 UTC, and the "now" of the line-form tables three months later.
const QDateTime kMarch = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
// Passed to the formatter as the current time, so the table rows give the same text on any day.
// kMarch lies just under 92 days before it, well within the 182 days that show a time of day.
const QDateTime kNow = QDateTime(QDate(2024, 6, 1), QTime(9, 30), Qt::UTC);

// Builds the facts by hand, with no file behind them. The creation time is fixed at one hour
// before kMarch whatever the modification time is, which is why the MLSD and MLST rows below
// expect Create=20240301110000. The names stay unset, since ListingLine() gets the shown name as
// its own argument.
FileFacts Facts(bool folder, quint64 length, int mode, bool readable = true, const QDateTime& modified = kMarch,
                quint64 links = 1)
{
    FileFacts facts;
    facts.Links = links;
    facts.Exists = true;
    facts.IsFolder = folder;
    facts.IsReadable = readable;
    facts.Length = length;
    facts.Modified = modified;
    facts.Created = kMarch.addSecs(-3600);
    facts.Permissions = mode;
    return facts;
}

// "rwxr-xr-x" of plain mode bits (the fixtures set no special ones).
QByteArray ModeLetters(mode_t mode)
{
    // Takes the owner, group and other digits in turn by shifting 6, 3 and 0 bits. For 0644 the
    // digits are 6, 4 and 4, giving "rw-", "r--" and "r--".
    QByteArray letters;
    for (int shift = 6; shift >= 0; shift -= 3) {
        letters += (mode >> shift) & 4 ? 'r' : '-';
        letters += (mode >> shift) & 2 ? 'w' : '-';
        letters += (mode >> shift) & 1 ? 'x' : '-';
    }
    return letters;
}

// The line the server should send for a fixture entry, from what the file
// system says of it. LIST dates show the time of day within the last 182
// days and the year otherwise.
QByteArray ExpectedLine(ListingMode mode, const QString& path, const QString& shownName)
{
    // QFileInfo's size, type and times, like stat() below, follow a symbolic link, so a link's
    // expected line carries its target's facts under whatever name the caller passes in.
    const QFileInfo info(path);
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    const QDateTime modified = info.lastModified().toUTC();
    // Not every file system records a birth time. Without one the modification time is expected to
    // stand in for it, so Create and Modify then show the same stamp.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime().toUTC() : modified;
    const QByteArray name = shownName.toUtf8();
    const QByteArray stamp = modified.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    const QByteArray born = created.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    switch (mode) {
    case ListingMode::LIST: {
        // Measured against the real clock, because the running server has no fixed "now". A
        // negative age means a time in the future, which takes the year form just as an age above
        // 182 days does.
        const qint64 age = modified.secsTo(QDateTime::currentDateTimeUtc());
        const bool recent = age >= 0 && age <= 182 * 24 * 3600;
        // Both patterns give 12 characters, the two spaces before the year making up for the
        // shorter field, so the names stay aligned. The C locale keeps the month names English on
        // any machine.
        const QByteArray date =
            QLocale::c().toString(modified, recent ? QStringLiteral("MMM dd HH:mm") : QStringLiteral("MMM dd  yyyy")).toLatin1();
        // A folder's size is written as 0 whatever the file system reports. The link count is
        // padded to 4 characters and the size to 8; longer numbers are not cut but push the rest
        // of the line to the right.
        return (info.isDir() ? "d" : "-") + ModeLetters(status.st_mode) + ' ' +
               QByteArray::number(qulonglong(status.st_nlink)).rightJustified(4, ' ') + " ftp      ftp      " +
               QByteArray::number(info.isDir() ? 0 : info.size()).rightJustified(8, ' ') + ' ' + date + ' ' + name +
               "\r\n";
    }
    case ListingMode::NLST:
        return name + "\r\n";
    case ListingMode::MLSD:
    case ListingMode::MLST:
        // The MLST line differs from the MLSD one by its leading space, which sets it apart from
        // the reply lines around it. Folders get no Size fact.
        return (mode == ListingMode::MLST ? " " : "") +
               (info.isDir() ? QByteArray("Type=dir;") : "Type=file;Size=" + QByteArray::number(info.size()) + ";") +
               "Modify=" + stamp + ";Create=" + born + "; " + name + "\r\n";
    case ListingMode::None:
        break;
    }
    return {};
}

// Cuts the text after each CRLF and keeps the CRLF in the piece, so a wrong line ending shows up
// in the comparison. A tail without CRLF becomes a line of its own, so a listing that was cut
// short cannot pass as complete.
QList<QByteArray> SortedLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = text.indexOf("\r\n", start);
        if (end < 0) {
            lines.append(text.mid(start));
            break;
        }
        lines.append(text.mid(start, end + 2 - start));
        start = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// docs/a.txt (5 bytes, 0644), docs/sub/ (0755), docs/empty/ and the file
// times, set so that nothing depends on when the test runs.
void MakeFixture(EngineHarness& engine)
{
    // A path ending in a slash makes a folder; the others make a file with the given content, here
    // the 5 bytes that the size columns show.
    engine.Make(QStringLiteral("docs/a.txt"), "hello");
    engine.Make(QStringLiteral("docs/sub/"));
    // Stands beside docs and not inside it, so a listing of docs holds just a.txt and sub, while
    // "LIST empty" works from the root.
    engine.Make(QStringLiteral("empty/"));
    // The modes are set outright below because those of newly made entries depend on the umask of
    // the process that runs the test.
    const QString docs = engine.RootPath() + QStringLiteral("/docs");
    ::chmod(QFile::encodeName(docs + QStringLiteral("/a.txt")).constData(), 0644);
    ::chmod(QFile::encodeName(docs + QStringLiteral("/sub")).constData(), 0755);
    for (const QString& name : {QStringLiteral("/a.txt"), QStringLiteral("/sub")}) {
        QFile file(docs + name);
        file.open(name == QStringLiteral("/a.txt") ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        file.setFileTime(kMarch, QFileDevice::FileModificationTime);
    }
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot without that ending, which then runs once per row. The tests that need a server start
// their own harness and fixture, so changes to files or sessions do not carry over from one row to
// the next.
class ListingsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds a mode, the facts, the name to show and the exact line expected. The mode
    // travels as an int and lineForms() casts it back.
    void lineForms_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<FileFacts>("facts");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        const int list = int(ListingMode::LIST);
        const int mlsd = int(ListingMode::MLSD);
        const int mlst = int(ListingMode::MLST);
        // ls -l lines: a date within the six months before now shows its time
        // of day; an older one, or one in the future, its year.
        QTest::newRow("LIST file") << list << Facts(false, 1234, 0644) << "notes.txt"
                                   << "-rw-r--r--    1 ftp      ftp          1234 Mar 01 12:00 notes.txt\r\n";
        // The second column is the link count from the facts, here 3, and the leading "d" comes
        // from the folder flag, as the mode bits passed in hold permissions only.
        QTest::newRow("LIST folder") << list << Facts(true, 0, 0755, true, kMarch, 3) << "docs"
                                     << "drwxr-xr-x    3 ftp      ftp             0 Mar 01 12:00 docs\r\n";
        // From 2023-12-01 09:00 to kNow is 183 days and 30 minutes, just past the limit, so the
        // year replaces the time of day.
        QTest::newRow("LIST old file") << list << Facts(false, 5, 0600, true, QDateTime(QDate(2023, 12, 1), QTime(9, 0), Qt::UTC))
                                       << "old.txt" << "-rw-------    1 ftp      ftp             5 Dec 01  2023 old.txt\r\n";
        // kNow plus 40 days is 2024-07-11. It is nearer to now than the limit, yet a future date
        // still gets its year, even when that is the current one.
        QTest::newRow("LIST future file") << list << Facts(false, 5, 0644, true, kNow.addDays(40)) << "next.txt"
                                          << "-rw-r--r--    1 ftp      ftp             5 Jul 11  2024 next.txt\r\n";
        // Exactly 182 days before kNow is 2023-12-02 09:30. The limit itself still counts as
        // recent, so this row fails if the comparison becomes a strict one.
        QTest::newRow("LIST 182 days old") << list << Facts(false, 5, 0644, true, kNow.addDays(-182)) << "edge"
                                           << "-rw-r--r--    1 ftp      ftp             5 Dec 02 09:30 edge\r\n";
        // 06644 sets the user and group id bits without the execute bits beneath them, which ls
        // writes as a capital S. The entry is also marked unreadable, which must leave the line
        // unchanged.
        QTest::newRow("LIST special bits") << list << Facts(false, 0, 06644, false) << "x"
                                           << "-rwSr-Sr--    1 ftp      ftp             0 Mar 01 12:00 x\r\n";
        // The sticky bit takes the place of the last execute letter, in lower case because others
        // may execute. A two-digit link count uses up one space of padding and shifts nothing.
        QTest::newRow("LIST sticky folder") << list << Facts(true, 0, 01777, true, kMarch, 12) << "tmp"
                                            << "drwxrwxrwt   12 ftp      ftp             0 Mar 01 12:00 tmp\r\n";
        // Both numbers outgrow their columns: 5 digits in a field of 4 and 12 in a field of 8.
        // They must appear whole, with a space still between the fields. The name keeps its
        // leading dash and its spaces.
        QTest::newRow("LIST set-user-id program") << list << Facts(false, 123456789012, 04755, true, kMarch, 10000) << "- a b"
                                                  << "-rwsr-xr-x 10000 ftp      ftp      123456789012 Mar 01 12:00 - a b\r\n";
        // NLST sends the bare name, with no mark that the entry is a folder.
        QTest::newRow("NLST") << int(ListingMode::NLST) << Facts(true, 0, 0755) << "a b" << "a b\r\n";
        QTest::newRow("MLSD file") << mlsd << Facts(false, 5, 0644) << "a.txt"
                                   << "Type=file;Size=5;Modify=20240301120000;Create=20240301110000; a.txt\r\n";
        // The facts carry a length of 4096, but a folder's line must leave Size out altogether,
        // not print it.
        QTest::newRow("MLSD folder") << mlsd << Facts(true, 4096, 0755) << "sub"
                                     << "Type=dir;Modify=20240301120000;Create=20240301110000; sub\r\n";
        // Half a second before the epoch is -500 ms. Rounding towards zero would give
        // 19700101000000; the stamp must round down to the second that had begun, 23:59:59.
        QTest::newRow("MLSD before 1970") << mlsd << Facts(false, 5, 0644, true, QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC))
                                          << "old" << "Type=file;Size=5;Modify=19691231235959;Create=20240301110000; old\r\n";
        // 2000 is divisible by 400 and so a leap year, although most century years are not. One
        // second past midnight also checks the zero padding of the time.
        QTest::newRow("MLSD leap day") << mlsd << Facts(false, 5, 0644, true, QDateTime(QDate(2000, 2, 29), QTime(0, 0, 1), Qt::UTC))
                                       << "leap" << "Type=file;Size=5;Modify=20000229000001;Create=20240301110000; leap\r\n";
        // The year must be padded to four digits, as the stamp has fixed places: year 1 is written
        // 0001.
        QTest::newRow("MLSD year 1") << mlsd << Facts(false, 5, 0644, true, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC))
                                     << "first" << "Type=file;Size=5;Modify=00010101000000;Create=20240301110000; first\r\n";
        // Times before the epoch are negative as Unix seconds; the LIST date must still find the
        // right day and use the year form.
        QTest::newRow("LIST before 1970") << list << Facts(false, 5, 0644, true, QDateTime(QDate(1969, 7, 20), QTime(20, 17), Qt::UTC))
                                          << "moon" << "-rw-r--r--    1 ftp      ftp             5 Jul 20  1969 moon\r\n";
        // The name is printed as given, so a caller that wants a path in the line passes the path.
        // The space in front belongs to the MLST form.
        QTest::newRow("MLST path") << mlst << Facts(false, 5, 0644) << "docs/a.txt"
                                   << " Type=file;Size=5;Modify=20240301120000;Create=20240301110000; docs/a.txt\r\n";
        // A mode of None gives an empty text, without even a line ending.
        QTest::newRow("no mode") << int(ListingMode::None) << Facts(false, 5, 0644) << "a.txt" << "";
    }

    // kNow goes in as the current time, which is what keeps the LIST rows from changing form as
    // the real date moves on.
    void lineForms()
    {
        QFETCH(int, mode);
        QFETCH(FileFacts, facts);
        QFETCH(QString, name);
        QFETCH(QString, line);
        QCOMPARE(FTP::ListingLine(ListingMode(mode), facts, name, kNow), line);
    }

    // The verb is matched without regard to case. STAT has a reply form of its own and is not a
    // listing verb here, so it maps to None.
    void modesByVerb()
    {
        QCOMPARE(FTP::ListingModeFor(QStringLiteral("list")), ListingMode::LIST);
        QCOMPARE(FTP::ListingModeFor(QStringLiteral("Nlst")), ListingMode::NLST);
        QCOMPARE(FTP::ListingModeFor(QStringLiteral("MLSD")), ListingMode::MLSD);
        QCOMPARE(FTP::ListingModeFor(QStringLiteral("mlst")), ListingMode::MLST);
        QCOMPARE(FTP::ListingModeFor(QStringLiteral("STAT")), ListingMode::None);
    }

    // Without UTF-8 each character outside ASCII becomes one question mark; with it the text is
    // encoded as it stands.
    void characterSets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII stays") << QStringLiteral("a.txt\r\n") << false << QByteArray("a.txt\r\n");
        QTest::newRow("accent in ASCII") << QStringLiteral("caf\u00e9\r\n") << false << QByteArray("caf?\r\n");
        // U+1F600 takes two UTF-16 units in a QString. It is one character to the reader, so it
        // must become one question mark and not two.
        QTest::newRow("pair in ASCII") << QStringLiteral("x\U0001F600y") << false << QByteArray("x?y");
        QTest::newRow("accent in UTF-8") << QStringLiteral("caf\u00e9") << true << QByteArray("caf\xc3\xa9");
    }

    void characterSets()
    {
        QFETCH(QString, text);
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QCOMPARE(FTP::ListingBytes(text, utf8), bytes);
    }

    // A name's line written from its bytes on disk is byte for byte the line
    // built as text and then encoded, in every mode, in UTF-8 mode and not,
    // with and without a folder part in front; names that are not valid
    // UTF-8 keep the form their decoded text gives, also when the entry was
    // read without its name as text.
    void linesFromBytes_data()
    {
        // The rows hold bytes as a file system may store them. The first five are valid UTF-8 and
        // the last four are not, so both ways of writing a name are covered.
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("ASCII") << QByteArray("a.txt");
        QTest::newRow("spaces") << QByteArray(" a  b ");
        QTest::newRow("accent") << QByteArray("caf\xc3\xa9.txt");
        QTest::newRow("outside the first plane") << QByteArray("x\xf0\x9f\x98\x80y");
        // These three bytes encode U+FEFF, which some decoders drop at the start of a text.
        // Whatever decoding does with them, the line written from bytes must match the line
        // written from text.
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfname");
        // 0xE9 opens a three-byte sequence in UTF-8, but a plain "." follows it, so the name is
        // not valid.
        QTest::newRow("lone byte above ASCII") << QByteArray("caf\xe9.txt");
        // 0xC0 0xAF is a two-byte spelling of "/", which UTF-8 forbids. The literal is split
        // before the "b" because "b" is also a hex digit and would otherwise be read as part of
        // the escape.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b");
        // 0xED 0xA0 0x80 would decode to U+D800, half of a surrogate pair, which valid UTF-8 may
        // not contain.
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80" "b");
        // 0xE2 announces three bytes and only two are there, so the decoder runs into the end of
        // the name.
        QTest::newRow("cut short") << QByteArray("end\xe2\x82");
    }

    // Compares two routes to the same bytes: ListingLine() followed by ListingBytes(), and
    // AppendListingLine() straight from RawName. Every row goes through 4 modes, 2 encodings, 2
    // folder parts and 2 entries, 32 comparisons in all.
    void linesFromBytes()
    {
        QFETCH(QByteArray, raw);
        FileFacts facts = Facts(false, 5, 0644);
        facts.Name = QFile::decodeName(raw);
        facts.RawName = raw;
        // This copy has its bytes but no text, so NameText() has to work the name out from RawName
        // and reach the same string that QFile::decodeName() gives.
        FileFacts bytesOnly = facts;
        bytesOnly.Name.clear();
        QCOMPARE(bytesOnly.NameText(), facts.Name);
        for (const ListingMode mode : {ListingMode::LIST, ListingMode::NLST, ListingMode::MLSD, ListingMode::MLST}) {
            for (const bool utf8 : {true, false}) {
                // The second folder part has accents, so it too changes between UTF-8 and ASCII.
                // AppendListingLine() takes it already encoded, hence the ListingBytes() call
                // around it below.
                for (const QString& folder : {QString(), QStringLiteral("d\u00e9j\u00e0/")}) {
                    const QByteArray expected = FTP::ListingBytes(FTP::ListingLine(mode, facts, folder + facts.Name, kNow), utf8);
                    for (const FileFacts* entry : {&facts, &bytesOnly}) {
                        // Starts with content so that the comparison fails if the function
                        // overwrites the buffer instead of adding to its end.
                        QByteArray bytes("before");
                        FTP::AppendListingLine(bytes, mode, *entry, FTP::ListingBytes(folder, utf8), utf8, kNow);
                        QCOMPARE(bytes, "before" + expected);
                    }
                }
            }
        }
    }

    // The working folder docs holds a.txt and sub; every form of "list the
    // working folder" gives both lines, byte for byte.
    void folderListings_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("mode");
        const int list = int(ListingMode::LIST);
        // Leading words that begin with "-" are ls options, ignored.
        for (const char* command : {"LIST", "LIST -a", "LIST -A", "LIST -la", "LIST -l", "list", "LIST -a -l ."})
            QTest::newRow(command) << QByteArray(command) << list;
        // A leading slash means the server's root, not the root of the disk, so this names the
        // same folder as the plain LIST does from inside docs.
        QTest::newRow("LIST of the folder by path") << QByteArray("LIST /docs") << list;
        QTest::newRow("LIST with options and a path") << QByteArray("LIST -la /docs") << list;
        QTest::newRow("NLST") << QByteArray("NLST") << int(ListingMode::NLST);
        QTest::newRow("NLST -a") << QByteArray("NLST -a") << int(ListingMode::NLST);
        QTest::newRow("MLSD") << QByteArray("MLSD") << int(ListingMode::MLSD);
        QTest::newRow("MLSD .") << QByteArray("MLSD .") << int(ListingMode::MLSD);
    }

    // Checks the whole exchange: the start reply on the control connection, the data up to its
    // close, the end reply, and then that no further reply follows, as a surplus one would be
    // taken for the answer to the next command.
    void folderListings()
    {
        QFETCH(QByteArray, command);
        QFETCH(int, mode);
        EngineHarness engine;
        MakeFixture(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Command("CWD docs");
        const DataLink::Exchange listing = DataLink::OverPassive(client, command);
        QCOMPARE(listing.Start, kListed);
        const QString docs = engine.RootPath() + QStringLiteral("/docs/");
        QList<QByteArray> expected{ExpectedLine(ListingMode(mode), docs + QStringLiteral("a.txt"), QStringLiteral("a.txt")),
                                   ExpectedLine(ListingMode(mode), docs + QStringLiteral("sub"), QStringLiteral("sub"))};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(SortedLines(listing.Data), expected);
        QCOMPARE(listing.End, kSent);
        QVERIFY(client.NothingArrives());
    }

    // A folder listed in many batches comes whole, in the folder's own order,
    // byte for byte; also when the client stops reading halfway for a while
    // (the server meanwhile answers others), then reads on.
    void largeFoldersAreListedWholeAcrossBatches()
    {
        EngineHarness engine;
        const QString big = engine.RootPath() + QStringLiteral("/big");
        engine.Make(QStringLiteral("big/"));
        // 60 full batches and 5 entries more, so the last batch is only partly filled. Deriving
        // the count from the limit keeps this true if the batch size is changed.
        const int count = 60 * FTP::Limits::kListingEntriesPerBatch + 5;
        // The number makes each name unique and the 150 letters make it long, 156 bytes in all, so
        // the listing far exceeds what the client buffers. Sizes run from 0 to 96 and repeat, so a
        // line paired with the wrong file is likely to show.
        for (int i = 0; i < count; ++i) {
            QFile file(big + QStringLiteral("/%1-").arg(i, 5, 10, QChar(u'0')) + QString(150, QChar(u'n')));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(i % 97, 'x'));
        }
        // Records the order in which readdir() returns the entries, leaving out "." and "..". The
        // server is expected to send that same order, so this test compares without sorting, and
        // nothing may be added to the folder from here on.
        QStringList order;
        DIR* folder = ::opendir(QFile::encodeName(big).constData());
        while (const dirent* entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                order.append(QFile::decodeName(entry->d_name));
        }
        ::closedir(folder);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // A second session, used to show that the server still answers while the first client's
        // transfer is held up.
        RawClient other;
        QVERIFY(engine.LogIn(other));
        for (const ListingMode mode : {ListingMode::LIST, ListingMode::NLST, ListingMode::MLSD}) {
            QByteArray expected;
            for (const QString& name : order)
                expected += ExpectedLine(mode, big + u'/' + name, name);
            const QByteArray verb = mode == ListingMode::LIST ? "LIST" : mode == ListingMode::NLST ? "NLST" : "MLSD";
            auto data = DataLink::OpenPassive(client);
            QVERIFY(data);
            // Caps what the socket reads ahead at 16 KiB. Without a cap Qt would go on taking in
            // data while the test pauses, and the server would never find its connection full.
            data->setReadBufferSize(16 * 1024);
            QCOMPARE(client.Command(verb + " big"), kListed);
            QByteArray received;
            // Reads in a loop because at most 16 KiB is available at a time; it stops once 64 KiB
            // has arrived, well before the end of the listing.
            QVERIFY(RawClient::SpinUntil([&] {
                received += data->readAll();
                return received.size() >= 64 * 1024;
            }));
            // Sent while the first client has stopped reading. A server that blocked on the full
            // data connection could not answer it.
            QCOMPARE(other.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
            // Nothing is read from the data connection during these 300 ms, so the transfer stays
            // held up for a while before reading goes on.
            QTest::qWait(300);
            received += DataLink::ReadUntilClosed(*data);
            // The sizes are compared first, so lost or doubled lines show as two numbers. The
            // contents are then checked with only the verb as message, as the texts are too long
            // to print.
            QCOMPARE(received.size(), expected.size());
            QVERIFY2(received == expected, verb.constData());
            QCOMPARE(client.ReadLine(), kSent);
        }
    }

    // A file named by path is listed under its last name only, "a.txt" and not "docs/a.txt".
    // Pattern matches differ: they keep the folder part as typed.
    void listingOfAFileIsItsOneLine()
    {
        EngineHarness engine;
        MakeFixture(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const DataLink::Exchange listing = DataLink::OverPassive(client, "LIST docs/a.txt");
        QCOMPARE(listing.Start, kListed);
        QCOMPARE(listing.Data,
                 ExpectedLine(ListingMode::LIST, engine.RootPath() + QStringLiteral("/docs/a.txt"), QStringLiteral("a.txt")));
        QCOMPARE(listing.End, kSent);
    }

    // An empty folder is a success, not an error: the data connection is closed without a byte and
    // the end reply is the usual 226.
    void emptyFolderSends150ThenNothing()
    {
        EngineHarness engine;
        MakeFixture(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (const QByteArray command : {"LIST empty", "NLST empty", "MLSD empty"}) {
            const DataLink::Exchange listing = DataLink::OverPassive(client, command);
            QCOMPARE(listing.Start, kEmpty);
            QCOMPARE(listing.Data, QByteArray());
            QCOMPARE(listing.End, kSent);
        }
    }

    // The session's working folder can vanish while the session is in it. Commands without a path
    // then get a reply of their own, different from the one for a path that names nothing.
    void deletedWorkingFolder()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("gone/"));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        client.Command("CWD gone");
        // Removed directly on disk, not through the server, so the session still believes it is in
        // "gone" when the next command arrives.
        QVERIFY(QDir(engine.RootPath()).rmdir(QStringLiteral("gone")));
        auto data = DataLink::OpenPassive(client);
        QCOMPARE(client.Command("LIST"), QByteArray("550 That directory does not exist.\r\n"));
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray());
        QVERIFY(client.NothingArrives());
        // MLST without an argument describes the working folder, so it meets the same missing
        // folder, this time with no data connection involved.
        QCOMPARE(client.Command("MLST"), QByteArray("550 That directory does not exist.\r\n"));
        QVERIFY(client.NothingArrives());
    }

    // A path that names nothing, or for MLSD a file, is refused before any
    // transfer starts, and the data connection is closed unused.
    void missingPathsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray missing = "550 No such file or directory.\r\n";
        const QByteArray notAFolder = "501 Not a directory.\r\n";
        QTest::newRow("LIST") << QByteArray("LIST nothing-here") << missing;
        QTest::newRow("LIST with options") << QByteArray("LIST -la nothing-here") << missing;
        QTest::newRow("LIST in a missing folder") << QByteArray("LIST nothing/a.txt") << missing;
        // docs does exist below the root. Were ".." at the root simply dropped, this would list
        // it; the path must be refused instead.
        QTest::newRow("LIST above the root") << QByteArray("LIST ../docs") << missing;
        QTest::newRow("NLST") << QByteArray("NLST nothing-here") << missing;
        QTest::newRow("MLSD") << QByteArray("MLSD nothing-here") << missing;
        // The path exists here, so the reply is 501 and not the 550 for a missing one. LIST takes
        // the same path and sends one line.
        QTest::newRow("MLSD of a file") << QByteArray("MLSD docs/a.txt") << notAFolder;
    }

    void missingPathsAreRefused()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        EngineHarness engine;
        MakeFixture(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // Opened before the command so that a refusal has a waiting connection to close. Reading
        // it to its end then proves that no listing bytes slipped out.
        auto data = DataLink::OpenPassive(client);
        QVERIFY(data);
        QCOMPARE(client.Command(command), reply);
        QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray());
        QVERIFY(client.NothingArrives());
    }

    // MLST describes the object it names, in one facts line between the
    // 250- line and 250 End, with its path below the root.
    void mlstDescribesTheObject_data()
    {
        QTest::addColumn<QByteArray>("cwd");
        QTest::addColumn<QByteArray>("argument");
        // The header shows the last name alone while the facts line shows the path, so the two are
        // separate columns. For the root both are empty and the test fills them in.
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("path"); // below the root; empty for the root
        QTest::newRow("the root") << QByteArray() << QByteArray() << QString() << QString();
        QTest::newRow("a folder") << QByteArray() << QByteArray("docs") << "docs" << "docs";
        QTest::newRow("the working folder") << QByteArray("docs") << QByteArray() << "docs" << "docs";
        QTest::newRow("a file") << QByteArray() << QByteArray("/docs/a.txt") << "a.txt" << "docs/a.txt";
        QTest::newRow("a file, relative") << QByteArray("docs") << QByteArray("a.txt") << "a.txt" << "docs/a.txt";
        QTest::newRow("an empty folder") << QByteArray() << QByteArray("empty") << "empty" << "empty";
    }

    // The expected reply has three lines on the control connection. Its facts line gives the path
    // without a leading slash, except for the root, which is shown as "/".
    void mlstDescribesTheObject()
    {
        QFETCH(QByteArray, cwd);
        QFETCH(QByteArray, argument);
        QFETCH(QString, header);
        QFETCH(QString, path);
        EngineHarness engine;
        MakeFixture(engine);
        // The root's name is known only once the harness has made its folder, so the table leaves
        // it empty and it is filled in here.
        if (header.isEmpty())
            header = QFileInfo(engine.RootPath()).fileName();
        RawClient client;
        QVERIFY(engine.LogIn(client));
        if (!cwd.isEmpty())
            QCOMPARE(client.Command("CWD " + cwd), QByteArray("250 The requested file action was successful.\r\n"));
        // No data connection is needed.
        client.SendLine(argument.isEmpty() ? QByteArray("MLST") : "MLST " + argument);
        const QList<QByteArray> expected{
            "250- Listing " + header.toUtf8() + "\r\n",
            ExpectedLine(ListingMode::MLST, engine.RootPath() + u'/' + path, path.isEmpty() ? QStringLiteral("/") : path),
            "250 End\r\n"};
        QCOMPARE(client.ReadReply(), expected);
        QVERIFY(client.NothingArrives());
    }

    // The last path would lead to the existing docs if ".." were ignored at the root. Each failure
    // is a single 550 line, with no opening 250- line before it.
    void mlstOfAMissingPath()
    {
        EngineHarness engine;
        MakeFixture(engine);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        for (const QByteArray path : {"nothing-here", "docs/nothing", "../docs"})
            QCOMPARE(client.Command("MLST " + path), QByteArray("550 No such file or directory.\r\n"));
        QVERIFY(client.NothingArrives());
    }

    // A recent file shows its time of day, as clients expect of a fresh upload.
    void recentFileShowsItsTime()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("fresh.txt"), "new");
        const QString path = engine.RootPath() + QStringLiteral("/fresh.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Three hours back is clearly in the past and far inside the 182 days, so neither a small
        // clock difference nor the limit affects the form.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3 * 3600), QFileDevice::FileModificationTime));
        file.close();
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const DataLink::Exchange listing = DataLink::OverPassive(client, "LIST");
        const QByteArray expected = ExpectedLine(ListingMode::LIST, path, QStringLiteral("fresh.txt"));
        // Guards the test itself: the file name has no colon, so one in the expected line proves
        // that the time form was chosen. Otherwise both sides could agree on the year form and the
        // test would show nothing.
        QVERIFY2(expected.contains(':'), expected.constData());
        QCOMPARE(listing.Data, expected);
    }

    // UTF-8 from the start; OPTS UTF8 OFF switches the session to ASCII.
    void namesOutsideASCII_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("from the start") << QByteArray() << QByteArray("caf\xc3\xa9.txt\r\n");
        // Only the encoding of the session changes, not the file: the two bytes of the accented
        // letter give way to one question mark.
        QTest::newRow("after OPTS UTF8 OFF") << QByteArray("OPTS UTF8 OFF") << QByteArray("caf?.txt\r\n");
        QTest::newRow("after OPTS UTF8 ON") << QByteArray("OPTS UTF8 ON") << QByteArray("caf\xc3\xa9.txt\r\n");
    }

    // NLST is used because its line is nothing but the name, so the encoded bytes can be written
    // out in the table. An empty option means that no OPTS command is sent.
    void namesOutsideASCII()
    {
        QFETCH(QByteArray, option);
        QFETCH(QByteArray, line);
        EngineHarness engine;
        engine.Make(QStringLiteral("caf\u00e9.txt"), "x");
        RawClient client;
        QVERIFY(engine.LogIn(client));
        if (!option.isEmpty())
            QCOMPARE(client.Command(option), QByteArray("200 Command successful.\r\n"));
        const DataLink::Exchange listing = DataLink::OverPassive(client, "NLST");
        QCOMPARE(listing.Data, line);
        QCOMPARE(listing.End, kSent);
    }

    // MLST is absent from the rows because it answers on the control connection and needs no
    // other.
    void listingsNeedADataConnection_data()
    {
        QTest::addColumn<QByteArray>("command");
        for (const char* command : {"LIST", "NLST", "MLSD"})
            QTest::newRow(command) << QByteArray(command);
    }

    void listingsNeedADataConnection()
    {
        QFETCH(QByteArray, command);
        EngineHarness engine;
        RawClient client;
        QVERIFY(engine.LogIn(client));
        QCOMPARE(client.Command(command),
                 QByteArray("503 You must use PASV or PORT to open the data connection before using this command.\r\n"));
    }

    // A name on disk with a CR or LF would forge listing entries or reply
    // lines: listings leave it out (one log line each), and MLST and STAT,
    // which reach it through a link, show it escaped on one line.
    void namesThatWouldForgeLines()
    {
        EngineHarness engine;
        const QString forged = QStringLiteral("x\r\n250 FORGED REPLY LINE");
        engine.Make(QStringLiteral("d/ok.txt"), "ok");
        engine.Make(QStringLiteral("d/") + forged + u'/');
        engine.Make(QStringLiteral("d/y\nforged.txt"), "y");
        // A command ends at its line break, so the client cannot send the forged name itself. The
        // link "l" gives it a plain name that leads to the same folder.
        QVERIFY(QFile::link(engine.RootPath() + QStringLiteral("/d/") + forged, engine.RootPath() + QStringLiteral("/l")));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        // The backslashes are doubled, so each control character is expected as four visible
        // characters: CR as \x0d and LF as \x0a.
        const QByteArray escaped = "x\\x0d\\x0a250 FORGED REPLY LINE";
        for (const QByteArray verb : {"NLST", "LIST", "MLSD"}) {
            // Remembers where the log ends, so that the count below covers this verb's listing
            // alone and not the ones before it.
            const qsizetype logged = engine.Log.size();
            const DataLink::Exchange listing = DataLink::OverPassive(client, verb + " d");
            QCOMPARE(listing.Data.count('\n'), 1);
            // In LIST and MLSD lines a space stands before the name; the NLST line is the name
            // alone, hence the second case.
            QVERIFY2(listing.Data.endsWith(" ok.txt\r\n") || listing.Data == "ok.txt\r\n", listing.Data.constData());
            QCOMPARE(listing.End, kSent);
            // The folder holds two names that are left out, yet one message is expected for the
            // whole listing, not one for each name.
            const QStringList left = engine.Log.mid(logged).filter(QStringLiteral("Left out of a listing"));
            QCOMPARE(left.size(), 1);
            // The log has lines of its own, so the message that reports such a name must not carry
            // its raw CR or LF either.
            QVERIFY(!left.first().contains(u'\r') && !left.first().contains(u'\n'));
        }
        client.SendLine("MLST l");
        const QList<QByteArray> mlst = client.ReadReply();
        QCOMPARE(mlst.size(), 3);
        QCOMPARE(mlst[0], "250- Listing " + escaped + "\r\n");
        // The facts line shows the path the link leads to, "d/" and the escaped name, and not "l".
        // The type is that of the folder behind the link.
        QVERIFY2(mlst[1].startsWith(" Type=dir;") && mlst[1].endsWith("; d/" + escaped + "\r\n"), mlst[1].constData());
        QCOMPARE(mlst[2], QByteArray("250 End\r\n"));
        client.SendLine("STAT l");
        const QList<QByteArray> stat = client.ReadReply();
        QCOMPARE(stat.size(), 3);
        QCOMPARE(stat[0], "212-Status of " + escaped + ": \r\n");
        QVERIFY2(stat[1].endsWith(",\t" + escaped + "\r\n"), stat[1].constData());
        QCOMPARE(stat[2], QByteArray("212 End of status\r\n"));
        QVERIFY(client.NothingArrives(50));
    }

    // Hidden entries count; links are listed under their own name with
    // their target's facts.
    // LIST and NLST expand a pattern in the last name of their path, inside
    // that one folder. Each row: the command, then the entries it lists
    // (paths below the root) and how each is shown; none listed is 550.
    void patternsInTheLastName_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("shown");
        const int nlst = int(ListingMode::NLST);
        const int list = int(ListingMode::LIST);
        // What a bare star matches: everything in the root except .hidden.txt, with folders under
        // their own names.
        const QStringList all{"a.txt", "b.txt", "c.log", "data1", "data2", "f*", "star*name", "sub"};
        QTest::newRow("star") << QByteArray("NLST *") << nlst << all << all;
        QTest::newRow("suffix") << QByteArray("NLST *.txt") << nlst << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt", "b.txt"};
        QTest::newRow("question mark") << QByteArray("NLST data?") << nlst << QStringList{"data1", "data2"} << QStringList{"data1", "data2"};
        QTest::newRow("set") << QByteArray("NLST [ab].txt") << nlst << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt", "b.txt"};
        QTest::newRow("range") << QByteArray("NLST [b-c].*") << nlst << QStringList{"b.txt", "c.log"} << QStringList{"b.txt", "c.log"};
        QTest::newRow("negated set") << QByteArray("NLST data[!1]") << nlst << QStringList{"data2"} << QStringList{"data2"};
        // A name with a leading dot matches only a pattern that starts with a dot itself.
        QTest::newRow("hidden only when asked") << QByteArray("NLST .*") << nlst << QStringList{".hidden.txt"} << QStringList{".hidden.txt"};
        QTest::newRow("options before the pattern") << QByteArray("NLST -la *.txt") << nlst << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt", "b.txt"};
        QTest::newRow("in a folder") << QByteArray("NLST sub/*.txt") << nlst << QStringList{"sub/x.txt"} << QStringList{"sub/x.txt"};
        // The folder part is shown as the client typed it, so the leading slash comes back in the
        // names while the paths column stays below the root.
        QTest::newRow("from the root") << QByteArray("NLST /sub/*") << nlst << QStringList{"sub/x.txt", "sub/y.dat"} << QStringList{"/sub/x.txt", "/sub/y.dat"};
        QTest::newRow("a folder named with a star") << QByteArray("NLST f*/*") << nlst << QStringList{"f*/z.txt"} << QStringList{"f*/z.txt"};
        // The root has a folder named exactly "f*". An exact name wins over the pattern, so that
        // folder's content is listed, under plain names since no pattern was expanded.
        QTest::newRow("an existing name is taken as it is") << QByteArray("NLST f*") << nlst << QStringList{"f*/z.txt"} << QStringList{"z.txt"};
        QTest::newRow("a file named with a star") << QByteArray("NLST star*name") << nlst << QStringList{"star*name"} << QStringList{"star*name"};
        QTest::newRow("LIST") << QByteArray("LIST -la *.txt") << list << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt", "b.txt"};
        QTest::newRow("LIST shows a matched folder, not its entries") << QByteArray("LIST su?") << list << QStringList{"sub"} << QStringList{"sub"};
        QTest::newRow("no match") << QByteArray("NLST *.zip") << nlst << QStringList() << QStringList();
        QTest::newRow("LIST no match") << QByteArray("LIST -l *.zip") << list << QStringList() << QStringList();
        // y.dat does exist, but in sub. The pattern looks only at the folder it is in.
        QTest::newRow("never below the folder") << QByteArray("NLST *.dat") << nlst << QStringList() << QStringList();
        // If the star in the folder part were expanded, this would find sub/x.txt. It is taken
        // literally, and no folder has that name.
        QTest::newRow("a star in a folder part is no pattern") << QByteArray("NLST s*/x.txt") << nlst << QStringList() << QStringList();
        QTest::newRow("in a missing folder") << QByteArray("NLST none/*") << nlst << QStringList() << QStringList();
        QTest::newRow("above the root") << QByteArray("NLST ../*") << nlst << QStringList() << QStringList();
        // Without its closing bracket the set is plain text, so this asks for a file named
        // "data[1". It must not match data1.
        QTest::newRow("an unclosed set is itself") << QByteArray("NLST data[1") << nlst << QStringList() << QStringList();
        QTest::newRow("MLSD takes no pattern") << QByteArray("MLSD *") << int(ListingMode::MLSD) << QStringList() << QStringList();
    }

    // An empty shown list marks a refused command: 550, and the data connection closed without a
    // byte. Otherwise paths and shown run in parallel, one giving the file to read the facts from
    // and the other the name in the line, so they need the same length.
    void patternsInTheLastName()
    {
        QFETCH(QByteArray, command);
        QFETCH(int, mode);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, shown);
        EngineHarness engine;
        // Each file's content is its own path, so the sizes vary, 5 bytes for a.txt and 9 for
        // sub/x.txt, and a line with another file's facts is more easily caught.
        for (const char* path : {"a.txt", "b.txt", "c.log", "data1", "data2", ".hidden.txt", "star*name", "sub/x.txt",
                                 "sub/y.dat", "f*/z.txt"})
            engine.Make(QString::fromLatin1(path), path);
        RawClient client;
        QVERIFY(engine.LogIn(client));
        if (shown.isEmpty()) {
            auto data = DataLink::OpenPassive(client);
            QVERIFY(data);
            QCOMPARE(client.Command(command), QByteArray("550 No such file or directory.\r\n"));
            QCOMPARE(DataLink::ReadUntilClosed(*data), QByteArray());
            return;
        }
        const DataLink::Exchange listing = DataLink::OverPassive(client, command);
        QCOMPARE(listing.Start, kListed);
        QList<QByteArray> expected;
        for (qsizetype i = 0; i < paths.size(); ++i)
            expected.append(ExpectedLine(ListingMode(mode), engine.RootPath() + u'/' + paths[i], shown[i]));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(SortedLines(listing.Data), expected);
        QCOMPARE(listing.End, kSent);
    }

    // Both entries must appear without any option being given: the name with a leading dot, and
    // the link under the name "link" with the facts of target.txt.
    void hiddenEntriesAndLinks()
    {
        EngineHarness engine;
        engine.Make(QStringLiteral("d/.hidden"), "h");
        engine.Make(QStringLiteral("target.txt"), "0123456789");
        QVERIFY(QFile::link(engine.RootPath() + QStringLiteral("/target.txt"), engine.RootPath() + QStringLiteral("/d/link")));
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const DataLink::Exchange listing = DataLink::OverPassive(client, "MLSD d");
        const QString d = engine.RootPath() + QStringLiteral("/d/");
        QList<QByteArray> expected{ExpectedLine(ListingMode::MLSD, d + QStringLiteral(".hidden"), QStringLiteral(".hidden")),
                                   ExpectedLine(ListingMode::MLSD, d + QStringLiteral("link"), QStringLiteral("link"))};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(SortedLines(listing.Data), expected);
        // Checks the size by a fixed number as well: 10 is the length of target.txt, which shows
        // that the link was followed whatever ExpectedLine() computed.
        QVERIFY(listing.Data.contains("Type=file;Size=10;"));
    }
};

QTEST_MAIN(ListingsTest)
#include "tst_listings.moc"
