// Every verb that needs a permission, under each set of permissions an
// account may hold, through the real gate: allowed, or refused with
// "550 Permission denied." and nothing on disk changed.
#include "common/DataLink.h"
#include "common/EngineHarness.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>

#include <sys/stat.h>

namespace {

using P = FTP::Permissions;
// Compared byte for byte, line end included, so a reply with another code or wording does not
// count as a refusal.
const QByteArray kDenied = "550 Permission denied.\r\n";

// What a command does with a data connection.
enum class Data { None, Download, Upload };

// Every entry below the root: its path, mode, size, time and content.
QStringList Snapshot(const QString& root)
{
    QStringList entries;
    // Hidden and System bring in dot files, broken links and special files, which AllEntries alone
    // leaves out. A stray entry of those kinds would otherwise go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Zeroed first, so an entry that lstat cannot read yields fixed values instead of stack
        // garbage. lstat describes a link itself, not its target.
        struct stat facts {};
        ::lstat(QFile::encodeName(path).constData(), &facts);
        QFile file(path);
        QByteArray content;
        // Regular files alone are opened, so a link is not followed. A file that cannot be opened
        // keeps an empty hash, while its mode, size and time still count.
        if (S_ISREG(facts.st_mode) && file.open(QIODevice::ReadOnly))
            content = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        // The time is kept in nanoseconds, so a file rewritten with the same bytes within one
        // second can still show as changed.
        entries.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(QDir(root).relativeFilePath(path))
                           .arg(facts.st_mode, 0, 8)
                           .arg(qint64(facts.st_size))
                           .arg(qint64(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec)
                           .arg(QString::fromLatin1(content)));
    }
    // QDirIterator promises no order; without the sort two snapshots of an unchanged tree could
    // differ.
    entries.sort();
    return entries;
}

// The last command's first reply; earlier ones (REST, RNFR) set it up.
QByteArray Run(RawClient& client, const QList<QByteArray>& commands, Data data)
{
    // Replies to the set-up commands are dropped. With "RNFR f", "RNTO g" the denial must
    // therefore come back for RNTO as well, not just for RNFR.
    for (qsizetype i = 0; i + 1 < commands.size(); ++i)
        client.Command(commands[i]);
    // The list must hold at least one command, since last() on an empty list is not allowed.
    const QByteArray& last = commands.last();
    if (data == Data::None)
        return client.Command(last);
    auto link = DataLink::OpenPassive(client);
    if (!link)
        return "no data connection";
    const QByteArray first = client.Command(last);
    // Only a 1xx reply announces a transfer. Any other reply is final, so waiting for data or a
    // second reply here would hang or fail.
    if (!first.startsWith("1"))
        return first;
    if (data == Data::Upload) {
        // In stream mode the close marks the end of the file; without it the server would keep
        // waiting for data and the closing reply read below would not come.
        DataLink::SendAll(*link, "uploaded");
        link->close();
    } else {
        DataLink::ReadUntilClosed(*link);
    }
    // Takes the reply that ends the transfer off the control connection. The permission shows in
    // the first reply, so that one is returned.
    client.ReadLine();
    return first;
}

} // namespace

// Two table-driven tests: one sends commands to a running engine and compares the disk before and
// after a refusal, the other checks the letter form of a permission set without any engine.
class PermissionsTest : public QObject {
    Q_OBJECT
private slots:
    // Crosses 27 command rows with 6 permission sets, giving 162 cases, so each command is tried
    // both with and without what it needs.
    void gateAllowsOrRefuses_data()
    {
        QTest::addColumn<QList<QByteArray>>("commands");
        // Carries a Data value as int; the test casts it back. The column type must match the type
        // named in QFETCH.
        QTest::addColumn<int>("data");
        QTest::addColumn<unsigned>("needed");
        QTest::addColumn<unsigned>("held");
        struct Row {
            QList<QByteArray> Commands;
            Data Kind;
            unsigned Needed;
        };
        // STOR on the existing f replaces its content and so needs Delete besides Write. After
        // REST 1 Write is enough, but REST 0 counts as a plain STOR. Rows with P::None must pass
        // even for an account that holds nothing.
        const QList<Row> rows = {
            {{"LIST"}, Data::Download, P::Read},
            {{"NLST d"}, Data::Download, P::Read},
            {{"MLSD"}, Data::Download, P::Read},
            {{"RETR f"}, Data::Download, P::Read},
            {{"MLST f"}, Data::None, P::Read},
            {{"SIZE f"}, Data::None, P::Read},
            {{"MDTM f"}, Data::None, P::Read},
            {{"STAT f"}, Data::None, P::Read},
            {{"STAT"}, Data::None, P::None},
            {{"CWD d"}, Data::None, P::None},
            {{"PWD"}, Data::None, P::None},
            {{"STOR new"}, Data::Upload, P::Write},
            {{"STOU"}, Data::Upload, P::Write},
            {{"APPE f"}, Data::Upload, P::Write},
            {{"APPE new"}, Data::Upload, P::Write},
            {{"REST 1", "STOR f"}, Data::Upload, P::Write},
            {{"STOR f"}, Data::Upload, P::Write | P::Delete},
            {{"REST 0", "STOR f"}, Data::Upload, P::Write | P::Delete},
            {{"MKD new"}, Data::None, P::Write},
            {{"XMKD new"}, Data::None, P::Write},
            {{"MFMT 20050107030405 f"}, Data::None, P::Write},
            {{"SITE CHMOD 600 f"}, Data::None, P::Write},
            {{"DELE f"}, Data::None, P::Delete},
            {{"RMD e"}, Data::None, P::Delete},
            {{"XRMD e"}, Data::None, P::Delete},
            {{"RNFR f"}, Data::None, P::Delete},
            {{"RNFR f", "RNTO g"}, Data::None, P::Delete},
        };
        const QList<std::pair<const char*, unsigned>> sets = {
            {"r", P::Read}, {"w", P::Write}, {"d", P::Delete}, {"rw", P::Read | P::Write}, {"rwd", P::All}, {"-", P::None},
        };
        for (const Row& row : rows) {
            for (const auto& [letters, held] : sets) {
                QTest::newRow(qPrintable(QStringLiteral("%1 / %2").arg(QString::fromLatin1(row.Commands.join(" + ")),
                                                                      QString::fromLatin1(letters))))
                    << row.Commands << int(row.Kind) << row.Needed << held;
            }
        }
    }

    void gateAllowsOrRefuses()
    {
        QFETCH(QList<QByteArray>, commands);
        QFETCH(int, data);
        QFETCH(unsigned, needed);
        QFETCH(unsigned, held);
        EngineHarness engine;
        // Set before the login, so the session starts with the permissions under test.
        engine.SetAlicePermissions(P(held));
        engine.Make(QStringLiteral("f"), "old content");
        engine.Make(QStringLiteral("d/x"), "x");
        engine.Make(QStringLiteral("e/"));
        // Taken before the login, so a refused row also proves that logging in left the tree
        // alone.
        const QStringList before = Snapshot(engine.RootPath());
        RawClient client;
        QVERIFY(engine.LogIn(client));
        const QByteArray reply = Run(client, commands, Data(data));
        // Any reply that is neither empty nor the denial counts as allowed; what the verb then did
        // is not compared here.
        if (P(held).Allows(needed)) {
            QVERIFY2(reply != kDenied && !reply.isEmpty(), reply.constData());
            return;
        }
        QCOMPARE(reply, kDenied);
        // A refusal is a single reply: a second one, such as a late transfer result, fails the
        // row.
        QVERIFY(client.NothingArrives(50));
        QCOMPARE(Snapshot(engine.RootPath()), before);
    }

    // The letters as the users file and the options write them.
    void lettersRoundTrip_data()
    {
        QTest::addColumn<QString>("letters");
        // An empty canonical text marks letters that must be refused. The empty permission set is
        // "-", so the two cannot be confused.
        QTest::addColumn<QString>("canonical");
        QTest::newRow("r") << "r" << "r";
        QTest::newRow("dwr") << "dwr" << "rwd";
        QTest::newRow("wd") << "wd" << "wd";
        QTest::newRow("none") << "-" << "-";
        // Refused are the empty text, a repeated letter, an unknown or upper-case one, a dash next
        // to letters, and a space.
        for (const char* bad : {"", "rr", "x", "R", "-r", "r-", "rwdr", " r"})
            QTest::newRow(qPrintable(QStringLiteral("bad '%1'").arg(QString::fromLatin1(bad))))
                << QString::fromLatin1(bad) << QString();
    }

    void lettersRoundTrip()
    {
        QFETCH(QString, letters);
        QFETCH(QString, canonical);
        const std::optional<P> parsed = P::FromLetters(letters);
        // Parsing must succeed exactly when the row has a canonical text. "dwr" then comes back as
        // "rwd", because Letters() writes a fixed order whatever the input had.
        QCOMPARE(parsed.has_value(), !canonical.isEmpty());
        if (parsed)
            QCOMPARE(parsed->Letters(), canonical);
    }
};

QTEST_MAIN(PermissionsTest)
#include "tst_permissions.moc"
