// The protocol's pure parts, by tables: default reply texts, line framing,
// the verb/argument split, percent decoding, root containment and the data
// address texts.

#include "ftp/Arguments.h"
#include "ftp/Connection.h"
#include "ftp/DataEndpoint.h"
#include "ftp/LineFramer.h"
#include "ftp/NamePattern.h"
#include "ftp/Replies.h"
#include "ftp/VirtualPath.h"

#include <QTest>

using namespace FTP;

// Qt Test pairs each test with the function of the same name plus "_data" and runs it once per
// row. Most tests hand a row to one function and compare the result; the framing tests feed a
// LineFramer step by step because its state is what they check, and the socket error test opens
// real loopback sockets.
class ProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void formatCode_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("530") << qint64(530) << "You are not logged in.";
        // The wait has a default of 10, used when the caller passes no RETRYAFTER pair.
        QTest::newRow("120 default wait") << qint64(120) << "Service ready in 10 minutes.";
        // Without an IP pair the placeholder itself stays in the text. Its own angle brackets sit
        // inside the pair that belongs to the reply, hence the doubled ones.
        QTest::newRow("227 placeholder") << qint64(227) << "Entering passive mode <<h1,h2,h3,h4,p1,p2>>.";
        QTest::newRow("452") << qint64(452) << "Requested action not taken.";
        QTest::newRow("550") << qint64(550) << "Requested action not taken.";
        QTest::newRow("553") << qint64(553) << "Requested action not taken.";
        QTest::newRow("110 without full stop") << qint64(110) << "Restart marker reply";
        // 299 is a well-formed code without an entry and 7 is no reply code at all; both fall back
        // to the same text instead of failing.
        QTest::newRow("not in the table") << qint64(299) << "Unknown.";
        QTest::newRow("outside 100-999") << qint64(7) << "Unknown.";
    }

    void formatCode()
    {
        QFETCH(qint64, code);
        QFETCH(QString, text);
        QCOMPARE(FormatCode(code), text);
    }

    void formatCodePairs()
    {
        // When a key is given twice the last value wins: 5, then 7, gives 7 minutes.
        QCOMPARE(FormatCode(120, {{"RETRYAFTER", "5"}, {"RETRYAFTER", "7"}}), QStringLiteral("Service ready in 7 minutes."));
        QCOMPARE(FormatCode(227, {{"IP", "1,2,3,4,5,6"}}), QStringLiteral("Entering passive mode <1,2,3,4,5,6>."));
        // A pair whose key has no placeholder in the text is ignored.
        QCOMPARE(FormatCode(200, {{"IP", "x"}}), QStringLiteral("Command successful."));
        QCOMPARE(CRLF(), QStringLiteral("\r\n"));
    }

    // Time is rounded to hundredths of a second. 1234567 µs is 123.4567 hundredths, so 1.23;
    // 999999 µs is 99.9999, which rounds to 100 and must carry into 1.00; 50000 µs is 5, which
    // must be padded to 0.05. The last row goes past 32 bits in both numbers.
    void transferMeasure_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << qint64(0) << " (0 bytes in 0.00 s)";
        QTest::newRow("rounded down") << qint64(4096) << qint64(1234567) << " (4096 bytes in 1.23 s)";
        QTest::newRow("rounded up to a whole second") << qint64(1) << qint64(999999) << " (1 bytes in 1.00 s)";
        QTest::newRow("a leading zero") << qint64(7) << qint64(50000) << " (7 bytes in 0.05 s)";
        QTest::newRow("hours") << (qint64(1) << 40) << qint64(12345678901) << " (1099511627776 bytes in 12345.68 s)";
    }

    void transferMeasure()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, microseconds);
        QFETCH(QString, text);
        QCOMPARE(Text::TransferMeasure(bytes, microseconds), text);
    }

    void lineFraming()
    {
        // The limit of 8 counts the bytes of a line without its line end.
        LineFramer framer(8);
        framer.Append("NOOP\r\nSY");
        QCOMPARE(framer.TakeNext().Line, QByteArray("NOOP\r\n"));
        // "SY" has no line end yet, so it stays in the framer and is joined with the next piece.
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::NeedMore);
        framer.Append("ST\r");
        // The CR may be the first half of a CR LF, so the line is not given out until the LF
        // arrives.
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::NeedMore);
        framer.Append("\n\r\n");
        QCOMPARE(framer.TakeNext().Line, QByteArray("SYST\r\n"));
        // The second CR LF ends an empty line, which is returned as a bare CR LF and not skipped.
        QCOMPARE(framer.TakeNext().Line, QByteArray("\r\n"));
        // Exactly the maximum fits, even when its CR LF comes later.
        framer.Append("12345678\r");
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::NeedMore);
        framer.Append("\n");
        QCOMPARE(framer.TakeNext().Line, QByteArray("12345678\r\n"));
    }

    // A line ends at LF, with or without the CR before it; a CR elsewhere
    // stays in the line. Every line comes out ended by CR LF.
    void lineEnds_data()
    {
        // Pieces are what arrives in one read, lines what must come out; the two lists need not
        // have the same length.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("CR LF") << QList<QByteArray>{"NOOP\r\n"} << QList<QByteArray>{"NOOP\r\n"};
        QTest::newRow("LF alone") << QList<QByteArray>{"NOOP\nSYST\n"} << QList<QByteArray>{"NOOP\r\n", "SYST\r\n"};
        QTest::newRow("both kinds mixed") << QList<QByteArray>{"NOOP\nSYST\r\nPWD\n"}
                                          << QList<QByteArray>{"NOOP\r\n", "SYST\r\n", "PWD\r\n"};
        QTest::newRow("a CR inside stays") << QList<QByteArray>{"DELE a\rb\r\n"} << QList<QByteArray>{"DELE a\rb\r\n"};
        QTest::newRow("a CR alone ends nothing") << QList<QByteArray>{"NO\rOP\n"} << QList<QByteArray>{"NO\rOP\r\n"};
        QTest::newRow("CR, then LF later") << QList<QByteArray>{"NOOP\r", "\n"} << QList<QByteArray>{"NOOP\r\n"};
        QTest::newRow("LF alone, later") << QList<QByteArray>{"NOOP", "\n"} << QList<QByteArray>{"NOOP\r\n"};
        QTest::newRow("empty line by LF") << QList<QByteArray>{"\n"} << QList<QByteArray>{"\r\n"};
        // Eight bytes plus LF fit the limit of 8, though the line comes out ten bytes long with
        // its CR LF.
        QTest::newRow("the maximum, ended by LF") << QList<QByteArray>{"12345678\n"} << QList<QByteArray>{"12345678\r\n"};
    }

    void lineEnds()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        LineFramer framer(8);
        QList<QByteArray> taken;
        for (const QByteArray& piece : pieces) {
            framer.Append(piece);
            // One piece may complete several lines, so the framer is emptied before the next piece
            // goes in. The loop ends at the first result that is not a line, which includes
            // TooLong.
            for (LineFramer::Next next = framer.TakeNext(); next.Kind == LineFramer::Kind::Line; next = framer.TakeNext())
                taken.append(next.Line);
        }
        QCOMPARE(taken, lines);
        // Nothing may be left behind once the last line end has been taken.
        QCOMPARE(framer.TakeRemainder(), QByteArray());
    }

    // An overlong line ended by LF alone is dropped up to that LF.
    void overlongLinesEndAtLFAlone()
    {
        LineFramer framer(8);
        framer.Append("123456789\nNOOP\n");
        // Nine bytes exceed the limit by one. The report uses up the whole line, so the next call
        // already returns NOOP.
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::TooLong);
        QCOMPARE(framer.TakeNext().Line, QByteArray("NOOP\r\n"));
        framer.Append("1234567890");
        // The report comes as soon as the limit is passed, before any line end is seen. The rest,
        // "xx" up to the LF, is then dropped without a second report.
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::TooLong);
        framer.Append("xx\nSYST\n");
        QCOMPARE(framer.TakeNext().Line, QByteArray("SYST\r\n"));
    }

    void overlongLinesAreReportedOnceAndDropped()
    {
        LineFramer framer(8);
        framer.Append("123456789");
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::TooLong);
        for (int i = 0; i < 100; ++i) {
            // Room() must stay above zero while an overlong line is being dropped; a framer that
            // kept the dropped bytes would fill up and could never reach the line end.
            QVERIFY(framer.Room() > 0);
            // Each round fills all the room there is, and NeedMore shows that the same line is not
            // reported again.
            framer.Append(QByteArray(framer.Room(), 'x'));
            QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::NeedMore);
        }
        framer.Append("x\r");
        // The CR LF that ends the dropped line may be split between two pieces too. The framer
        // must still find it, or NOOP would be lost with the overlong line.
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::NeedMore);
        framer.Append("\nNOOP\r\n");
        QCOMPARE(framer.TakeNext().Line, QByteArray("NOOP\r\n"));
        // A complete overlong line in one piece.
        framer.Append("123456789\r\nSYST\r\n");
        QCOMPARE(framer.TakeNext().Kind, LineFramer::Kind::TooLong);
        QCOMPARE(framer.TakeNext().Line, QByteArray("SYST\r\n"));
    }

    void telnetCommandsLeaveTheLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("none") << QByteArray("ABOR") << QByteArray("ABOR");
        // The literal is cut before ABOR because a hex escape takes every hex digit that follows,
        // and A and B are such digits. The same holds for the "b" in the next row.
        QTest::newRow("IP and Synch before ABOR") << QByteArray("\xff\xf4\xff\xf2" "ABOR") << QByteArray("ABOR");
        QTest::newRow("IAC IAC is one 0xFF") << QByteArray("RETR a\xff\xff" "b") << QByteArray("RETR a\xff" "b");
        // Option negotiation is three bytes long, so the option byte after the command has to go
        // as well.
        QTest::newRow("option negotiation") << QByteArray("\xff\xfb\x01NOOP") << QByteArray("NOOP");
        QTest::newRow("IAC last") << QByteArray("NOOP\xff") << QByteArray("NOOP");
        // A negotiation cut off before its option byte is dropped whole, without reading past the
        // end of the line.
        QTest::newRow("option byte missing") << QByteArray("NOOP\xff\xfd") << QByteArray("NOOP");
        // The same byte values count as commands only after 0xFF; alone they may be part of a file
        // name.
        QTest::newRow("other bytes kept") << QByteArray("CWD \xf4\xf2") << QByteArray("CWD \xf4\xf2");
        // 0xFF followed by an ordinary letter is kept, so a name that holds this byte survives.
        QTest::newRow("IAC before a byte that is no command") << QByteArray("MKD bad\xffname") << QByteArray("MKD bad\xffname");
    }

    void telnetCommandsLeaveTheLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, left);
        QCOMPARE(WithoutTelnetCommands(line), left);
    }

    void commandLineSplit_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("argument");
        QTest::newRow("verb only") << "NOOP" << "NOOP" << "";
        QTest::newRow("verb and its space") << "NOOP " << "NOOP" << "";
        // Only the first space separates. Of the three after CWD two remain in the argument, as do
        // the trailing ones, since a file name may begin or end with spaces.
        QTest::newRow("argument as sent") << "CWD   docs  " << "CWD" << "  docs  ";
        QTest::newRow("trailing TAB kept") << "PASS Secret1\t" << "PASS" << "Secret1\t";
        // The argument is what follows the first space; removing the verb by its text would also
        // hit the second CWD.
        QTest::newRow("verb repeated in the argument") << "CWD a CWD b" << "CWD" << "a CWD b";
        // With a space in front the line is not split: that space goes and all the rest becomes
        // the verb, with an empty argument.
        QTest::newRow("leading space") << " CWD x" << "CWD x" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("tab is not a separator") << "CWD\tx" << "CWD\tx" << "";
        QTest::newRow("a CR inside stays") << "DELE a\rb" << "DELE" << "a\rb";
    }

    void commandLineSplit()
    {
        QFETCH(QString, line);
        QFETCH(QString, verb);
        QFETCH(QString, argument);
        const CommandLine command = ParseCommandLine(line);
        QCOMPARE(command.Verb, verb);
        QCOMPARE(command.Argument, argument);
    }

    void namePatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        // Builds the row name from pattern and name, so a failing case names itself. The texts are
        // read as UTF-8 for the rows with accented letters.
        const auto row = [](const char* pattern, const char* name, bool matches) {
            QTest::addRow("%s ~ %s", pattern, name) << QString::fromUtf8(pattern) << QString::fromUtf8(name) << matches;
        };
        row("*", "a.txt", true);
        row("*", "", true);
        row("*.txt", "a.txt", true);
        row("*.txt", "a.txt.gz", false);
        // The star could match nothing here, but a leading dot has to be matched by a literal dot.
        // The hidden-name rows below check the same rule for "*", "?" and a set.
        row("*.txt", ".txt", false);
        row("a*", "a", true);
        row("a*b*c", "axxbyyc", true);
        row("a*b*c", "axxbyy", false);
        // Many stars against a long run of the same letter: a matcher that tries every split for
        // each star would take far too long before it could answer no.
        row("*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false);
        row("?", "a", true);
        row("?", "", false);
        row("?", "ab", false);
        row("data?", "data1", true);
        row("[ab].txt", "b.txt", true);
        row("[ab].txt", "c.txt", false);
        row("[a-c]x", "bx", true);
        row("[a-c]x", "dx", false);
        row("[!a]x", "bx", true);
        row("[!a]x", "ax", false);
        row("[^a]x", "ax", false);
        // A "]" directly after "[" or "[!" belongs to the set and does not close it.
        row("[]]x", "]x", true);
        row("[!]]x", "]x", false);
        // A "-" with nothing after it in the set stands for itself and forms no range.
        row("[a-]", "-", true);
        // A "[" that is never closed is an ordinary character, so it matches itself and not the
        // letter behind it.
        row("[a", "[a", true);
        row("[a", "a", false);
        row("a]", "a]", true);
        row("*", ".hidden", false);
        row("?hidden", ".hidden", false);
        row("[.]hidden", ".hidden", false);
        row(".*", ".hidden", true);
        row("*", "\u00e9t\u00e9", true);
        // "?" stands for one character, not one byte: each é is two bytes in UTF-8.
        row("?t?", "\u00e9t\u00e9", true);
        row("A*", "a", false);
        row("star*name", "star*name", true);
    }

    void namePatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(MatchesPattern(pattern, name), matches);
    }

    // Only the part after the last slash can be a pattern. The folder keeps its trailing slash, so
    // folder and pattern joined give the path back: "a/b/" and "*.txt".
    void pathPatterns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isPattern");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("in the working folder") << "*.txt" << true << "" << "*.txt";
        QTest::newRow("in a folder") << "a/b/*.txt" << true << "a/b/" << "*.txt";
        QTest::newRow("at the root") << "/?" << true << "/" << "?";
        QTest::newRow("a set") << "x[12]" << true << "" << "x[12]";
        QTest::newRow("a star in a folder part only") << "a*/b.txt" << false << "" << "";
        // After the last slash nothing is left, so there is no pattern, although the folder part
        // holds a star.
        QTest::newRow("a trailing slash") << "a*/" << false << "" << "";
        QTest::newRow("no pattern") << "a/b.txt" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
    }

    void pathPatterns()
    {
        QFETCH(QString, path);
        QFETCH(bool, isPattern);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        const std::optional<PathPattern> split = SplitPathPattern(path);
        QCOMPARE(split.has_value(), isPattern);
        // Folder and Pattern exist only for a split path; the rows that are no pattern end with
        // the check above.
        if (split) {
            QCOMPARE(split->Folder, folder);
            QCOMPARE(split->Pattern, pattern);
        }
    }

    void anonymousNames_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("anonymous");
        for (const char* name : {"anonymous", "ANONYMOUS", "Anonymous", "ftp", "FTP", "Ftp"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Names are compared whole and untrimmed, so a space at either end or a longer name makes
        // it an ordinary user.
        for (const char* name : {"ftp ", " ftp", "ftpuser", "anon", "alice", ""})
            QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << false;
    }

    void anonymousNames()
    {
        QFETCH(QString, user);
        QFETCH(bool, anonymous);
        QCOMPARE(IsAnonymousName(user), anonymous);
    }

    void verbSyntax()
    {
        // A verb with an argument shows it after <sp>; one without, such as NOOP, ends after the
        // verb.
        QCOMPARE(VerbSyntax(QStringLiteral("RETR")), QStringLiteral("Syntax: RETR <sp> pathname"));
        QCOMPARE(VerbSyntax(QStringLiteral("NOOP")), QStringLiteral("Syntax: NOOP"));
    }

    void rootContainment_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("within");
        QTest::newRow("the root") << "/srv/ftp" << "/srv/ftp" << true;
        QTest::newRow("below") << "/srv/ftp/a/b" << "/srv/ftp" << true;
        // A plain prefix test would accept this path, since "/srv/ftpx" starts with "/srv/ftp".
        // The match has to end at a slash or at the end of the path.
        QTest::newRow("name extends the root's") << "/srv/ftpx" << "/srv/ftp" << false;
        QTest::newRow("other letter case") << "/srv/FTP/a" << "/srv/ftp" << false;
        QTest::newRow("parent") << "/srv" << "/srv/ftp" << false;
        // This root already ends in a slash. Adding another before comparing would look for "//"
        // and refuse every path.
        QTest::newRow("file-system root") << "/etc" << "/" << true;
    }

    void rootContainment()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, within);
        QCOMPARE(IsWithinRoot(path, root), within);
    }

    void portArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("endpoint"); // "address:port", empty for refused
        // The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001.
        QTest::newRow("bare") << "10,0,0,5,19,137" << "10.0.0.5:5001";
        QTest::newRow("parentheses") << "(10,0,0,5,19,137)" << "10.0.0.5:5001";
        QTest::newRow("spaces around numbers") << " 10, 0,0,5 ,19,137 " << "10.0.0.5:5001";
        // Read as octal, 010 would give the address 8.0.0.5.
        QTest::newRow("leading zeros are decimal") << "010,0,0,5,0,21" << "10.0.0.5:21";
        QTest::newRow("highest") << "255,255,255,255,255,255" << "255.255.255.255:65535";
        // 256 * 256 + 22 is 65558, which cut to 16 bits becomes port 22. Each field must therefore
        // be checked before the sum is made.
        QTest::newRow("256 would wrap") << "127,0,0,1,256,22" << "";
        QTest::newRow("negative would wrap") << "127,0,0,1,-1,22" << "";
        QTest::newRow("too few fields") << "10,0,0" << "";
        QTest::newRow("too many fields") << "10,0,0,5,19,137,1" << "";
        QTest::newRow("empty field") << "10,0,,5,19,137" << "";
        QTest::newRow("letters") << "10,0,0,5,1a,137" << "";
        // A field has at most three digits, even where its value, here 19, would be in range.
        QTest::newRow("four digits") << "10,0,0,5,0019,137" << "";
        QTest::newRow("line break") << "9\n999,0,0,1,4,0" << "";
        QTest::newRow("empty") << "" << "";
    }

    void portArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, endpoint);
        const std::optional<DataEndpoint> parsed = ParsePortArgument(argument);
        // A refused argument becomes a null QString, which compares equal to the empty text in the
        // table.
        QCOMPARE(parsed ? parsed->Address.toString() + u':' + QString::number(parsed->Port) : QString(), endpoint);
    }

    void passiveModeTexts()
    {
        // The reverse of the PORT sum: 256 splits into 1 and 0, 5001 into 19 and 137, and 65535
        // into 255 and 255.
        QCOMPARE(PassiveModeText(DataEndpoint{QHostAddress(QStringLiteral("10.0.0.5")), 256}), QStringLiteral("10,0,0,5,1,0"));
        QCOMPARE(PassiveModeText(DataEndpoint{QHostAddress(QStringLiteral("10.0.0.5")), 5001}), QStringLiteral("10,0,0,5,19,137"));
        QCOMPARE(PassiveModeText(DataEndpoint{QHostAddress(QStringLiteral("127.0.0.1")), 65535}), QStringLiteral("127,0,0,1,255,255"));
    }

    void restOffsets_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<qint64>("offset"); // -2 for "refused"
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("spaces") << "  100 " << qint64(100);
        // A negative number is parsed and handed on, not refused here. This is why the table marks
        // refusal with -2 and not with -1.
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807LL);
        // This is 2 to the power of 64, which would wrap to 0 and silently restart a transfer from
        // the beginning.
        QTest::newRow("past 64 bits") << "18446744073709551616" << qint64(-2);
        QTest::newRow("letters") << "abc" << qint64(-2);
        QTest::newRow("fraction") << "1.5" << qint64(-2);
        QTest::newRow("empty") << "" << qint64(-2);
    }

    void restOffsets()
    {
        QFETCH(QString, argument);
        QFETCH(qint64, offset);
        QCOMPARE(ParseRestOffset(argument).value_or(-2), offset);
    }

    void listOptions_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("path");
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("a path") << "docs" << "docs";
        QTest::newRow("options only") << "-la" << "";
        QTest::newRow("options, then a path") << "-la /docs" << "/docs";
        // Words that start with a dash are dropped along with the spaces after them. From the
        // first other word on, everything is the path, inner spaces included.
        QTest::newRow("several option words") << "-a  -l my docs" << "my docs";
        QTest::newRow("a dash inside the path") << "a-b -c" << "a-b -c";
        // A text that does not start with a dash is returned unchanged, so a leading space remains
        // part of the name.
        QTest::newRow("spaces at the ends of a path") << " docs " << " docs ";
        QTest::newRow("options, then a path with a trailing space") << "-la docs " << "docs ";
    }

    void listOptions()
    {
        QFETCH(QString, argument);
        QFETCH(QString, path);
        QCOMPARE(WithoutListOptions(argument), path);
    }

    void machineTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("time"); // invalid for "refused"
        // The times are built in UTC, so the result does not depend on the time zone of the
        // machine running the test.
        const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("seconds") << "20240229235958" << utc(2024, 2, 29, 23, 59, 58);
        QTest::newRow("fraction") << "20240101120000.25" << utc(2024, 1, 1, 12, 0, 0, 250);
        // Digits past the millisecond are cut off: .123456789 gives 123 ms. A short fraction is
        // scaled, so .25 in the row above is 250 ms and not 25.
        QTest::newRow("long fraction") << "20240101120000.123456789" << utc(2024, 1, 1, 12, 0, 0, 123);
        QTest::newRow("no such day") << "20230229000000" << QDateTime();
        QTest::newRow("hour 24") << "20240101240000" << QDateTime();
        QTest::newRow("too short") << "202401011200" << QDateTime();
        QTest::newRow("empty fraction") << "20240101120000." << QDateTime();
        // The last character is a digit to Unicode but not an ASCII one. The text has the right
        // length of 14, so only a check for 0 to 9 refuses it.
        QTest::newRow("other digits") << QStringLiteral("2024010112000\u0661") << QDateTime();
        QTest::newRow("signed") << "+20240101120000" << QDateTime();
    }

    void machineTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, time);
        // A refusal turns into an invalid QDateTime, the value the table holds for it.
        QCOMPARE(ParseMachineTime(text).value_or(QDateTime()), time);
    }

    void socketErrorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("105") << 105 << "Socket error 105: That port number is already in use.";
        // A socket that has done nothing has code 0, which has no text of its own; the message
        // then tells the connection state.
        QTest::newRow("unlisted, not connected") << 0 << "Socket error 0: Socket not connected.";
    }

    void socketErrorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        // A socket that failed to listen carries the code; it is not connected.
        EventSocket socket;
        socket.SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
        // The code cannot be set directly, so a real clash produces it: one socket listens, and
        // the second must fail on the same interface and port. The holder has to stay alive until
        // that attempt is over; the failed socket keeps its code after the block ends.
        if (code == 105) {
            EventSocket holder;
            holder.SetInterface(socket.Interface());
            QVERIFY(holder.Listen());
            socket.SetPort(holder.LocalPort());
            QVERIFY(!socket.Listen());
        }
        QCOMPARE(SocketErrorMessage(socket), message);
    }
};

QTEST_MAIN(ProtocolTest)
#include "tst_protocol.moc"
