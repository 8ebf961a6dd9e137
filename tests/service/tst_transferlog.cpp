/*
 * Checks the text of a transfer log line and the handling of the file it is appended to. A table
 * of file actions feeds one test, which builds an entry from each row and compares the whole line
 * under a fixed date. The other tests write through a log object into a temporary folder and read
 * the file back from disk right after Record returns. They cover appending, a path that cannot be
 * opened, and a file renamed while in use, once with Reopen and once after a wait.
 */
#include "ftp/Limits.h"
#include "service/TransferLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets addColumn and QFETCH carry the enum inside a QVariant; the macro has to stand at global
// scope.
Q_DECLARE_METATYPE(FTP::FileAction::Kind)

namespace {

// A file that cannot be opened reads as empty, so a missing log fails the startsWith and contains
// checks.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TransferLogEntry Upload(const QString& path)
{
    TransferLogEntry entry;
    // The time varies from run to run, so callers look for paths or count line breaks instead of
    // comparing whole lines.
    entry.When = QDateTime::currentDateTime();
    entry.RemoteHost = QStringLiteral("127.0.0.1");
    entry.User = QStringLiteral("alice");
    entry.Action.What = FTP::FileAction::Kind::Upload;
    entry.Action.Path = path;
    return entry;
}

} // namespace

// The transfer log's lines, and its file.
class TransferLogTest : public QObject {
    Q_OBJECT

private slots:
    // Values follow the order of the columns and need exactly their types, hence qint64(6) and not
    // a bare 6.
    void line_data()
    {
        QTest::addColumn<FTP::FileAction::Kind>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("expected"); // after the time
        using K = FTP::FileAction::Kind;
        // 1500 ms are logged as 2 seconds.
        QTest::newRow("upload") << K::Upload << "/alice/f.bin" << "" << "127.0.0.1" << "alice" << false
                                << qint64(1048576) << qint64(1500) << true
                                << QByteArray("2 127.0.0.1 1048576 /alice/f.bin b _ i r alice ftp 0 * c");
        QTest::newRow("download, anonymous, under a second")
            << K::Download << "/pub/a.txt" << "" << "::1" << "anonymous" << true << qint64(6) << qint64(3) << true
            << QByteArray("1 ::1 6 /pub/a.txt b _ o a anonymous ftp 0 * c");
        // An upload of 0 ms still counts as 1 second, while the deletions and folder actions below
        // give 0. The closing i stands for incomplete, against c in the other rows.
        QTest::newRow("incomplete upload") << K::Upload << "/p.bin" << "" << "127.0.0.1" << "bob" << false
                                           << qint64(10) << qint64(0) << false
                                           << QByteArray("1 127.0.0.1 10 /p.bin b _ i r bob ftp 0 * i");
        // Spaces separate the fields, so one inside a path or name is written as \x20. The
        // backslash itself becomes \x5c, or a path holding the literal text \x20 would look the
        // same as one with a space.
        QTest::newRow("spaces and backslash") << K::Delete << "/my file\\x.txt" << "" << "127.0.0.1" << "al ice"
                                              << false << qint64(0) << qint64(0) << true
                                              << QByteArray("0 127.0.0.1 0 /my\\x20file\\x5cx.txt b _ d r "
                                                            "al\\x20ice ftp 0 * c");
        QTest::newRow("CR, LF and TAB") << K::MakeFolder << "/a\r\nb\tc" << "" << "127.0.0.1" << "u\n" << false
                                        << qint64(0) << qint64(0) << true
                                        << QByteArray("0 127.0.0.1 0 /a\\x0d\\x0ab\\x09c b _ m r u\\x0a ftp 0 * c");
        QTest::newRow("non-ASCII kept, a line separator escaped")
            << K::RemoveFolder << QString::fromUtf8("/ünï\u2028") << "" << "127.0.0.1" << QString::fromUtf8("zoë")
            << false << qint64(0) << qint64(0) << true
            << QByteArray("0 127.0.0.1 0 /\xc3\xbcn\xc3\xaf\\xe2\\x80\\xa8 b _ x r zo\xc3\xab ftp 0 * c");
        QTest::newRow("rename") << K::Rename << "/old name" << "/new" << "127.0.0.1" << "alice" << false << qint64(0)
                                << qint64(0) << true
                                << QByteArray("0 127.0.0.1 0 /old\\x20name->/new b _ r r alice ftp 0 * c");
        QTest::newRow("empty user") << K::Delete << "/f" << "" << "127.0.0.1" << "" << false << qint64(0)
                                    << qint64(0) << true << QByteArray("0 127.0.0.1 0 /f b _ d r - ftp 0 * c");
    }

    void line()
    {
        QFETCH(FTP::FileAction::Kind, kind);
        QFETCH(QString, path);
        QFETCH(QString, newPath);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(bool, anonymous);
        QFETCH(qint64, bytes);
        QFETCH(qint64, milliseconds);
        QFETCH(bool, complete);
        QFETCH(QByteArray, expected);
        TransferLogEntry entry;
        entry.When = QDateTime(QDate(2026, 12, 5), QTime(9, 5, 1));
        entry.RemoteHost = host;
        entry.User = user;
        entry.Anonymous = anonymous;
        // Filled by position: bytes and milliseconds share a type, so swapping those two members
        // in the struct would still compile.
        entry.Action = {kind, path, newPath, bytes, milliseconds, complete};
        QCOMPARE(TransferLogLine(entry), "Sat Dec  5 09:05:01 2026 " + expected + '\n');
    }

    void linesAppendAndAFailureIsLoggedOnce()
    {
        QTemporaryDir folder;
        // Declared before the log, whose callback refers to it, so that it is destroyed after the
        // log.
        QStringList errors;
        TransferLog log([&](const QString& text) { errors.append(text); });
        const QString path = folder.filePath(QStringLiteral("xfer.log"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept\n");
        existing.close();
        log.SetPath(path);
        log.Record(Upload(QStringLiteral("/a")));
        QVERIFY(ReadAll(path).startsWith("kept\n"));
        // One line break from the old content and one from the new record.
        QCOMPARE(ReadAll(path).count('\n'), 2);
        QVERIFY(errors.isEmpty());

        // The folders do not exist, so both records fail, yet only the first failure is reported.
        log.SetPath(folder.filePath(QStringLiteral("no/such/folder/xfer.log")));
        log.Record(Upload(QStringLiteral("/b")));
        log.Record(Upload(QStringLiteral("/c")));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains(QStringLiteral("no/such/folder")));

        // With the path taken away, the record for /d must not reach the earlier file.
        log.SetPath(QString());
        log.Record(Upload(QStringLiteral("/d")));
        QCOMPARE(ReadAll(path).count('\n'), 2);
    }

    void reopenStartsANewFileAfterAMove()
    {
        QTemporaryDir folder;
        TransferLog log({});
        const QString path = folder.filePath(QStringLiteral("xfer.log"));
        log.SetPath(path);
        log.Record(Upload(QStringLiteral("/first")));
        // A file held open keeps its handle through a rename, so without Reopen the second line
        // could still land in xfer.log.1.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        log.Reopen();
        log.Record(Upload(QStringLiteral("/second")));
        QVERIFY(ReadAll(path + QStringLiteral(".1")).contains(" /first "));
        QVERIFY(!ReadAll(path + QStringLiteral(".1")).contains(" /second "));
        QVERIFY(ReadAll(path).contains(" /second "));
    }

    // The window has no SIGHUP: a file moved away is noticed by a later line.
    void aFileMovedAwayIsNoticedWithoutReopen()
    {
        QTemporaryDir folder;
        TransferLog log({});
        const QString path = folder.filePath(QStringLiteral("xfer.log"));
        log.SetPath(path);
        log.Record(Upload(QStringLiteral("/first")));
        QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        // The limit is in microseconds and qWait takes milliseconds; the extra 100 ms carry the
        // next record past the interval.
        QTest::qWait(int(FTP::Limits::kLogFileMoveCheckMicroseconds / 1000) + 100);
        log.Record(Upload(QStringLiteral("/second")));
        QVERIFY(!ReadAll(path + QStringLiteral(".1")).contains(" /second "));
        QVERIFY(ReadAll(path).contains(" /second "));
    }
};

// Needs no display, as nothing here uses widgets. The moc file is included below because the
// Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(TransferLogTest)
#include "tst_transferlog.moc"
