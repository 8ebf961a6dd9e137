/*
 * Tests the accounts from the users file to the logon verdict: hashing, loading and saving,
 * merging with other writers of the file, the logon service, and where the file is placed.
 * initTestCase prepares a temporary folder, two password hashes and a logon table that later tests
 * share; tests that edit rows use a table of their own. Hashing and password checks finish in the
 * background, so tests wait for them with a time limit, mostly while the event loop runs. The data
 * functions run after initTestCase and can therefore build rows from its hashes and folders.
 */
#include "accounts/AccountTable.h"
#include "platform/FileItem.h"
#include "accounts/LogonService.h"
#include "accounts/VerifiedLogons.h"
#include "accounts/PasswordHash.h"
#include "accounts/UsersFileLines.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>

// Qt Test keeps the values of a data row as QVariants, which need these declarations to hold the
// two types, Account as the element of a list.
Q_DECLARE_METATYPE(Account)
Q_DECLARE_METATYPE(LogonOutcome::Verdict)

namespace {

// Returns nothing because the QVERIFY macros leave the function they stand in with a bare return.
// Truncating matters where a test writes shorter text over a longer file.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker keeps a file that cannot be opened from comparing equal to an empty one.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs one logon and waits for its verdict.
std::optional<LogonOutcome> Logon(LogonService& service, const QString& user, const QString& password)
{
    // Filled by the callback, which the service delivers through the event loop that qWaitFor
    // keeps turning; a plain blocking wait on this thread would hold the verdict back.
    std::optional<LogonOutcome> outcome;
    service.UserLogonHandler(user, password, [&](LogonOutcome result) { outcome = result; });
    // An empty result makes the caller's check fail.
    return QTest::qWaitFor([&] { return outcome.has_value(); }, 20000) ? outcome : std::nullopt;
}

} // namespace

// Holds what the tests share. The folder and all that is written in it go when this object is
// destroyed, so tests pick distinct file names or overwrite their own.
class TestAccounts : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase first and then the slots in the order declared. A slot whose name
    // ends in _data fills the rows for the test of the same name, so the two have to be renamed
    // together.
    void initTestCase();

    void hashRoundTrip();
    void recognisesHashForm_data();
    void recognisesHashForm();

    void cellsRefuseUnstorableText_data();
    void cellsRefuseUnstorableText();
    void saveThenLoadGivesSameRows_data();
    void saveThenLoadGivesSameRows();
    void loadToleratesOddLines_data();
    void loadToleratesOddLines();
    void rowsWithoutANameAreNotSaved();
    void clearTextPasswordIsSavedAsHash();
    void clearTextPasswordsAreHashedAfterLoading();
    void unreadableLinesAreReportedAndNeverSavedOver_data();
    void unreadableLinesAreReportedAndNeverSavedOver();
    void loadOfMissingFileKeepsTable();
    void incompleteLoadForbidsSaving_data();
    void incompleteLoadForbidsSaving();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void rowsNamedFollowsEveryChange();
    void mergedKeepsBothWritersLines_data();
    void mergedKeepsBothWritersLines();
    void saveKeepsLinesWrittenSinceTheRead_data();
    void saveKeepsLinesWrittenSinceTheRead();
    void hashingFinishesBeforeTheSave();
    void reloadReadsOnlyAChangedFileAndKeepsHashes();
    void anotherHashOfThePasswordReadInTheClearKeepsTheOneMadeHere_data();
    void anotherHashOfThePasswordReadInTheClearKeepsTheOneMadeHere();
    void anotherWritersHashOfAPasswordReadInTheClearIsNoEdit_data();
    void anotherWritersHashOfAPasswordReadInTheClearIsNoEdit();

    void logonRules_data();
    void logonRules();
    void rememberedLogonForgetsAChangedPassword();
    void verifiedLogonsAreBoundedAndKeyedByHashAndPassword();
    void anonymousWithoutAccountRow_data();
    void anonymousWithoutAccountRow();
    void verdictArrivesLaterOnCallerThread();
    void anonymousSwitchIsReadWhenVerdictArrives_data();
    void anonymousSwitchIsReadWhenVerdictArrives();
    void destroyedServiceDropsVerdict();
    void waitingChecksAreBoundedAndAbandonedOnesDropped();
    void anonymousRuleWaitsForNoPasswordCheck();

    void usersFileLocation_data();
    void usersFileLocation();

private:
    QString Path(const QString& name) const { return mDir.filePath(name); }

    QTemporaryDir mDir;
    QString mSecretHash; // of "Secret"
    QString mOtherHash;  // of "Other"
    QString mRootA, mRootB, mRootC, mAnonRoot, mPlainFile;
    // Loaded once from logon-users.txt. Its one clear-text password, Carol's, is hashed in the
    // background while the first tests already run.
    AccountTable mLogonTable;
};

void TestAccounts::initTestCase()
{
    QVERIFY(mDir.isValid());
    // Keep the per-user configuration fallback inside the test's own folder.
    qputenv("XDG_CONFIG_HOME", Path("config").toUtf8());

    // Made once and reused, since each hash is deliberately slow. The two differ in password,
    // which lets a test tell a match on one row from a match on another.
    mSecretHash = HashPassword("Secret");
    mOtherHash = HashPassword("Other");
    mRootA = Path("rootA");
    mRootB = Path("rootB");
    mRootC = Path("rootC");
    mAnonRoot = Path("pub");
    for (const QString& folder : {mRootA, mRootB, mRootC, mAnonRoot})
        QVERIFY(QDir().mkpath(folder));
    mPlainFile = Path("plain.txt");
    WriteBytes(mPlainFile, "not a folder\n");

    // The logon table comes from a users file, as it does in the program.
    const QStringList lines = {
        "Alice\t" + mSecretHash + "\t" + mRootA,
        "ALICE\t" + mSecretHash + "\t" + mRootB,
        "Frank\t" + mSecretHash + "\t" + mRootA,
        "frank\t" + mOtherHash + "\t" + mRootB,
        "Bob\t\t" + mRootA,
        "Set User Name\tSet Password\tSet Root",
        "anonymous\t" + mSecretHash + "\t" + mRootC,
        "Carol\tPlain Text\t" + mRootB,
        "Dave\t" + mSecretHash + "\tSet Root",
        "Erin\t" + mSecretHash + "\t" + Path("missing"),
        "Gina\t" + mSecretHash + "\t" + mPlainFile,
    };
    // The rows are the cases of logonRules: Alice twice with one password to show that the first
    // row wins, Frank twice with different passwords to show that a later row can match, Bob
    // without a password, and Dave, Erin and Gina with a root that is relative, missing or a file.
    WriteBytes(Path("logon-users.txt"), (lines.join('\n') + '\n').toUtf8());
    QCOMPARE(mLogonTable.LoadUsersFromFile(Path("logon-users.txt")), std::nullopt);
    // One row per line: the row of prompts and the duplicate names are loaded too, not dropped.
    QCOMPARE(mLogonTable.Count(), lines.size());
}

void TestAccounts::hashRoundTrip()
{
    // Pins the scheme and its cost settings, so a change to either shows up here and not only in
    // the speed of logons.
    QVERIFY2(mSecretHash.startsWith("$argon2id$v=19$m=19456,t=2,p=1$"), qPrintable(mSecretHash));
    // A TAB or line feed in a hash would split the line of the users file that holds it.
    QVERIFY(!mSecretHash.contains('\t') && !mSecretHash.contains('\n'));
    QVERIFY(VerifyPassword(mSecretHash, "Secret"));
    QVERIFY(!VerifyPassword(mSecretHash, "secret"));
    QVERIFY(!VerifyPassword(mSecretHash, ""));
    // Clear text in the place of a hash must not match itself, or a password not yet hashed would
    // pass as its own proof.
    QVERIFY(!VerifyPassword("Secret", "Secret"));
    QVERIFY(!VerifyPassword(DummyPasswordHash(), ""));

    // A fresh salt each time; non-ASCII passwords survive the round trip.
    const QString again = HashPassword("Sécret ✓");
    QVERIFY(again != HashPassword("Sécret ✓"));
    QVERIFY(VerifyPassword(again, "Sécret ✓"));
    QVERIFY(!VerifyPassword(again, "Secret ✓"));
}

// The second row has other settings than HashPassword uses and still counts as a hash, so such a
// row of a users file is not taken for clear text and hashed again. The prompt shown in an empty
// password cell must not be mistaken for one either.
void TestAccounts::recognisesHashForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isHash");
    QTest::newRow("argon2id") << mSecretHash << true;
    QTest::newRow("argon2i") << "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g" << true;
    QTest::newRow("clear text") << "Secret" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("other scheme") << "$2y$10$abcdefghijklmnopqrstuv" << false;
    QTest::newRow("prompt") << AccountTexts::NoPasswordPrompt << false;
}

void TestAccounts::recognisesHashForm()
{
    QFETCH(QString, text);
    QFETCH(bool, isHash);
    QCOMPARE(IsPasswordHash(text), isHash);
}

// A password cell takes a hash or nothing, while clear text is turned down. Names and roots may
// hold spaces but no TAB or line break, since those separate the fields and lines of the file.
void TestAccounts::cellsRefuseUnstorableText_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("user name with space") << int(AccountTable::UserNameColumn) << "Mary Ann" << true;
    QTest::newRow("user name with TAB") << int(AccountTable::UserNameColumn) << "a\tb" << false;
    QTest::newRow("root with LF") << int(AccountTable::RootColumn) << "/srv\n/ftp" << false;
    QTest::newRow("root with CR") << int(AccountTable::RootColumn) << "/srv/ftp\r" << false;
    QTest::newRow("empty root") << int(AccountTable::RootColumn) << "" << true;
    QTest::newRow("hash as password") << int(AccountTable::PasswordColumn) << mSecretHash << true;
    QTest::newRow("no password") << int(AccountTable::PasswordColumn) << "" << true;
    QTest::newRow("clear password") << int(AccountTable::PasswordColumn) << "Secret" << false;
}

void TestAccounts::cellsRefuseUnstorableText()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto col = AccountTable::Column(column);

    AccountTable table;
    int changes = 0;
    table.Changed = [&] { ++changes; };
    // This append is the first change counted below; an accepted edit makes it two, and a refused
    // one must leave both the count and the cell as they were.
    QVERIFY(table.Append({"user", mOtherHash, "/srv"}));
    const QString before = table.Cell(0, col);

    QCOMPARE(table.SetCell(0, col, text), accepted);
    QCOMPARE(table.Cell(0, col), accepted ? text : before);
    QCOMPARE(changes, accepted ? 2 : 1);

    // The same text has to get the same answer when it arrives in a whole new row. The column
    // number serves as the index here, so the list must keep the order name, password, root.
    QStringList cells{"user", "", "/srv"};
    cells[column] = text;
    QCOMPARE(table.Append({cells[0], cells[1], cells[2]}), accepted);
    QCOMPARE(table.Count(), accepted ? 2 : 1);
}

void TestAccounts::saveThenLoadGivesSameRows_data()
{
    QTest::addColumn<QList<Account>>("rows");
    QTest::addColumn<QByteArray>("fileBytes");
    const QByteArray hash = mSecretHash.toUtf8();
    QTest::newRow("empty table, empty file") << QList<Account>{} << QByteArray();
    QTest::newRow("rows in order, duplicates kept")
        << QList<Account>{{"alice", mSecretHash, "/srv/a"}, {"bob", "", "/srv/b"},
                          {"alice", mSecretHash, "/srv/c"}, {"Jürgen", "", ""}}
        << "alice\t" + hash + "\t/srv/a\nbob\t\t/srv/b\nalice\t" + hash + "\t/srv/c\n" + QString("Jürgen\t\t\n").toUtf8();
    // A fourth field only where the row allows less than everything.
    using P = FTP::Permissions;
    // Letters are written in the order r, w, d. A row that allows nothing gets "-" rather than an
    // empty fourth field, which loading refuses; a row that allows everything has no fourth field
    // at all.
    QTest::newRow("permissions")
        << QList<Account>{{"r", "", "/r", {}, P(P::Read)},       {"w", "", "/w", {}, P(P::Write)},
                          {"d", "", "/d", {}, P(P::Delete)},     {"rw", "", "/rw", {}, P(P::Read | P::Write)},
                          {"rwd", "", "/rwd", {}, P::Everything()}, {"none", "", "/n", {}, P()}}
        << QByteArray("r\t\t/r\tr\nw\t\t/w\tw\nd\t\t/d\td\nrw\t\t/rw\trw\nrwd\t\t/rwd\nnone\t\t/n\t-\n");
}

void TestAccounts::saveThenLoadGivesSameRows()
{
    QFETCH(QList<Account>, rows);
    QFETCH(QByteArray, fileBytes);
    AccountTable table;
    for (const Account& row : rows)
        QVERIFY(table.Append(row));
    const QString path = Path("roundtrip.txt");
    // The old text is there to be replaced: a save that wrote over its start without shortening
    // the file would leave some of it behind.
    WriteBytes(path, "old\t\t/old\nlonger than what replaces it\n");

    QCOMPARE(table.SaveUsersToFile(path), std::nullopt);
    QCOMPARE(ReadBytes(path), fileBytes);
    // SECURITY: the hashes are for the owner's eyes only, whatever the old file allowed.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

    AccountTable loaded;
    // Must be gone after the load, which replaces the rows instead of adding to them.
    loaded.Append({"stale", "", ""});
    QCOMPARE(loaded.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(loaded.Rows(), rows);
    QVERIFY(!loaded.SaveWouldLoseRows());
}

// Lines that are merely untidy load without a failure: blank ones are skipped, and a carriage
// return before the line feed does not become part of the root. In the row of prompts the password
// prompt reads as no password, while the other two texts are kept as they stand.
void TestAccounts::loadToleratesOddLines_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QList<Account>>("rows");
    const QByteArray hash = mSecretHash.toUtf8();
    QTest::newRow("empty lines") << QByteArray("\n\nu\t\t/r\n\n\nv\t\t/s\n\n")
                                 << QList<Account>{{"u", "", "/r"}, {"v", "", "/s"}};
    QTest::newRow("CR LF line ends") << "u\t" + hash + "\t/r\r\nv\t\t/s\r\n"
                                     << QList<Account>{{"u", mSecretHash, "/r"}, {"v", "", "/s"}};
    QTest::newRow("no final LF") << QByteArray("u\t\t/r") << QList<Account>{{"u", "", "/r"}};
    QTest::newRow("new-row prompts") << QByteArray("Set User Name\tSet Password\tSet Root\n")
                                     << QList<Account>{{"Set User Name", "", "Set Root"}};
    QTest::newRow("empty file") << QByteArray() << QList<Account>{};
}

void TestAccounts::loadToleratesOddLines()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QList<Account>, rows);
    const QString path = Path("odd.txt");
    WriteBytes(path, fileBytes);

    AccountTable table;
    table.Append({"replaced by the load", "", ""});
    // Counts one change for the whole load, however many rows it brings, and none for the append
    // made before the handler was set.
    int changes = 0;
    table.Changed = [&] { ++changes; };
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(table.Rows(), rows);
    QCOMPARE(changes, 1);
}

// An empty name, one of blanks only and the prompt of a new row are accepted into the table, where
// the operator may still be typing, but a save leaves them out. Of the four rows only "kept"
// reaches the file.
void TestAccounts::rowsWithoutANameAreNotSaved()
{
    AccountTable table;
    for (const QString& name : {QString(), QStringLiteral("  "), AccountTexts::NewUserNamePrompt, QStringLiteral("kept")})
        QVERIFY(table.Append({name, mSecretHash, "/srv"}));
    const QString path = Path("unnamed.txt");
    QCOMPARE(table.SaveUsersToFile(path), std::nullopt);
    QCOMPARE(ReadBytes(path), "kept\t" + mSecretHash.toUtf8() + "\t/srv\n");
}

void TestAccounts::clearTextPasswordIsSavedAsHash()
{
    // Carol's row was written with the password in the clear (see initTestCase);
    // the logon rules show that exactly that text logs on.
    QTRY_VERIFY_WITH_TIMEOUT(!mLogonTable.HashingPending(), 20000);
    // Found by name and not by row number, so that lines added to the shared table do not break
    // the test.
    const auto carol = std::find_if(mLogonTable.Rows().begin(), mLogonTable.Rows().end(),
                                    [](const Account& row) { return row.UserName == "Carol"; });
    QVERIFY(carol != mLogonTable.Rows().end());
    QVERIFY(IsPasswordHash(carol->PasswordHash));

    const QString path = Path("saved-logon-users.txt");
    QCOMPARE(mLogonTable.SaveUsersToFile(path), std::nullopt);
    const QByteArray saved = ReadBytes(path);
    // The password must be absent from the whole file, not only from Carol's line; the next check
    // then finds her line with the hash and her root unchanged.
    QVERIFY(!saved.contains("Plain Text"));
    QVERIFY(saved.contains(("Carol\t" + carol->PasswordHash + "\t" + mRootB + "\n").toUtf8()));
}

// Start-up is not held up by hashing: the load returns first, the hashes come
// one by one in the background, and a logon that needs one waits for it.
void TestAccounts::clearTextPasswordsAreHashedAfterLoading()
{
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines.append(QStringLiteral("user%1\tclear %1\t%2").arg(i).arg(mRootA));
    WriteBytes(Path("clear.txt"), (lines.join('\n') + '\n').toUtf8());
    AccountTable table;
    int changes = 0;
    table.Changed = [&] { ++changes; };
    QCOMPARE(table.LoadUsersFromFile(Path("clear.txt")), std::nullopt);
    // The load raises Changed once and returns while the hashes are still due. Until a row has its
    // hash, PasswordHash is empty and the password cell shows the text read from the file.
    QCOMPARE(changes, 1);
    QVERIFY(table.HashingPending());
    QVERIFY(table.Rows().last().PasswordHash.isEmpty());
    QCOMPARE(table.Cell(19, AccountTable::PasswordColumn), QStringLiteral("clear 19"));

    LogonService service(table);
    // Asks for the last of twenty rows, whose hash was still missing a moment ago: the logon has
    // to wait for it, not refuse.
    const std::optional<LogonOutcome> last = Logon(service, "user19", "clear 19");
    QVERIFY(last && last->IsAccepted());

    QTRY_VERIFY_WITH_TIMEOUT(!table.HashingPending(), 20000);
    // One change for the load and one for all the hashing together; a change per row would have
    // made 21.
    QCOMPARE(changes, 2);
    for (const Account& row : table.Rows()) {
        QVERIFY(IsPasswordHash(row.PasswordHash));
        QCOMPARE(row.ReadyHash(), row.PasswordHash);
    }
    QVERIFY(VerifyPassword(table.Rows().at(7).PasswordHash, "clear 7"));
}

// A file that is not ours line for line is reported by line number, the
// lines that are fine are loaded, and saving over it is refused: nothing in
// it is ever rewritten with replacement characters or without its fields.
void TestAccounts::unreadableLinesAreReportedAndNeverSavedOver_data()
{
    // An empty failure text means that the exact message is not compared, and -1 that the rows are
    // not counted; the row of mixed bytes uses both.
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("rowsRead");
    const QByteArray lines = "lines that are not three TAB-separated fields of UTF-8 text and permission letters: ";
    QTest::newRow("single field") << QByteArray("u\t\t/r\nsolo\n") << QString(lines + "2") << 1;
    QTest::newRow("two and five fields") << QByteArray("u\tx\nv\t\t/r\nw\t\t/r\textra\tmore\n")
                                         << QString(lines + "1, 3") << 1;
    QTest::newRow("fourth fields that are not permissions")
        << QByteArray("a\t\t/r\trr\nb\t\t/r\trx\nc\t\t/r\t\nd\t\t/r\tR\ne\t\t/r\t-r\nf\t\t/r\tdwr\ng\t\t/r\t-\n")
        << QString(lines + "1, 2, 3, 4, 5") << 2;
    QTest::newRow("Latin-1 root") << QByteArray("u\t\t/srv/caf\xe9\nv\t\t/r\n") << QString(lines + "1") << 1;
    // The formula gives the same bytes on every run, so a failure can be repeated. Each value is a
    // remainder of 0 to 250 plus 3, hence 3 to 253, a range that includes TAB and line feed and so
    // makes many bad lines.
    QByteArray random(1024 * 1024, '\0');
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + (i >> 7) * 31) % 251 + 3);
    QTest::newRow("1 MiB of other bytes") << random << QString() << -1;
}

void TestAccounts::unreadableLinesAreReportedAndNeverSavedOver()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, failure);
    QFETCH(int, rowsRead);
    const QString path = Path("unreadable.txt");
    WriteBytes(path, fileBytes);
    AccountTable table;
    const std::optional<QString> reported = table.LoadUsersFromFile(path);
    QVERIFY(reported.has_value());
    // With very many bad lines the message does not have to list them all; it is enough that it
    // says there are more.
    if (!failure.isEmpty())
        QCOMPARE(*reported, failure);
    else
        QVERIFY2(reported->contains(QStringLiteral(" more")), qPrintable(*reported));
    if (rowsRead >= 0)
        QCOMPARE(table.Count(), rowsRead);
    QVERIFY(table.SaveWouldLoseRows());
}

// Two checks run at once; the others wait, up to a bound per client address.
// A check whose client has gone is dropped without running, and makes room.
void TestAccounts::waitingChecksAreBoundedAndAbandonedOnesDropped()
{
    LogonService service(mLogonTable);
    // With two checks running and a bound of 2, one address can have four requests under way. The
    // fifth is answered inside the call itself, before the event loop turns.
    service.SetWaitingPerAddress(2);
    QList<LogonOutcome::Verdict> verdicts;
    bool firstClientsThere = true;
    const auto check = [&](const QString& address, const std::function<bool()>& wanted) {
        service.UserLogonHandler("Alice", "Secret", [&](LogonOutcome outcome) { verdicts.append(outcome.Result); },
                                 address, wanted);
    };
    const auto present = [&] { return firstClientsThere; };
    for (int i = 0; i < 4; ++i) // two run, two wait
        check("10.0.0.1", present);
    check("10.0.0.1", present);
    QCOMPARE(verdicts, QList<LogonOutcome::Verdict>{LogonOutcome::Verdict::TooManyWaiting});
    check("10.0.0.2", [] { return true; }); // another address has room
    QCOMPARE(verdicts.size(), 1);

    // The two waiting clients leave: their checks make room and never run.
    firstClientsThere = false;
    // This request finds the queue of its address full of clients that have left; they are dropped
    // and it takes a place, so no second refusal appears.
    check("10.0.0.1", [] { return true; });
    QCOMPARE(verdicts.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), 5, 20000);
    QVERIFY(!QTest::qWaitFor([&] { return verdicts.size() > 5; }, 500));
    QCOMPARE(verdicts.count(LogonOutcome::Verdict::Accepted), 4);
}

// While the workers are busy and no check of this address may wait, the
// anonymous rule still decides: it has no password to check.
void TestAccounts::anonymousRuleWaitsForNoPasswordCheck()
{
    AccountTable table;
    table.Append({"alice", mSecretHash, mRootA, {}});
    LogonService service(table);
    service.SetAnonRoot(mAnonRoot);
    service.SetAnonymousAllowed(true);
    // One place to wait, which the third of the requests below takes. A fourth that needed a
    // password check would be turned down for this address.
    service.SetWaitingPerAddress(1);
    QList<LogonOutcome::Verdict> verdicts;
    for (int i = 0; i < 3; ++i) // two run, one waits
        service.UserLogonHandler("Alice", "Secret", [&](LogonOutcome outcome) { verdicts.append(outcome.Result); },
                                 "10.0.0.1");
    std::optional<LogonOutcome> anonymous;
    service.UserLogonHandler("Anonymous", "guest@", [&](LogonOutcome outcome) { anonymous = outcome; }, "10.0.0.1");
    // Even without a password to check, the verdict does not come within the call.
    QVERIFY(!anonymous);
    QTRY_VERIFY_WITH_TIMEOUT(anonymous.has_value(), 20000);
    QCOMPARE(anonymous->Result, LogonOutcome::Verdict::Accepted);
    QVERIFY(anonymous->ByAnonymousRule);
    QCOMPARE(anonymous->RootPath, mAnonRoot);
    // The password checks that were ahead still finish; the anonymous logon did not push them out.
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), 3, 20000);
}

// Looks names up without regard to letter case and expects the row numbers in table order. Each
// kind of change is followed by lookups of both the names it touched and the names it moved, since
// a lookup that remembers row numbers goes stale when rows shift.
void TestAccounts::rowsNamedFollowsEveryChange()
{
    AccountTable table;
    for (const char* name : {"Alice", "bob", "ALICE", "\u00c4rger", "\U00010400x"})
        QVERIFY(table.Append({QString::fromUtf8(name), "", "/srv", {}}));
    const auto named = [&](const char* name) { return table.RowsNamed(QString::fromUtf8(name)); };
    QCOMPARE(named("alice"), (QList<int>{0, 2}));
    QCOMPARE(named("BOB"), QList<int>{1});
    QCOMPARE(named("\u00e4RGER"), QList<int>{3});
    QCOMPARE(named("\U00010428X"), QList<int>{4}); // letter case beyond the first 65,536 code points
    // Letter case is ignored but blanks are not: a trailing space makes another name.
    QCOMPARE(named("alice "), QList<int>());
    QCOMPARE(named("nobody"), QList<int>());
    // Removing row 0 moves the others up by one: "bob" goes from 1 to 0 and "ALICE" from 2 to 1.
    QVERIFY(table.Remove(0));
    QCOMPARE(named("alice"), QList<int>{1});
    QCOMPARE(named("bob"), QList<int>{0});
    // Renames bob's row, so the old name must find nothing and the new one both rows.
    QVERIFY(table.SetCell(0, AccountTable::UserNameColumn, "alice"));
    QCOMPARE(named("alice"), (QList<int>{0, 1}));
    QCOMPARE(named("bob"), QList<int>());
    // Four rows were left after the removal, so the new one has number 4.
    QVERIFY(table.Append({"Bob", "", "/srv", {}}));
    QCOMPARE(named("bob"), QList<int>{4});
    const QString path = Path("named.txt");
    WriteBytes(path, "carol\t\t/srv\nCarol\t\t/srv\n");
    // A load replaces the rows, and the names known before it must be forgotten with them.
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(named("CAROL"), (QList<int>{0, 1}));
    QCOMPARE(named("alice"), QList<int>());
}

// A users file that does not exist yet is no failure. The rows stay, Changed is not raised, and
// saving stays allowed, because there is nothing in the file to lose.
void TestAccounts::loadOfMissingFileKeepsTable()
{
    AccountTable table;
    table.Append({"kept", "", "/srv"});
    int changes = 0;
    table.Changed = [&] { ++changes; };
    QCOMPARE(table.LoadUsersFromFile(Path("no-such-file.txt")), std::nullopt);
    QCOMPARE(table.Rows(), (QList<Account>{{"kept", "", "/srv"}}));
    QVERIFY(!table.SaveWouldLoseRows());
    QCOMPARE(changes, 0);
}

void TestAccounts::incompleteLoadForbidsSaving_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("rowsKept");
    // Opening fails: the table must stay as it was.
    QTest::newRow("folder in place of the file") << mRootA << true;
    // Opening succeeds and the first read fails with EINVAL: the loopback
    // interface has no link speed.
    QTest::newRow("read fails") << "/sys/class/net/lo/speed" << false;
}

// Whether the file could not be opened or broke off while being read, it may hold accounts that
// the table does not, so saving over it is barred. Rows survive only the first kind of failure:
// once reading has begun the old ones are gone.
void TestAccounts::incompleteLoadForbidsSaving()
{
    QFETCH(QString, path);
    QFETCH(bool, rowsKept);
    // The link speed file belongs to Linux's sysfs and may be absent, in a container for example;
    // a missing file would test another rule.
    if (!FileItem::ForPath(path).Exists())
        QSKIP("this machine has no such file");

    AccountTable table;
    table.Append({"before", "", "/srv"});
    const std::optional<QString> failure = table.LoadUsersFromFile(path);
    QVERIFY(failure.has_value());
    QVERIFY(!failure->isEmpty());
    QVERIFY(table.SaveWouldLoseRows());
    QCOMPARE(table.Count(), rowsKept ? 1 : 0);

    // A later complete load lifts the ban.
    WriteBytes(Path("good.txt"), "u\t\t/r\n");
    QCOMPARE(table.LoadUsersFromFile(Path("good.txt")), std::nullopt);
    QVERIFY(!table.SaveWouldLoseRows());
}

void TestAccounts::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("withOldFile");
    QTest::addColumn<bool>("limitFileSize");
    // /proc takes no new files, whoever asks; there can be no old file there.
    QTest::newRow("unwritable folder") << "/proc" << false << false;
    // Writes past the limit fail with EFBIG, even for root: the failure comes
    // after the temporary file was created and partly written.
    QTest::newRow("write fails partway") << Path("limited") << true << true;
}

// A save that fails must report why and leave the old file byte for byte as it was.
void TestAccounts::failedSaveKeepsOldFile()
{
    QFETCH(QString, folder);
    QFETCH(bool, withOldFile);
    QFETCH(bool, limitFileSize);
    const QString path = folder + "/Users.txt";
    const QByteArray oldBytes = "old\t\t/old\n";
    if (withOldFile) {
        QVERIFY(QDir().mkpath(folder));
        WriteBytes(path, oldBytes);
    }

    AccountTable table;
    QVERIFY(table.Append({"new", mSecretHash, "/srv/new"}));

    std::optional<QString> failure;
    {
        rlimit saved{};
        if (limitFileSize) {
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            // The default action of SIGXFSZ ends the process. Ignored, it lets the write return
            // EFBIG, which is the error the test wants to see handled.
            std::signal(SIGXFSZ, SIG_IGN);
            // Eight bytes are fewer than the one row needs, so the write breaks off inside it. The
            // hard limit stays as it was, since an ordinary process could not raise it again.
            const rlimit small{8, saved.rlim_max};
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // The limit holds for the whole process, the test's own output included, so it is lifted
        // as soon as the block with the save ends.
        const auto restore = qScopeGuard([&] {
            if (limitFileSize)
                setrlimit(RLIMIT_FSIZE, &saved);
        });
        failure = table.SaveUsersToFile(path);
    }
    QVERIFY(failure.has_value());
    QVERIFY(!failure->isEmpty());
    if (withOldFile) {
        QCOMPARE(ReadBytes(path), oldBytes);
        // The old file is the only one left: the temporary file is cleaned up after the failure.
        // Hidden files are listed too, in case its name starts with a dot.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Users.txt"});
    }
}

void TestAccounts::logonRules_data()
{
    using V = LogonOutcome::Verdict;
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("anonymousAllowed");
    QTest::addColumn<LogonOutcome::Verdict>("verdict");
    QTest::addColumn<QString>("root");    // accepted root, or the refused account's root
    QTest::addColumn<QString>("account"); // the account that matched; none for the anonymous rule

    // A plain refusal carries neither account nor root. RefusedBadRoot carries both, because it is
    // reached only once the password has matched: Dave with a wrong password gets the plain
    // refusal.
    QTest::newRow("exact") << "Alice" << "Secret" << false << V::Accepted << mRootA << "Alice";
    QTest::newRow("user name in other case, first row wins") << "aLICE" << "Secret" << false << V::Accepted << mRootA << "Alice";
    QTest::newRow("password in other case") << "Alice" << "secret" << false << V::Refused << "" << "";
    QTest::newRow("user name not trimmed") << " Alice" << "Secret" << false << V::Refused << "" << "";
    QTest::newRow("password not trimmed") << "Alice" << "Secret " << false << V::Refused << "" << "";
    // "Other" fails against the first Frank row and matches the second, so the logon gets that
    // row's root, mRootB, and its spelling of the name.
    QTest::newRow("first row whose password matches") << "FRANK" << "Other" << false << V::Accepted << mRootB << "frank";
    // An account without a password accepts nothing, not even an empty one. logonRules picks out
    // these two rows by the start of their tag, "no password", so renaming them changes what it
    // checks.
    QTest::newRow("no password, empty offered") << "Bob" << "" << false << V::Refused << "" << "";
    QTest::newRow("no password, text offered") << "Bob" << "x" << false << V::Refused << "" << "";
    QTest::newRow("new-row prompts") << "Set User Name" << "Set Password" << false << V::Refused << "" << "";
    QTest::newRow("clear text from file") << "carol" << "Plain Text" << false << V::Accepted << mRootB << "Carol";
    QTest::newRow("clear text from file, other case") << "carol" << "plain text" << false << V::Refused << "" << "";
    QTest::newRow("unknown user") << "Nobody" << "Secret" << true << V::Refused << "" << "";
    QTest::newRow("anonymous row, switch off") << "anonymous" << "Secret" << false << V::Accepted << mRootC << "anonymous";
    // A row named anonymous is tried first, and its own root wins when the password matches. Only
    // when it does not match, as two rows further down, does the switch decide and give the
    // anonymous root.
    QTest::newRow("anonymous row beats switch") << "Anonymous" << "Secret" << true << V::Accepted << mRootC << "anonymous";
    QTest::newRow("anonymous row mismatch, switch off") << "anonymous" << "x" << false << V::Refused << "" << "";
    QTest::newRow("anonymous row mismatch, switch on") << "ANONYMOUS" << "" << true << V::Accepted << mAnonRoot << "";
    QTest::newRow("relative root") << "Dave" << "Secret" << false << V::RefusedBadRoot << "Set Root" << "Dave";
    QTest::newRow("relative root, wrong password") << "Dave" << "x" << false << V::Refused << "" << "";
    QTest::newRow("missing root") << "erin" << "Secret" << false << V::RefusedBadRoot << Path("missing") << "Erin";
    QTest::newRow("root is a file") << "Gina" << "Secret" << false << V::RefusedBadRoot << mPlainFile << "Gina";
}

void TestAccounts::logonRules()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, anonymousAllowed);
    QFETCH(LogonOutcome::Verdict, verdict);
    QFETCH(QString, root);
    QFETCH(QString, account);

    // A new service for each row, so that a logon remembered during one row cannot decide another.
    LogonService service(mLogonTable);
    service.SetAnonRoot(mAnonRoot);
    service.SetAnonymousAllowed(anonymousAllowed);
    // The second logon may be known from the first without the slow hash: it
    // must be decided alike.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<LogonOutcome> outcome = Logon(service, user, password);
        QVERIFY(outcome);
        QCOMPARE(outcome->Result, verdict);
        QCOMPARE(outcome->RootPath, root);
        QCOMPARE(outcome->UserName, account);
        // An accepted logon without an account name can only have come from the anonymous rule; a
        // refusal must not set the flag.
        QCOMPARE(outcome->ByAnonymousRule, verdict == LogonOutcome::Verdict::Accepted && account.isEmpty());
        // The log line explains only what the operator can put right, a bad root or a missing
        // password. A wrong password or an unknown name leaves it empty.
        if (verdict == LogonOutcome::Verdict::RefusedBadRoot) {
            QVERIFY(outcome->LogLine().contains('"' + account + '"'));
            QVERIFY(outcome->LogLine().endsWith(root));
        } else if (QByteArray(QTest::currentDataTag()).startsWith("no password")) {
            // The operator learns why an account cannot log on.
            QCOMPARE(outcome->LogLine(), AccountTexts::LogonRefusedNoPassword(QStringLiteral("Bob")));
        } else {
            QVERIFY(outcome->LogLine().isEmpty());
        }
    }
}

// The second logon may be answered from memory, so the test goes on to show what memory must not
// do: let a nearly equal password in, or keep the old one alive after the account's password has
// changed.
void TestAccounts::rememberedLogonForgetsAChangedPassword()
{
    AccountTable table;
    WriteBytes(Path("one-user.txt"), ("Hana\t" + mSecretHash + "\t" + mRootA + "\n").toUtf8());
    QCOMPARE(table.LoadUsersFromFile(Path("one-user.txt")), std::nullopt);
    LogonService service(table);
    QCOMPARE(Logon(service, "Hana", "Secret")->Result, LogonOutcome::Verdict::Accepted);
    QCOMPARE(Logon(service, "Hana", "Secret")->Result, LogonOutcome::Verdict::Accepted);
    QCOMPARE(Logon(service, "Hana", "Secrets")->Result, LogonOutcome::Verdict::Refused);
    QVERIFY(table.SetPassword(0, "Changed"));
    QCOMPARE(Logon(service, "Hana", "Secret")->Result, LogonOutcome::Verdict::Refused);
    QCOMPARE(Logon(service, "Hana", "Changed")->Result, LogonOutcome::Verdict::Accepted);
}

void TestAccounts::verifiedLogonsAreBoundedAndKeyedByHashAndPassword()
{
    VerifiedLogons logons;
    // Hash and password count as a pair: changing either one makes the logon unknown again. A pair
    // of empty strings is not known either.
    logons.Remember(mSecretHash, "Secret");
    QVERIFY(logons.Knows(mSecretHash, "Secret"));
    QVERIFY(!logons.Knows(mSecretHash, "secret"));
    QVERIFY(!logons.Knows(mOtherHash, "Secret"));
    QVERIFY(!logons.Knows(QString(), QString()));
    // Past the bound the oldest goes first.
    for (int i = 0; i < FTP::Limits::kVerifiedLogonsKept; ++i)
        logons.Remember(QStringLiteral("hash %1").arg(i), "p");
    // The loop added as many entries as are kept, one more in total than fits, so the first has
    // gone while the newest is still there.
    QVERIFY(!logons.Knows(mSecretHash, "Secret"));
    QVERIFY(logons.Knows(QStringLiteral("hash %1").arg(FTP::Limits::kVerifiedLogonsKept - 1), "p"));
}

// Covers the anonymous rule when the table has no row of that name. The password then plays no
// part, but the name must still match exactly apart from letter case, and a usable root has to be
// set.
void TestAccounts::anonymousWithoutAccountRow_data()
{
    using V = LogonOutcome::Verdict;
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<std::optional<QString>>("anonRoot");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<LogonOutcome::Verdict>("verdict");

    // Typed as an optional on purpose: Qt Test checks each value against the type of its column,
    // and a bare QString would not match it.
    const std::optional<QString> root = mAnonRoot;
    QTest::newRow("on, empty password") << true << root << "Anonymous" << "" << V::Accepted;
    QTest::newRow("on, any password") << true << root << "anonymous" << "me@example.org" << V::Accepted;
    QTest::newRow("on, name not trimmed") << true << root << "anonymous " << "" << V::Refused;
    QTest::newRow("off") << false << root << "anonymous" << "" << V::Refused;
    QTest::newRow("on, no root chosen") << true << std::optional<QString>() << "anonymous" << "" << V::RefusedBadRoot;
    QTest::newRow("on, relative root") << true << std::optional<QString>("pub") << "anonymous" << "" << V::RefusedBadRoot;
}

void TestAccounts::anonymousWithoutAccountRow()
{
    QFETCH(bool, allowed);
    QFETCH(std::optional<QString>, anonRoot);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(LogonOutcome::Verdict, verdict);

    AccountTable table;
    // An unrelated account, so that the lookup misses in a table that is not empty.
    table.Append({"someone", mSecretHash, mRootA});
    LogonService service(table);
    service.SetAnonRoot(anonRoot);
    service.SetAnonymousAllowed(allowed);
    const std::optional<LogonOutcome> outcome = Logon(service, user, password);
    QVERIFY(outcome);
    QCOMPARE(outcome->Result, verdict);
    if (verdict == LogonOutcome::Verdict::Accepted)
        QCOMPARE(outcome->RootPath, *anonRoot);
    // No account row is involved, so a bad anonymous root is reported under the fixed anonymous
    // name.
    if (verdict == LogonOutcome::Verdict::RefusedBadRoot)
        QCOMPARE(outcome->UserName, AccountTexts::AnonymousUserName);
}

void TestAccounts::verdictArrivesLaterOnCallerThread()
{
    LogonService service(mLogonTable);
    std::optional<LogonOutcome> outcome;
    QThread* deliveredOn = nullptr;
    service.UserLogonHandler("Alice", "Secret", [&](LogonOutcome result) {
        outcome = result;
        deliveredOn = QThread::currentThread();
    });
    // Nothing may arrive before the call returns, so a caller can finish its own set-up first.
    QVERIFY(!outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
    // The password is checked on a worker thread, but the callback runs on the thread that asked,
    // so it can touch that thread's objects without a lock.
    QCOMPARE(deliveredOn, QThread::currentThread());
    QVERIFY(outcome->IsAccepted());
}

// The operator may turn the switch while a logon is on its way; the setting at the time of the
// verdict counts, in both directions.
void TestAccounts::anonymousSwitchIsReadWhenVerdictArrives_data()
{
    QTest::addColumn<bool>("allowedAtCall");
    QTest::addColumn<bool>("allowedAtVerdict");
    QTest::newRow("switched off meanwhile") << true << false;
    QTest::newRow("switched on meanwhile") << false << true;
}

void TestAccounts::anonymousSwitchIsReadWhenVerdictArrives()
{
    QFETCH(bool, allowedAtCall);
    QFETCH(bool, allowedAtVerdict);
    AccountTable table;
    LogonService service(table);
    service.SetAnonRoot(mAnonRoot);
    service.SetAnonymousAllowed(allowedAtCall);
    std::optional<LogonOutcome> outcome;
    // The verdict waits for the event loop, even though the table is empty. That leaves room to
    // turn the switch on the next line before the logon is decided.
    service.UserLogonHandler("anonymous", "", [&](LogonOutcome result) { outcome = result; });
    service.SetAnonymousAllowed(allowedAtVerdict);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
    QCOMPARE(outcome->IsAccepted(), allowedAtVerdict);
}

void TestAccounts::destroyedServiceDropsVerdict()
{
    bool called = false;
    auto service = std::make_unique<LogonService>(mLogonTable);
    service->UserLogonHandler("Alice", "Secret", [&](LogonOutcome) { called = true; });
    // The check may be running or queued at this point. Waiting for the thread pool lets it end,
    // and the two event calls then deliver whatever it posted, so a verdict that outlived its
    // service would show up here.
    service.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// The layout words say what exists beside the executable beforehand. The folder named after the
// program is preferred to the plain one, a file of that name does not count as a folder, and with
// neither present the plain one is made.
void TestAccounts::usersFileLocation_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expectedFolder"); // below the executable folder, or "<config>"
    QTest::newRow("named resources folder") << "named" << "tavrin Resources";
    QTest::newRow("named and plain, named wins") << "named plain" << "tavrin Resources";
    QTest::newRow("plain resources folder") << "plain" << "Resources";
    QTest::newRow("named is a file") << "named-file" << "Resources";
    QTest::newRow("none: plain one is created") << "" << "Resources";
    QTest::newRow("nothing creatable") << "blocked" << "<config>";
}

void TestAccounts::usersFileLocation()
{
    QFETCH(QString, layout);
    QFETCH(QString, expectedFolder);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString executableFolder = base.filePath("bin");
    QVERIFY(QDir().mkpath(executableFolder));
    // Tested before "named", which the text "named-file" also contains.
    if (layout.contains("named-file"))
        WriteBytes(executableFolder + "/tavrin Resources", "");
    else if (layout.contains("named"))
        QVERIFY(QDir().mkpath(executableFolder + "/tavrin Resources"));
    if (layout.contains("plain"))
        QVERIFY(QDir().mkpath(executableFolder + "/Resources"));
    if (layout == "blocked") {
        // Below a regular file no folder can be made.
        WriteBytes(base.filePath("file"), "");
        executableFolder = base.filePath("file/bin");
    }

    // The second argument supplies the first word of the folder's name, "tavrin Resources".
    const QString path = UsersFilePathFor(FileItem::ForPath(executableFolder), "tavrin");

    const QString folder = expectedFolder == "<config>"
        ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        : executableFolder + '/' + expectedFolder;
    // Guards the test itself: the per-user folder must be the one redirected in initTestCase, not
    // that of the person running the tests.
    QVERIFY(folder.startsWith(mDir.path()) || folder.startsWith(base.path()));
    QCOMPARE(path, folder + "/Users.txt");
    QVERIFY(FileItem::ForPath(folder).IsFolder());
    // Finding the place leaves nothing behind in it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// In these rows the result is our lines in our order, less those they removed from the base,
// followed by the lines they added in their order. When both "both appended", x stays after b, and
// their blank line and c come last.
void TestAccounts::mergedKeepsBothWritersLines_data()
{
    QTest::addColumn<QStringList>("base");
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QStringList>("merged");
    const QStringList ab{"a", "b"};
    QTest::newRow("they appended") << ab << ab << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
    QTest::newRow("both appended") << ab << QStringList{"a", "b", "x"} << QStringList{"a", "", "b", "c"}
                                   << QStringList{"a", "b", "x", "", "c"};
    QTest::newRow("they removed what we kept") << ab << QStringList{"a", "b", "x"} << QStringList{"b"}
                                               << QStringList{"b", "x"};
    // Both sides replaced "a", so neither replacement is dropped: ours keeps its place and theirs
    // is added at the end.
    QTest::newRow("they changed what we changed") << ab << QStringList{"a2", "b"} << QStringList{"a3", "b"}
                                                  << QStringList{"a2", "b", "a3"};
}

void TestAccounts::mergedKeepsBothWritersLines()
{
    QFETCH(QStringList, base);
    QFETCH(QStringList, ours);
    QFETCH(QStringList, theirs);
    QFETCH(QStringList, merged);
    QCOMPARE(UsersFileLines::Merged(base, ours, theirs), merged);
}

void TestAccounts::saveKeepsLinesWrittenSinceTheRead_data()
{
    QTest::addColumn<bool>("withEdits");
    QTest::newRow("hashes only") << false;
    QTest::newRow("the table's edits") << true;
}

// The file changes between the read and the save: the save reads it again and
// keeps what was written meanwhile, in its place.
void TestAccounts::saveKeepsLinesWrittenSinceTheRead()
{
    QFETCH(bool, withEdits);
    const QString path = Path("racing.txt");
    const QString alice = "alice\tpw1\t" + mRootA;
    const QString bob = "bob\tpw2\t" + mRootB;
    WriteBytes(path, (alice + '\n').toUtf8());
    AccountTable table;
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    // Returns how many passwords are still without a hash when the time is up. 0 is needed here,
    // since the save below is expected to write alice's hash.
    QCOMPARE(table.FinishHashing(std::chrono::seconds(20)), 0);
    // Plays the other writer: alice's line is as it was read, with a blank line and bob new after
    // it.
    WriteBytes(path, (alice + "\n\n" + bob + '\n').toUtf8());

    QCOMPARE(withEdits ? table.SaveUsersToFile(path) : table.SaveHashesToFile(path), std::nullopt);
    const QList<QByteArray> lines = ReadBytes(path).split('\n');
    // Three lines, each ending in a line feed, split into four pieces, the last of them empty.
    QCOMPARE(lines.size(), 4);
    const QList<QByteArray> first = lines[0].split('\t');
    QCOMPARE(first[0], "alice");
    QVERIFY(VerifyPassword(QString::fromUtf8(first[1]), "pw1"));
    QCOMPARE(first[2], mRootA.toUtf8());
    // The blank line and bob's come back byte for byte, his password still in the clear, because
    // the table never read that line and has no hash for it.
    QCOMPARE(lines.mid(1), (QList<QByteArray>{"", bob.toUtf8(), ""}));
}

// Several passwords are hashed within one call, and each must end up on its own line. A result
// that landed on the wrong row would fail VerifyPassword, as the eight passwords all differ.
void TestAccounts::hashingFinishesBeforeTheSave()
{
    const QString path = Path("eight-clear.txt");
    QByteArray text;
    for (int i = 0; i < 8; ++i)
        text += QStringLiteral("user%1\tclear %1\t%2\n").arg(i).arg(mRootA).toUtf8();
    WriteBytes(path, text);
    AccountTable table;
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(table.FinishHashing(std::chrono::seconds(20)), 0);
    QVERIFY(!table.HashingPending());
    QCOMPARE(table.SaveHashesToFile(path), std::nullopt);
    const QList<QByteArray> lines = ReadBytes(path).split('\n');
    // Eight lines and the empty piece after the last line feed.
    QCOMPARE(lines.size(), 9);
    for (int i = 0; i < 8; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        QCOMPARE(fields[0], QStringLiteral("user%1").arg(i).toUtf8());
        QVERIFY2(VerifyPassword(QString::fromUtf8(fields[1]), QStringLiteral("clear %1").arg(i)), lines[i]);
    }
}

// Follows one file through its life: read, left alone, extended by another writer, then saved from
// here. Only the extension may count as a change.
void TestAccounts::reloadReadsOnlyAChangedFileAndKeepsHashes()
{
    const QString path = Path("reloaded.txt");
    const QByteArray alice = ("alice\tpw1\t" + mRootA + '\n').toUtf8();
    WriteBytes(path, alice);
    AccountTable table;
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(table.FinishHashing(std::chrono::seconds(20)), 0);
    const QString hash = table.Row(0).ReadyHash();
    QVERIFY(IsPasswordHash(hash));
    QCOMPARE(table.ReloadUsersFromFile(path, AccountTable::Edits::None).Changed, false);

    // Read again in the clear, the same password keeps its hash: a new salt
    // would look like a new password to the sessions that logged on with it.
    WriteBytes(path, alice + ("bob\tpw2\t" + mRootB + '\n').toUtf8());
    const AccountTable::Reload reload = table.ReloadUsersFromFile(path, AccountTable::Edits::None);
    QVERIFY(reload.Changed);
    QCOMPARE(reload.Failure, std::nullopt);
    QCOMPARE(table.Count(), 2);
    // bob's arrival made the whole file be read again, and alice's password came with it in the
    // clear, yet her hash is the very one made before.
    QCOMPARE(table.Row(0).ReadyHash(), hash);
    QCOMPARE(table.Row(1).UserName, QStringLiteral("bob"));

    // Our own save is no change.
    QVERIFY(table.FinishHashing(std::chrono::seconds(20)) == 0);
    QCOMPARE(table.SaveHashesToFile(path), std::nullopt);
    // Both passwords begin with "pw" right after a TAB, whereas a hash begins with "$", so this
    // finds clear text only.
    QVERIFY(!ReadBytes(path).contains("\tpw"));
    QCOMPARE(table.ReloadUsersFromFile(path, AccountTable::Edits::None).Changed, false);
}

void TestAccounts::anotherHashOfThePasswordReadInTheClearKeepsTheOneMadeHere_data()
{
    QTest::addColumn<QString>("password"); // what takes the place of "pw1" in the file
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<bool>("checked"); // whether the table has to check the new hash
    QTest::addColumn<bool>("same");
    // Hashes of one password with different salts cannot be compared as text, so the table has to
    // verify the new one. Another password in the clear is known to differ at once and needs no
    // check.
    QTest::newRow("another salt's hash of it") << "pw1" << true << true << true;
    QTest::newRow("a hash of another password") << "pw2" << true << true << false;
    QTest::newRow("another password in the clear") << "pw2" << false << false << false;
}

// Servers that share the file each hash a password read in the clear with a
// salt of their own; the first to save writes its hash, and to the others it
// must be the same password, or their sessions would end.
void TestAccounts::anotherHashOfThePasswordReadInTheClearKeepsTheOneMadeHere()
{
    QFETCH(QString, password);
    QFETCH(bool, hashed);
    QFETCH(bool, checked);
    QFETCH(bool, same);
    // A file for each row, named by its tag, so that one row's content does not pass for
    // another's.
    const QString path = Path(QStringLiteral("shared-%1.txt").arg(QTest::currentDataTag()));
    WriteBytes(path, ("alice\tpw1\t" + mRootA + '\n').toUtf8());
    AccountTable table;
    int checks = 0;
    table.RehashesChecked = [&] { ++checks; };
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(table.FinishHashing(std::chrono::seconds(20)), 0);
    // Stands for a session that logged on with this hash. HoldsPasswordOf tells whether such a
    // session may stay.
    const QString madeHere = table.Row(0).ReadyHash();
    QVERIFY(table.Row(0).HoldsPasswordOf(madeHere));

    // Built once, before the loop, because another call to HashPassword would give another salt:
    // both texts have to carry the same hash, and only bob's line makes the second differ.
    const QString alice = "alice\t" + (hashed ? HashPassword(password) : password) + '\t' + mRootA + '\n';
    // Read twice before the check ends: the second read waits for the same check.
    for (const QString& text : {alice, alice + "bob\t\t" + mRootB + '\n'}) {
        WriteBytes(path, text.toUtf8());
        QVERIFY(table.ReloadUsersFromFile(path, AccountTable::Edits::None).Changed);
        // Until the check says otherwise, the sessions keep their logon.
        QCOMPARE(table.Row(0).HoldsPasswordOf(madeHere), checked);
    }
    // Two reads met the new hash, but it is checked once. Where no check is due there is nothing
    // to wait for, and the result must hold already.
    if (checked)
        QTRY_COMPARE_WITH_TIMEOUT(checks, 1, 20000);
    QCOMPARE(table.Row(0).HoldsPasswordOf(madeHere), same);
    QCOMPARE(table.Row(0).Rehashing, nullptr); // the clear text is gone

    // What the check found stays while the line does.
    WriteBytes(path, (alice + "carol\t\t" + mRootB + '\n').toUtf8());
    QVERIFY(table.ReloadUsersFromFile(path, AccountTable::Edits::None).Changed);
    QCOMPARE(table.Row(0).HoldsPasswordOf(madeHere), same);
    // Leaves time for a needless second check to be reported before the count is compared.
    QTest::qWait(200);
    QCOMPARE(checks, checked ? 1 : 0);
}

// The two ways in which the table meets the other writer's hash: when it saves its own rows, and
// when it reads the file again while keeping its edits.
void TestAccounts::anotherWritersHashOfAPasswordReadInTheClearIsNoEdit_data()
{
    QTest::addColumn<bool>("save"); // else read again, keeping edits
    QTest::newRow("saved") << true;
    QTest::newRow("read again") << false;
}

// The table hashed a password it read in the clear, and another writer put
// its own hash of it there meanwhile: the file holds one line for it, theirs.
void TestAccounts::anotherWritersHashOfAPasswordReadInTheClearIsNoEdit()
{
    QFETCH(bool, save);
    // The flag enters the name as 1 or 0, so the two rows use separate files.
    const QString path = Path(QStringLiteral("rehashed-%1.txt").arg(save));
    WriteBytes(path, ("alice\tpw1\t" + mRootA + '\n').toUtf8());
    AccountTable table;
    QCOMPARE(table.LoadUsersFromFile(path), std::nullopt);
    QCOMPARE(table.FinishHashing(std::chrono::seconds(20)), 0);
    const QString theirs = HashPassword("pw1");
    // alice's line with the other writer's hash, and a new account after it.
    const QByteArray written = ("alice\t" + theirs + '\t' + mRootA + "\nbob\t\t" + mRootB + '\n').toUtf8();
    WriteBytes(path, written);

    if (save) {
        // Two different replacements of one line would normally both be kept, as in the last row
        // of the merge test. Here they are hashes of one password, so the file must stay exactly
        // as the other writer left it, with a single alice.
        QCOMPARE(table.SaveUsersToFile(path), std::nullopt);
        QCOMPARE(ReadBytes(path), written);
    } else {
        QVERIFY(table.ReloadUsersFromFile(path, AccountTable::Edits::Kept).Changed);
        // Two rows, not three: alice's takes over the hash from the file, and the one made here
        // does not survive as an edit beside it.
        QCOMPARE(table.Count(), 2);
        QCOMPARE(table.Row(0).PasswordHash, theirs);
        QCOMPARE(table.Row(1).UserName, QStringLiteral("bob"));
    }
}

// Gives the tests a QCoreApplication, whose event loop delivers the verdicts and the finished
// hashes, without needing a display. The moc file is included because the class with Q_OBJECT is
// defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
