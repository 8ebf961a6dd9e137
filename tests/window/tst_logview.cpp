/*
 * Drives a real, shown log view and checks what its model holds, what it paints and what it puts
 * on the clipboard. Before each case a fresh view gets a fixed clock, a small size and a white
 * background, and the clipboard gets a marker text; afterwards the view is destroyed. Lines enter
 * through Loggit or LogHandler, reach the model at once and are read back through Lines(), while
 * scrolling follows only when the event loop runs. Tests that look at pixels or scroll positions
 * therefore call processEvents after logging.
 */
#include "ftp/Limits.h"
#include "window/LogView.h"
#include "window/WindowTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>

#include <cmath>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

namespace {

// Put on the clipboard before each case, to tell "unchanged" from "emptied".
const QString kUntouched = QStringLiteral("<clipboard untouched>");
// Every line of these tests is logged at this time, by no session.
const QTime kNow(10, 41, 7);
// A copied line is its time, its session and its text; the hyphen stands for no session.
const QString kFirst = QStringLiteral("10:41:07 - first");
const QString kSecond = QStringLiteral("10:41:07 - second");
// Copying everything ends each line with a line break, the last one too, whereas copying one row
// adds none. The three constants must stay in this order, as kBoth is built from the other two at
// start-up.
const QString kBoth = kFirst + u'\n' + kSecond + u'\n';

QString Clipboard() { return QGuiApplication::clipboard()->text(); }

// The colour of a row's fill painted over the list's white background.
QColor OverWhite(const QColor& fill)
{
    // Ordinary alpha blending against 255. A fill of (0, 128, 255) at 40 % gives red 0 + 153 =
    // 153, green 51.2 + 153, rounded to 204, and blue 102 + 153 = 255.
    const auto blend = [&](int channel) { return qRound(channel * fill.alphaF() + 255 * (1 - fill.alphaF())); };
    return QColor(blend(fill.red()), blend(fill.green()), blend(fill.blue()));
}

// Allows 3 steps of difference in each channel, since the painter may round differently from
// OverWhite. Alpha is not compared.
bool Near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

// Qt Test calls init and cleanup around every test function, and around every row of those with a
// _data partner, so no row sees lines or a selection left by another.
class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tagAndColourOfEachLine_data();
    void tagAndColourOfEachLine();
    void rowsArePaintedInTheirColours();
    void logHandlerDropsBlankTexts_data();
    void logHandlerDropsBlankTexts();
    void scrollingToTheEndWaitsForTheEventLoop();
    void clearedLogStartsAgainAtRowZero();

    void contextMenuOffersThreeItems();
    void contextMenuItems_data();
    void contextMenuItems();
    void copyKeys_data();
    void copyKeys();

    void timeAndSessionAreColumnsAndCopied();
    void scrollsAlongOnlyAtTheEnd();
    void longLineShowsWholeInATooltip();
    void errorsAreRed();
    void logKeepsItsNewestLines();
    void searchFieldShowsOnlyTheLinesHoldingItsText();
    void timeColumnIsReadable();

private:
    // Two lines, "first" and "second", in a shown list.
    void LogTwoLines();

    std::unique_ptr<LogView> mView;
};

void TestLogView::init()
{
    mView = std::make_unique<LogView>();
    // Must be set before the first line is logged, as expected texts contain this time.
    mView->Clock = [] { return kNow; };
    // Small enough that a hundred lines do not fit and the scroll bar gets a range.
    mView->resize(400, 200);
    QPalette palette = mView->palette();
    // OverWhite assumes this background; under a dark theme the expected pixels would be wrong.
    palette.setColor(QPalette::Base, Qt::white);
    mView->setPalette(palette);
    mView->show();
    // Painting, visibility and tooltip checks need a window that is really on screen. A failure
    // here makes Qt Test skip the test function itself.
    QVERIFY(QTest::qWaitForWindowExposed(mView.get()));
    QGuiApplication::clipboard()->setText(kUntouched);
}

void TestLogView::cleanup()
{
    // Closes the old window now. Otherwise the assignment in init would build the next view while
    // this one still existed.
    mView.reset();
}

void TestLogView::LogTwoLines()
{
    mView->Loggit(QStringLiteral("first"));
    mView->Loggit(QStringLiteral("second"));
}

// The tag is the first three characters, spaces included, or the whole text if it is shorter. A
// line is blue when its tag reads as a plain number: a sign, one decimal point and spaces around
// it are fine, an exponent is not. So "1.5 MB" has the tag "1.5" and is blue, while "1e5 no" has
// "1e5" and is not.
void TestLogView::tagAndColourOfEachLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("blue");

    QTest::newRow("reply") << "220 Welcome to Corvane!" << "220" << true;
    QTest::newRow("command") << "USER alice" << "USE" << false;
    QTest::newRow("connection notice") << "Remote host connected from 127.0.0.1 on port 5000" << "Rem" << false;
    QTest::newRow("listener error") << "ServerSocket error: 105" << "Ser" << false;
    QTest::newRow("two letters") << "ab" << "ab" << false;
    QTest::newRow("two spaces and a digit") << "  5 items" << "  5" << true;
    QTest::newRow("digit and spaces") << "7  x" << "7  " << true;
    QTest::newRow("signed number") << "-12 below" << "-12" << true;
    QTest::newRow("decimal number") << "1.5 MB" << "1.5" << true;
    QTest::newRow("two points") << "1.. no" << "1.." << false;
    QTest::newRow("starts with a letter") << "inf is not a number" << "inf" << false;
    QTest::newRow("exponent") << "1e5 no" << "1e5" << false;
    QTest::newRow("sign alone") << "- x" << "- x" << false;
}

void TestLogView::tagAndColourOfEachLine()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QFETCH(bool, blue);

    mView->Loggit(text);
    const QModelIndex row = mView->Lines().index(0);
    QCOMPARE(row.data(Qt::DisplayRole).toString(), text);
    QCOMPARE(row.data(LogModel::TagRole).toString(), tag);
    const QColor expected = blue ? QColor(0, 128, 255) : QColor(0, 255, 64);
    const QColor colour = row.data(Qt::BackgroundRole).value<QBrush>().color();
    // rgb() leaves the alpha out, which is why the opacity has its own check: 0.4 * 255 = 102.
    QCOMPARE(colour.rgb(), expected.rgb());
    QCOMPARE(colour.alpha(), 102); // 40 % opaque
}

void TestLogView::rowsArePaintedInTheirColours()
{
    mView->Loggit(QStringLiteral("331 Username received."));
    mView->Loggit(QStringLiteral("PASS"));
    QCoreApplication::processEvents();

    // Renders the viewport into an image, so this covers the painting itself and not just the
    // colour the model reports.
    const QImage picture = mView->viewport()->grab().toImage();
    // Far right of each row, where no text is.
    const int x = picture.width() - 3;
    const QModelIndex reply = mView->Lines().index(0);
    const QModelIndex command = mView->Lines().index(1);
    const QColor replyPixel = picture.pixelColor(x, mView->visualRect(reply).center().y());
    const QColor commandPixel = picture.pixelColor(x, mView->visualRect(command).center().y());
    // On failure the message names the colour that was found.
    QVERIFY2(Near(replyPixel, OverWhite(LogModel::ReplyColour())), qPrintable(replyPixel.name()));
    QVERIFY2(Near(commandPixel, OverWhite(LogModel::OtherColour())), qPrintable(commandPixel.name()));
}

void TestLogView::logHandlerDropsBlankTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("three spaces") << "   " << false;
    QTest::newRow("tab and line breaks") << "\t\r\n" << false;
    QTest::newRow("text with spaces around") << "  NOOP  " << true;
}

void TestLogView::logHandlerDropsBlankTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, kept);

    // The number is the session, shown as #7 in its own column. A text of nothing but white space
    // adds no row, but one that is kept stays as it came, outer spaces included.
    mView->LogHandler(7, text);
    QCOMPARE(mView->Lines().rowCount(), kept ? 1 : 0);
    if (kept) {
        QCOMPARE(mView->Lines().Text(0), text); // untrimmed
        QCOMPARE(mView->Lines().index(0).data(LogModel::SessionRole).toString(), QStringLiteral("#7"));
    }
}

void TestLogView::scrollingToTheEndWaitsForTheEventLoop()
{
    // Logs without returning to the event loop, so a scroll bar still at 0 afterwards shows that
    // no line scrolled the view by itself.
    for (int line = 0; line < 500; ++line)
        mView->Loggit(QStringLiteral("line %1").arg(line));
    QCOMPARE(mView->Lines().rowCount(), 500);
    // Five hundred lines in one turn of the event loop, and no scrolling yet.
    QCOMPARE(mView->verticalScrollBar()->value(), 0);

    QCoreApplication::processEvents();
    QCOMPARE(mView->verticalScrollBar()->value(), mView->verticalScrollBar()->maximum());
    // Without this the comparison above would also hold for a list with nothing to scroll, where
    // value and maximum are both 0.
    QVERIFY(mView->verticalScrollBar()->maximum() > 0);
    const QRect last = mView->visualRect(mView->Lines().index(499));
    QVERIFY(mView->viewport()->rect().contains(last));
    QCOMPARE(mView->indexAt(last.center()).row(), 499);
}

void TestLogView::clearedLogStartsAgainAtRowZero()
{
    for (int line = 0; line < 100; ++line)
        mView->Loggit(QStringLiteral("line %1").arg(line));
    // Brings the view to the end first, so that clearing has a scroll position to undo.
    QCoreApplication::processEvents();
    QVERIFY(mView->Listbox1_ContextualMenuItemSelected(WindowTexts::ClearLog));
    QCOMPARE(mView->Lines().rowCount(), 0);

    mView->Loggit(QStringLiteral("after"));
    QCoreApplication::processEvents();
    QCOMPARE(mView->Lines().Text(0), QStringLiteral("after"));
    QCOMPARE(mView->verticalScrollBar()->value(), 0);
    QVERIFY(mView->viewport()->rect().contains(mView->visualRect(mView->Lines().index(0))));
}

void TestLogView::contextMenuOffersThreeItems()
{
    LogTwoLines();
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), mView->viewport()->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns only when the event has been handled, so the view has to open its menu
    // without blocking; a menu run with exec() would hold the test here.
    QCoreApplication::sendEvent(mView->viewport(), &request);

    auto* menu = mView->findChild<QMenu*>();
    QVERIFY(menu);
    QStringList items;
    for (const QAction* action : menu->actions())
        items << action->text();
    // The order counts too: the action triggered next is picked by its position.
    QCOMPARE(items, (QStringList{"Copy", "Copy All", "Clear Log"}));

    // Choosing an item goes through the same handler as the tests below.
    menu->actions().at(1)->trigger();
    QCOMPARE(Clipboard(), kBoth);
    menu->close();
}

// A selectedRow of -1 means no selection, and kUntouched means the item must leave the clipboard
// alone. Item names are matched without regard to letter case.
void TestLogView::contextMenuItems_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<int>("rowsAfter");

    QTest::newRow("Copy, nothing selected") << "Copy" << -1 << kUntouched << 2;
    QTest::newRow("Copy, second row selected") << "Copy" << 1 << kSecond << 2;
    QTest::newRow("copy in other letter case") << "cOPY" << 0 << kFirst << 2;
    QTest::newRow("Copy All") << "Copy All" << -1 << kBoth << 2;
    QTest::newRow("Clear Log") << "CLEAR LOG" << 1 << kUntouched << 0;
}

void TestLogView::contextMenuItems()
{
    QFETCH(QString, item);
    QFETCH(int, selectedRow);
    QFETCH(QString, clipboard);
    QFETCH(int, rowsAfter);

    LogTwoLines();
    if (selectedRow >= 0)
        mView->setCurrentIndex(mView->Lines().index(selectedRow));
    // Confirms the starting point: setCurrentIndex on the view also selects the row, and with -1
    // nothing is selected yet.
    QCOMPARE(mView->SelectedRow(), selectedRow);

    // The handler returns true for Copy even when no row is selected and nothing is copied.
    QVERIFY(mView->Listbox1_ContextualMenuItemSelected(item));
    QCOMPARE(Clipboard(), clipboard);
    QCOMPARE(mView->Lines().rowCount(), rowsAfter);
}

// Control+A copies the whole log instead of selecting it. With an empty log it still writes to the
// clipboard, so the marker is replaced by an empty text.
void TestLogView::copyKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("emptyLog");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QString>("clipboard");

    QTest::newRow("Control+C, row selected") << int(Qt::Key_C) << true << false << 0 << kFirst;
    QTest::newRow("Control+C, nothing selected") << int(Qt::Key_C) << true << false << -1 << kUntouched;
    QTest::newRow("C without Control") << int(Qt::Key_C) << false << false << 1 << kUntouched;
    QTest::newRow("Control+A, nothing selected") << int(Qt::Key_A) << true << false << -1 << kBoth;
    QTest::newRow("Control+A, row selected") << int(Qt::Key_A) << true << false << 1 << kBoth;
    QTest::newRow("Control+A, empty log") << int(Qt::Key_A) << true << true << -1 << "";
}

void TestLogView::copyKeys()
{
    QFETCH(int, key);
    QFETCH(bool, control);
    QFETCH(bool, emptyLog);
    QFETCH(int, selectedRow);
    QFETCH(QString, clipboard);

    if (!emptyLog)
        LogTwoLines();
    if (selectedRow >= 0)
        mView->setCurrentIndex(mView->Lines().index(selectedRow));
    else if (!emptyLog)
        // A current row that is not selected: the list's own Copy key would take it.
        mView->selectionModel()->setCurrentIndex(mView->Lines().index(0), QItemSelectionModel::NoUpdate);

    mView->setFocus();
    QTest::keyClick(mView.get(), Qt::Key(key), control ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(Clipboard(), clipboard);
    // Copying never changes the selection.
    QCOMPARE(mView->SelectedRow(), selectedRow);
}

void TestLogView::timeAndSessionAreColumnsAndCopied()
{
    mView->LogHandler(3, QStringLiteral("RETR a.txt"));
    // The clock is read when a line is logged, so the first row keeps its old time. The 999 ms are
    // cut off, not rounded up to 23:05:10.
    mView->Clock = [] { return QTime(23, 5, 9, 999); };
    mView->Loggit(QStringLiteral("ServerSocket error: 105"));
    LogModel& lines = mView->Lines();
    // The line's own text is untouched; time and session are columns of their own.
    QCOMPARE(lines.index(0).data().toString(), QStringLiteral("RETR a.txt"));
    QCOMPARE(lines.index(0).data(LogModel::TimeRole).toString(), QStringLiteral("10:41:07"));
    QCOMPARE(lines.index(0).data(LogModel::SessionRole).toString(), QStringLiteral("#3"));
    QCOMPARE(lines.index(1).data(LogModel::TimeRole).toString(), QStringLiteral("23:05:09"));
    QCOMPARE(lines.index(1).data(LogModel::SessionRole).toString(), QStringLiteral("-"));
    QCOMPARE(lines.AllText(), QStringLiteral("10:41:07 #3 RETR a.txt\n23:05:09 - ServerSocket error: 105\n"));
}

void TestLogView::scrollsAlongOnlyAtTheEnd()
{
    // Rows 0 to 199; the 50 lines further down become rows 200 to 249, which makes "last" row 250.
    for (int line = 0; line < 200; ++line)
        mView->Loggit(QStringLiteral("line %1").arg(line));
    QCoreApplication::processEvents();
    QScrollBar& bar = *mView->verticalScrollBar();
    QCOMPARE(bar.value(), bar.maximum());

    // Reading further up: new lines leave the view where it is.
    bar.setValue(20);
    const int maximum = bar.maximum();
    for (int line = 0; line < 50; ++line)
        mView->Loggit(QStringLiteral("more %1").arg(line));
    QCoreApplication::processEvents();
    // The bar counts rows, not pixels: 50 more lines raise its maximum by exactly 50.
    QCOMPARE(bar.maximum(), maximum + 50);
    QCOMPARE(bar.value(), 20);

    // Back at the end: it follows again.
    bar.setValue(bar.maximum());
    mView->Loggit(QStringLiteral("last"));
    QCoreApplication::processEvents();
    QCOMPARE(bar.value(), bar.maximum());
    QVERIFY(mView->viewport()->rect().contains(mView->visualRect(mView->Lines().index(250))));
}

void TestLogView::longLineShowsWholeInATooltip()
{
    // 305 characters cannot fit into a view 400 pixels wide, whereas NOOP does and gets no
    // tooltip.
    const QString longLine = QStringLiteral("RETR ") + QString(300, u'x');
    mView->Loggit(QStringLiteral("NOOP"));
    mView->Loggit(longLine);
    QCoreApplication::processEvents();
    QCOMPARE(mView->ToolTipFor(0), QString());
    QCOMPARE(mView->ToolTipFor(1), longLine);

    const QPoint onLongLine = mView->visualRect(mView->Lines().index(1)).center();
    // Sent straight to the viewport, which spares the test the mouse movement and the hover delay.
    QHelpEvent help(QEvent::ToolTip, onLongLine, mView->viewport()->mapToGlobal(onLongLine));
    QCoreApplication::sendEvent(mView->viewport(), &help);
    QVERIFY(QTest::qWaitFor([] { return QToolTip::isVisible(); }));
    QCOMPARE(QToolTip::text(), longLine);
    // The tooltip belongs to the application and not to the view, so it could otherwise outlast
    // this test.
    QToolTip::hideText();
}

// The first three lines carry no error flag, so their colour depends on their text; a 530 reply is
// not an error in this sense. The fourth is red because its caller says so with the last argument.
void TestLogView::errorsAreRed()
{
    mView->LogHandler(2, QStringLiteral("Socket error 104: Timed out."));
    mView->LogHandler(2, QStringLiteral("Logon refused: the root folder of account \"a\" is not an existing absolute folder: x"));
    mView->LogHandler(2, QStringLiteral("530 Invalid USER or PASS."));
    mView->Loggit(QStringLiteral("The port is already in use."), 0, true);
    LogModel& lines = mView->Lines();
    const QList<bool> red{true, true, false, true};
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(lines.IsError(row), red.at(row));
        const QVariant foreground = lines.index(row).data(Qt::ForegroundRole);
        // An ordinary line gives no foreground at all, which leaves its text in the view's own
        // colour.
        QCOMPARE(foreground.isValid(), red.at(row));
        if (red.at(row))
            QCOMPARE(foreground.value<QBrush>().color(), LogModel::ErrorColour());
    }
}

// Lines beyond the bound push the oldest out; an operator reading further up
// keeps the same lines in sight.
void TestLogView::logKeepsItsNewestLines()
{
    // Goes past the bound by two full drops and seven lines, so old rows are removed more than
    // once while the view is scrolled up.
    const int total = FTP::Limits::kLogViewLines + 2 * FTP::Limits::kLogViewLinesDroppedAtOnce + 7;
    QStringList written;
    // Receives the finished line with time and session. It refers to a local list, so nothing may
    // be logged through this view once the function has returned.
    mView->LineLogged = [&](const QString& line) {
        if (written.size() < 3)
            written << line;
    };
    for (int line = 0; line < FTP::Limits::kLogViewLines; ++line)
        mView->Loggit(QString::number(line));
    QCoreApplication::processEvents();
    QCOMPARE(mView->Lines().rowCount(), FTP::Limits::kLogViewLines);
    QScrollBar& bar = *mView->verticalScrollBar();
    // Away from the end, so new lines do not pull the view along. Fewer than three drops plus
    // seven lines are lost, and the middle has to lie beyond those, or the remembered line would
    // itself be gone.
    bar.setValue(bar.maximum() / 2);
    const QString inSight = mView->indexAt(QPoint(1, 1)).data().toString();
    for (int line = FTP::Limits::kLogViewLines; line < total; ++line)
        mView->Loggit(QString::number(line));
    QCoreApplication::processEvents();
    const LogModel& lines = mView->Lines();
    QVERIFY(lines.rowCount() <= FTP::Limits::kLogViewLines);
    // Old rows go in blocks, so the count may fall below the bound, but by less than one block.
    QVERIFY(lines.rowCount() > FTP::Limits::kLogViewLines - FTP::Limits::kLogViewLinesDroppedAtOnce);
    QCOMPARE(lines.Text(lines.rowCount() - 1), QString::number(total - 1));
    // The texts are running numbers, so the first one shows how many lines were dropped. If 907 of
    // 1207 lines were left, they would have to run from 300 to 1206.
    QCOMPARE(lines.Text(0), QString::number(total - lines.rowCount()));
    // The same text must be at the top although its row number has shrunk; keeping the scroll
    // value unchanged would show later lines.
    QCOMPARE(mView->indexAt(QPoint(1, 1)).data().toString(), inSight);
    // Every line was handed on as it came, whatever the bound.
    QCOMPARE(written, (QStringList{QStringLiteral("10:41:07 - 0"), QStringLiteral("10:41:07 - 1"),
                                   QStringLiteral("10:41:07 - 2")}));
}

void TestLogView::searchFieldShowsOnlyTheLinesHoldingItsText()
{
    // Reads through Lines(), whose rows are just the lines that match the search.
    const auto shown = [&] {
        QStringList texts;
        for (int row = 0; row < mView->Lines().rowCount(); ++row)
            texts << mView->Lines().Text(row);
        return texts;
    };
    for (const char* text : {"USER alice", "331 Username received.", "PASS", "230 User Alice logged on."})
        mView->Loggit(QString::fromLatin1(text));
    auto* search = mView->findChild<QLineEdit*>(QStringLiteral("LogSearch"));
    QVERIFY(search && search->isVisible());
    // The field sits above the lines, not over them.
    QVERIFY(search->geometry().bottom() < mView->viewport()->geometry().top());
    // Capitals find both "alice" and "Alice", so letter case does not matter.
    QTest::keyClicks(search, QStringLiteral("ALICE"));
    QCOMPARE(shown(), (QStringList{"USER alice", "230 User Alice logged on."}));
    // Copying everything takes the lines shown and leaves out the hidden ones.
    QCOMPARE(mView->Lines().AllText(), QStringLiteral("10:41:07 - USER alice\n10:41:07 - 230 User Alice logged on.\n"));
    // Lines that arrive are shown only when they hold it too.
    mView->Loggit(QStringLiteral("CWD /"));
    mView->Loggit(QStringLiteral("QUIT alice"));
    QCOMPARE(shown(), (QStringList{"USER alice", "230 User Alice logged on.", "QUIT alice"}));
    // The bound drops the oldest lines, shown or not.
    for (int line = 0; line < FTP::Limits::kLogViewLines; ++line)
        mView->Loggit(QStringLiteral("x"));
    QCOMPARE(shown(), QStringList());
    mView->Loggit(QStringLiteral("alice again"));
    QCOMPARE(shown(), QStringList{QStringLiteral("alice again")});
    // Emptying the field brings back the hidden lines: the search filters them and deletes
    // nothing.
    search->clear();
    QVERIFY(mView->Lines().rowCount() > FTP::Limits::kLogViewLines - FTP::Limits::kLogViewLinesDroppedAtOnce);
    QCOMPARE(mView->Lines().Text(mView->Lines().rowCount() - 1), QStringLiteral("alice again"));
}

// WCAG's contrast ratio of the darkest pixel the time column paints against
// its row's fill: at least 4.5:1 on both kinds of row.
void TestLogView::timeColumnIsReadable()
{
    const auto luminance = [](const QColor& colour) {
        // Undoes the sRGB encoding of one channel: linear near black, a power curve above.
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    LogTwoLines();
    mView->Loggit(QStringLiteral("331 Username received."));
    QCoreApplication::processEvents();
    const QImage picture = mView->viewport()->grab().toImage();
    // Limits the scan to the time at the left edge of the row, so darker text further right cannot
    // help the result.
    const int timeWidth = mView->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00"));
    // Row 1 is "second" in the other colour, row 2 the 331 reply.
    for (const int row : {1, 2}) {
        const QRect place = mView->visualRect(mView->Lines().index(row));
        const QColor fill = OverWhite(row == 2 ? LogModel::ReplyColour() : LogModel::OtherColour());
        // Starts at the luminance of white, the highest possible, so the first darker pixel
        // replaces it.
        double darkest = 1;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            for (int x = place.left(); x < place.left() + timeWidth; ++x)
                darkest = std::min(darkest, luminance(picture.pixelColor(x, y)));
        }
        // The fill is the lighter of the two and goes on top. Black on white would give 1.05 /
        // 0.05 = 21; a column with no text painted gives about 1 and fails.
        const double ratio = (luminance(fill) + 0.05) / (darkest + 0.05);
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }
}

// Creates the QApplication that the widgets, the clipboard and the tooltips need.
QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
