#include "window/AnchorLayout.h"
#include "window/LogView.h"
#include "window/MainMenuBar.h"
#include "accounts/PasswordHash.h"
#include "common/RawClient.h"
#include "ftp/Server.h"
#include "window/UsersView.h"
#include "window/WindowTexts.h"
#include "window/winServer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

Q_DECLARE_METATYPE(QList<NetworkInterface>)

namespace {

const NetworkInterface kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1")};

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The window on a scratch users file, with the operator's answers scripted.
struct Operator {
    QTemporaryDir Scratch;
    QString UsersFile = Scratch.filePath(QStringLiteral("Users.txt"));
    QList<NetworkInterface> Interfaces{kLoopback};
    // Answers for the folder chooser, in order; an empty queue cancels.
    std::deque<std::optional<QString>> FolderAnswers;
    QStringList ChooserTitles;
    QStringList Messages;
    // Whether the listener listened each time the users file path was worked out.
    QList<bool> ListeningWhenPathAsked;
    std::unique_ptr<winServer> Window;

    winServer& Open(bool shown = true)
    {
        WindowServices services;
        services.UsersFilePath = [this] {
            ListeningWhenPathAsked.append(Window && Window->IsListening());
            return UsersFile;
        };
        services.Interfaces = [this] { return Interfaces; };
        services.ChooseFolder = [this](QWidget*, const QString& title,
                                       std::function<void(std::optional<QString>)> answer) {
            ChooserTitles.append(title);
            std::optional<QString> folder;
            if (!FolderAnswers.empty()) {
                folder = FolderAnswers.front();
                FolderAnswers.pop_front();
            }
            answer(folder);
        };
        services.ShowMessage = [this](QWidget*, const QString& text) { Messages.append(text); };
        Window = std::make_unique<winServer>(services);
        if (shown)
            Window->show();
        return *Window;
    }

    template <typename Control>
    Control* Find(const QString& name) const
    {
        return Window->findChild<Control*>(name);
    }

    LogView& Log() const { return *Find<LogView>(QStringLiteral("Listbox1")); }
    UsersView& Users() const { return *Find<UsersView>(QStringLiteral("Users")); }
    QPushButton& Button(const char* name) const { return *Find<QPushButton>(QString::fromLatin1(name)); }

    bool Logged(const QString& line) const
    {
        for (int row = 0; row < Log().Lines().rowCount(); ++row) {
            if (Log().Lines().Text(row) == line)
                return true;
        }
        return false;
    }
    bool LoggedStartingWith(const QString& prefix) const
    {
        for (int row = 0; row < Log().Lines().rowCount(); ++row) {
            if (Log().Lines().Text(row).startsWith(prefix))
                return true;
        }
        return false;
    }

    // Presses Listen with the Port field set to the port.
    void Listen(const QString& portText)
    {
        Find<QLineEdit>(QStringLiteral("Port"))->setText(portText);
        Button("PushButton3").click();
    }

    void PressCell(int row, int column) const
    {
        const QRect cell = Users().visualRect(Users().model()->index(row, column));
        QTest::mouseClick(Users().viewport(), Qt::LeftButton, {}, cell.center());
    }

    QString Cell(int row, int column) const { return Users().model()->index(row, column).data().toString(); }

    bool WaitForHashes() const
    {
        return QTest::qWaitFor([&] { return !Window->AccountRows().HashesPending(); }, 20000);
    }
};

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // Frame, controls and menu bar.
    void frameOfTheWindow();
    void controls_data();
    void controls();
    void onlyTheTwoListsAreTabStops();
    void menuBar();
    void resizingKeepsAnchoredDistances_data();
    void resizingKeepsAnchoredDistances();

    // Listener controls.
    void nicOpeningListsUsableInterfaces_data();
    void nicOpeningListsUsableInterfaces();
    void listenButtonStartsAndStops();
    void listenerErrorIsLogged_data();
    void listenerErrorIsLogged();
    void inactivityTimeoutIsFixedWhenASessionIsMade();

    // Accounts editor.
    void addAndRemoveUsers();
    void typedPasswordIsStoredAsHashAndMasked();
    void emptyPasswordLeavesNoPassword();
    void lateHashNeverLandsInAnotherRow();
    void rowFromFileIsNotEditableInPlace();
    void cellRefusesWhatTheFileCannotKeep_data();
    void cellRefusesWhatTheFileCannotKeep();
    void rootChooserOpensOnlyOnSelectedRowOrAbove();
    void anonymousSwitch_data();
    void anonymousSwitch();
    void anonymousSwitchAsksAgainEachTime();
    void headerIsGreyAndBold();

    // Opening and closing.
    void openingLoadsUsersFile();
    void unreadableUsersFileIsLoggedAndNotOverwritten();
    void closingWhileListeningStopsBeforeSaving();
    void failedSaveIsShownAndWindowCloses();
    void closingWaitsForAPasswordBeingHashed();
};

void TestWindow::frameOfTheWindow()
{
    Operator op;
    winServer& window = op.Open(false);
    // Centred on the main screen, even where the screen is smaller than the window.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window.geometry(), QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), screen));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrin FTP Server"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.centralWidget()->size(), QSize(816, 546));
    QCOMPARE(window.minimumSize(), QSize(64, 64));
    QCOMPARE(window.maximumSize(), QSize(32000, 32000));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("large");

    QTest::newRow("Listbox1") << "Listbox1" << "LogView" << QRect(0, 0, 816, 403) << "" << false << false;
    QTest::newRow("Port") << "Port" << "QLineEdit" << QRect(201, 466, 48, 22) << "2121" << true << true;
    QTest::newRow("AllowAnon") << "AllowAnon" << "QCheckBox" << QRect(19, 497, 157, 20) << "Allow Anonymous" << true << false;
    QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(9, 468, 60, 20) << "Listen On:" << true << true;
    QTest::newRow("Users") << "Users" << "UsersView" << QRect(257, 432, 548, 108) << "" << false << false;
    QTest::newRow("PushButton1") << "PushButton1" << "QPushButton" << QRect(629, 407, 80, 22) << "Add User" << true << false;
    QTest::newRow("PushButton2") << "PushButton2" << "QPushButton" << QRect(712, 407, 95, 22) << "Remove User" << true << true;
    QTest::newRow("PushButton3") << "PushButton3" << "QPushButton" << QRect(21, 423, 125, 22) << "Listen" << true << true;
    QTest::newRow("nic") << "nic" << "QComboBox" << QRect(71, 466, 126, 20) << "127.0.0.1" << true << true;
    QTest::newRow("InactiveKick") << "InactiveKick" << "QCheckBox" << QRect(19, 516, 157, 20) << "Inactivity timeout" << true << false;
}

void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, bold);
    QFETCH(bool, large);

    Operator op;
    op.Open();
    auto* control = op.Find<QWidget>(name);
    QVERIFY(control);
    QVERIFY(control->inherits(qPrintable(kind)));
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->font().bold(), bold);
    if (large)
        QCOMPARE(control->font().pixelSize(), 12);
    else
        QCOMPARE(control->font().pointSizeF(), QApplication::font().pointSizeF());

    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        text = button->text();
    else if (auto* field = qobject_cast<QLineEdit*>(control))
        text = field->text();
    else if (auto* label = qobject_cast<QLabel*>(control))
        text = label->text();
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        text = combo->currentText();
    QCOMPARE(text, caption);
    if (auto* box = qobject_cast<QCheckBox*>(control))
        QVERIFY(!box->isChecked());
}

void TestWindow::onlyTheTwoListsAreTabStops()
{
    Operator op;
    op.Open();
    // Label1 (7th) is a label: it takes no focus at all.
    const QStringList order{"PushButton3", "PushButton1", "PushButton2", "Users",
                            "nic",         "Port",        "AllowAnon",   "Listbox1", "InactiveKick"};
    // The focus chain, from the first control round to it again, names the
    // controls in the order of the table.
    QStringList chain;
    QStringList tabStops;
    QWidget* first = op.Find<QWidget>(order.first());
    QWidget* widget = first;
    do {
        if (order.contains(widget->objectName())) {
            chain << widget->objectName();
            if (widget->focusPolicy() & Qt::TabFocus)
                tabStops << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != first);
    QCOMPARE(chain, order);
    QCOMPARE(tabStops, (QStringList{"Users", "Listbox1"}));
}

void TestWindow::menuBar()
{
    Operator op;
    winServer& window = op.Open();
    auto* bar = op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    QVERIFY(bar);
    QCOMPARE(window.menuBar(), bar);
    auto* fileMenu = op.Find<QMenu>(QStringLiteral("FileMenu"));
    auto* helpMenu = op.Find<QMenu>(QStringLiteral("HelpMenu"));
    QCOMPARE(fileMenu->title(), QStringLiteral("&File"));
    QCOMPARE(helpMenu->title(), QStringLiteral("&Help"));
    QCOMPARE(bar->actions(), (QList<QAction*>{fileMenu->menuAction(), helpMenu->menuAction()}));
    QCOMPARE(fileMenu->actions(), (QList<QAction*>{bar->FileQuit}));
    QCOMPARE(helpMenu->actions(), (QList<QAction*>{bar->HelpAbout, bar->HelpLicenseAgreement}));
    QCOMPARE(bar->FileQuit->objectName(), QStringLiteral("FileQuit"));
    QCOMPARE(bar->FileQuit->text(), QStringLiteral("Quit"));
    QCOMPARE(bar->FileQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(bar->HelpAbout->text(), QStringLiteral("About"));
    QCOMPARE(bar->HelpLicenseAgreement->text(), QStringLiteral("License Agreement"));
    for (QAction* item : {bar->FileQuit, bar->HelpAbout, bar->HelpLicenseAgreement})
        QVERIFY(item->isEnabled() && item->isVisible());

    // Quit runs the closing step.
    window.AccountRows().AddUser();
    bar->FileQuit->trigger();
    QVERIFY(!window.isVisible());
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("Set User Name\t\tSet Root\n"));
}

void TestWindow::resizingKeepsAnchoredDistances_data()
{
    QTest::addColumn<QSize>("content");
    QTest::newRow("larger") << QSize(1100, 760);
    QTest::newRow("wider only") << QSize(1000, 546);
    QTest::newRow("smaller") << QSize(700, 500);
}

void TestWindow::resizingKeepsAnchoredDistances()
{
    QFETCH(QSize, content);

    Operator op;
    winServer& window = op.Open();
    const int menuHeight = window.height() - window.centralWidget()->height();
    window.resize(content.width(), content.height() + menuHeight);
    QCOMPARE(window.centralWidget()->size(), content);

    const QSize growth = content - QSize(816, 546);
    const auto moved = [&](QRect design, bool right, bool bottom) {
        return design.translated(right ? growth.width() : 0, bottom ? growth.height() : 0);
    };
    const auto find = [&](const char* name) { return op.Find<QWidget>(QString::fromLatin1(name))->geometry(); };

    // Anchored on all sides: stretches both ways.
    QCOMPARE(find("Listbox1"), QRect(0, 0, 816 + growth.width(), 403 + growth.height()));
    // Left, right and bottom: stretches in width, follows the bottom.
    QCOMPARE(find("Users"), QRect(257, 432 + growth.height(), 548 + growth.width(), 108));
    // Right and bottom: follows that corner.
    QCOMPARE(find("PushButton1"), moved(QRect(629, 407, 80, 22), true, true));
    QCOMPARE(find("PushButton2"), moved(QRect(712, 407, 95, 22), true, true));
    // Left and bottom: follows the bottom edge.
    QCOMPARE(find("PushButton3"), moved(QRect(21, 423, 125, 22), false, true));
    QCOMPARE(find("Port"), moved(QRect(201, 466, 48, 22), false, true));
    QCOMPARE(find("nic"), moved(QRect(71, 466, 126, 20), false, true));
    QCOMPARE(find("Label1"), moved(QRect(9, 468, 60, 20), false, true));
    QCOMPARE(find("AllowAnon"), moved(QRect(19, 497, 157, 20), false, true));
    QCOMPARE(find("InactiveKick"), moved(QRect(19, 516, 157, 20), false, true));

    // The distances to the right and bottom edges are those of the design.
    const QRect users = find("Users");
    QCOMPARE(content.width() - users.right() - 1, 816 - 805);
    QCOMPARE(content.height() - users.bottom() - 1, 546 - 540);
}

void TestWindow::nicOpeningListsUsableInterfaces_data()
{
    QTest::addColumn<QList<NetworkInterface>>("interfaces");
    QTest::addColumn<QStringList>("rows");

    const NetworkInterface none{QStringLiteral("tun0"), QStringLiteral("0.0.0.0")};
    const NetworkInterface wired{QStringLiteral("eth0"), QStringLiteral("10.0.0.5")};
    QTest::newRow("loopback, none, wired") << QList<NetworkInterface>{kLoopback, none, wired}
                                           << QStringList{"127.0.0.1", "10.0.0.5"};
    QTest::newRow("none first") << QList<NetworkInterface>{none, wired, kLoopback}
                                << QStringList{"10.0.0.5", "127.0.0.1"};
    QTest::newRow("only none") << QList<NetworkInterface>{none, none} << QStringList{};
    QTest::newRow("no interfaces") << QList<NetworkInterface>{} << QStringList{};
}

void TestWindow::nicOpeningListsUsableInterfaces()
{
    QFETCH(QList<NetworkInterface>, interfaces);
    QFETCH(QStringList, rows);

    Operator op;
    op.Interfaces = interfaces;
    op.Open();
    auto* nic = op.Find<QComboBox>(QStringLiteral("nic"));
    QStringList shown;
    for (int row = 0; row < nic->count(); ++row) {
        shown << nic->itemText(row);
        // Each row carries its interface.
        const auto tagged = nic->itemData(row).value<NetworkInterface>();
        QCOMPARE(tagged.IPv4, nic->itemText(row));
        QVERIFY(interfaces.contains(tagged));
    }
    QCOMPARE(shown, rows);
    QCOMPARE(nic->currentIndex(), rows.isEmpty() ? -1 : 0);
    QVERIFY(nic->isEditable());
    QVERIFY(!nic->completer());
}

void TestWindow::listenButtonStartsAndStops()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QCOMPARE(op.Button("PushButton3").text(), QStringLiteral("Listening..."));
    QVERIFY(window.IsListening());
    QCOMPARE(window.ListeningPort(), port);

    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(client.Command("USER someone"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(QStringLiteral("USER someone")); }));
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Remote host connected from 127.0.0.1")));
    QVERIFY(op.Logged(QStringLiteral("220 Welcome to Corvane!")));
    // Still going on the event loop: the caption must not have been set back.
    QCoreApplication::processEvents();
    QCOMPARE(op.Button("PushButton3").text(), QStringLiteral("Listening..."));

    op.Button("PushButton3").click();
    QCOMPARE(op.Button("PushButton3").text(), QStringLiteral("Listen"));
    QVERIFY(!window.IsListening());
    RawClient late;
    QVERIFY(!late.ConnectTo(port) || late.WaitForClose());
}

void TestWindow::listenerErrorIsLogged_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("code");

    QTest::newRow("port in use") << "busy" << 105;
    QTest::newRow("not a number") << "21x" << 107;
    QTest::newRow("beyond the last port") << "70000" << 107;
    QTest::newRow("negative") << "-1" << 107;
}

void TestWindow::listenerErrorIsLogged()
{
    QFETCH(QString, portText);
    QFETCH(int, code);

    QTcpServer otherProgram;
    QVERIFY(otherProgram.listen(QHostAddress::LocalHost, 0));
    if (portText == QStringLiteral("busy"))
        portText = QString::number(otherProgram.serverPort());

    Operator op;
    winServer& window = op.Open();
    op.Listen(portText);
    // The caption does not wait for the outcome...
    QCOMPARE(op.Button("PushButton3").text(), QStringLiteral("Listening..."));
    const QString line = QStringLiteral("ServerSocket error: %1").arg(code);
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(line); }));
    QVERIFY(!window.IsListening());
    // ...but it does not go on claiming to listen once the failure is known.
    QVERIFY(QTest::qWaitFor([&] { return op.Button("PushButton3").text() == QStringLiteral("Listen"); }));

    // The next press tries again.
    otherProgram.close();
    op.Listen(QString::number(FreeLoopbackPort()));
    QVERIFY(window.IsListening());
    QCOMPARE(op.Button("PushButton3").text(), QStringLiteral("Listening..."));
}

void TestWindow::inactivityTimeoutIsFixedWhenASessionIsMade()
{
    Operator op;
    winServer& window = op.Open();
    op.Find<QCheckBox>(QStringLiteral("InactiveKick"))->setChecked(true);
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    const QList<FTP::Server*> readyWithLimit = window.Core().Listener().findChildren<FTP::Server*>();
    QCOMPARE(readyWithLimit.size(), 10);
    for (const FTP::Server* session : readyWithLimit)
        QCOMPARE(session->TimeOutPeriod(), 60000);

    op.Find<QCheckBox>(QStringLiteral("InactiveKick"))->setChecked(false);
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    // The session that took the client keeps its limit; the one made to
    // replace it in the pool has none.
    const QList<FTP::Server*> now = window.Core().Listener().findChildren<FTP::Server*>();
    QCOMPARE(now.size(), 11);
    int withLimit = 0;
    for (const FTP::Server* session : now) {
        const bool madeWhileTicked = readyWithLimit.contains(session);
        QCOMPARE(session->TimeOutPeriod(), madeWhileTicked ? 60000 : 0);
        withLimit += madeWhileTicked ? 1 : 0;
    }
    QCOMPARE(withLimit, 10);
}

void TestWindow::addAndRemoveUsers()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    op.Button("PushButton1").click();
    QCOMPARE(window.Core().Accounts().Count(), 2);
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(op.Cell(row, 0), QStringLiteral("Set User Name"));
        QCOMPARE(op.Cell(row, 1), QStringLiteral("Set Password"));
        QCOMPARE(op.Cell(row, 2), QStringLiteral("Set Root"));
        QVERIFY(window.AccountRows().IsEditableInPlace(row));
        // A new row has no password: it cannot log on.
        QCOMPARE(window.Core().Accounts().Row(row).PasswordHash, QString());
    }
    window.Core().Accounts().SetCell(1, AccountTable::UserNameColumn, QStringLiteral("second"));

    // Nothing selected: nothing removed.
    QCOMPARE(op.Users().SelectedRow(), -1);
    op.Button("PushButton2").click();
    QCOMPARE(window.Core().Accounts().Count(), 2);

    op.Users().setCurrentIndex(op.Users().model()->index(0, 0));
    op.Button("PushButton2").click();
    QCOMPARE(window.Core().Accounts().Count(), 1);
    QCOMPARE(window.Core().Accounts().Row(0).UserName, QStringLiteral("second"));
    QCOMPARE(op.Users().model()->rowCount(), 1);
}

void TestWindow::typedPasswordIsStoredAsHashAndMasked()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    op.Button("PushButton1").click();
    const QModelIndex cell = op.Users().model()->index(0, AccountTable::PasswordColumn);
    op.Users().setCurrentIndex(cell);
    op.Users().edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(op.Users().indexWidget(cell));
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    QCOMPARE(editor->text(), QString());
    QTest::keyClicks(editor, QStringLiteral("Open Sesame"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The list hands the text over on its next turn of the event loop.
    QTRY_VERIFY(!op.Users().indexWidget(cell));

    // The mask at once, whatever the hash is doing; never the typed text.
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    QVERIFY(op.WaitForHashes());
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    const QString stored = window.Core().Accounts().Row(0).PasswordHash;
    QVERIFY(IsPasswordHash(stored));
    QVERIFY(VerifyPassword(stored, QStringLiteral("Open Sesame")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("open sesame")));
    // The model never hands the password out, not even to an editor.
    QCOMPARE(cell.data(Qt::EditRole).toString(), QString());

    // Nor does an editor keep it once handed over, not even to undo.
    auto* delegate = qobject_cast<PasswordDelegate*>(op.Users().itemDelegateForIndex(cell));
    QVERIFY(delegate);
    std::unique_ptr<QWidget> another(delegate->createEditor(&op.Users(), QStyleOptionViewItem(), cell));
    auto* field = static_cast<QLineEdit*>(another.get());
    QTest::keyClicks(field, QStringLiteral("second"));
    delegate->setModelData(field, op.Users().model(), cell);
    QCOMPARE(field->text(), QString());
    QVERIFY(!field->isUndoAvailable());
    QVERIFY(op.WaitForHashes());
    QVERIFY(VerifyPassword(window.Core().Accounts().Row(0).PasswordHash, QStringLiteral("second")));
}

void TestWindow::emptyPasswordLeavesNoPassword()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    const QModelIndex cell = model.index(0, AccountTable::PasswordColumn);
    QVERIFY(model.setData(cell, QStringLiteral("first")));
    QVERIFY(op.WaitForHashes());
    QVERIFY(!window.Core().Accounts().Row(0).PasswordHash.isEmpty());

    QVERIFY(model.setData(cell, QString()));
    QCOMPARE(op.Cell(0, 1), QStringLiteral("Set Password"));
    QCOMPARE(window.Core().Accounts().Row(0).PasswordHash, QString());
}

void TestWindow::lateHashNeverLandsInAnotherRow()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();

    // The hash of row 1 is still being made (it can only arrive through the
    // event loop) when the row goes; row 0 moves into nothing of it.
    QVERIFY(model.setData(model.index(1, AccountTable::PasswordColumn), QStringLiteral("gone")));
    QVERIFY(window.AccountRows().RemoveUser(1));
    // Row 0 gets two passwords in a row: the later one wins, whichever hash finishes first.
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("older")));
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("newer")));
    // Until then the old password no longer works.
    QCOMPARE(window.Core().Accounts().Row(0).PasswordHash, QString());
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);

    QVERIFY(op.WaitForHashes());
    QCOMPARE(window.Core().Accounts().Count(), 1);
    const QString stored = window.Core().Accounts().Row(0).PasswordHash;
    QVERIFY(VerifyPassword(stored, QStringLiteral("newer")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("older")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("gone")));
}

void TestWindow::rowFromFileIsNotEditableInPlace()
{
    Operator op;
    WriteBytes(op.UsersFile, "alice\t" + HashPassword(QStringLiteral("pw")).toUtf8() + "\t/srv/alice\n");
    winServer& window = op.Open();
    QCOMPARE(op.Cell(0, 0), QStringLiteral("alice"));
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    QCOMPARE(op.Cell(0, 2), QStringLiteral("/srv/alice"));
    QVERIFY(!window.AccountRows().IsEditableInPlace(0));

    QAbstractItemModel& model = *op.Users().model();
    for (int column = 0; column < 3; ++column) {
        const QModelIndex cell = model.index(0, column);
        QVERIFY(!(model.flags(cell) & Qt::ItemIsEditable));
        QVERIFY(!model.setData(cell, QStringLiteral("changed")));
        op.Users().setCurrentIndex(cell);
        QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
        op.Users().edit(cell);
        QVERIFY(!op.Users().indexWidget(cell));
    }
    QCOMPARE(window.Core().Accounts().Row(0).UserName, QStringLiteral("alice"));
    QVERIFY(VerifyPassword(window.Core().Accounts().Row(0).PasswordHash, QStringLiteral("pw")));
}

void TestWindow::cellRefusesWhatTheFileCannotKeep_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    QTest::newRow("user name with TAB") << int(AccountTable::UserNameColumn) << "ali\tce";
    QTest::newRow("user name with LF") << int(AccountTable::UserNameColumn) << "alice\n";
    QTest::newRow("root with CR") << int(AccountTable::RootColumn) << "/srv\r";
    QTest::newRow("root with TAB") << int(AccountTable::RootColumn) << "/srv\t/x";
}

void TestWindow::cellRefusesWhatTheFileCannotKeep()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    const QModelIndex cell = model.index(0, column);
    const QString before = cell.data().toString();

    QVERIFY(!model.setData(cell, text));
    QCOMPARE(cell.data().toString(), before);
    QCOMPARE(window.Core().Accounts().Cell(0, AccountTable::Column(column)), before);
    QVERIFY(op.Logged(WindowTexts::CellTextRefused));

    // A text it can keep goes in.
    QVERIFY(model.setData(cell, QStringLiteral("fine")));
    QCOMPARE(window.Core().Accounts().Cell(0, AccountTable::Column(column)), QStringLiteral("fine"));
}

void TestWindow::rootChooserOpensOnlyOnSelectedRowOrAbove()
{
    Operator op;
    WriteBytes(op.UsersFile, "alice\t\t/srv/alice\nbob\t\t/srv/bob\n");
    op.Open();
    const QString chosen = op.Scratch.path();

    // Nothing selected: the press only selects.
    op.PressCell(1, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles.size(), 0);
    QCOMPARE(op.Users().SelectedRow(), 1);

    // The same cell again: the chooser, untitled. Cancelled: unchanged.
    op.PressCell(1, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles, QStringList{QString()});
    QCOMPARE(op.Cell(1, 2), QStringLiteral("/srv/bob"));

    // Answered: the row's root becomes the folder.
    op.FolderAnswers.push_back(chosen);
    op.PressCell(1, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles.size(), 2);
    QCOMPARE(op.Cell(1, 2), QDir::toNativeSeparators(chosen));
    QCOMPARE(op.Window->Core().Accounts().Row(1).RootPath, QDir::toNativeSeparators(chosen));

    // Another column of the selected row: no chooser.
    op.PressCell(1, AccountTable::UserNameColumn);
    QCOMPARE(op.ChooserTitles.size(), 2);

    // A row above the selected one: the chooser.
    op.FolderAnswers.push_back(chosen);
    op.PressCell(0, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles.size(), 3);
    QCOMPARE(op.Cell(0, 2), QDir::toNativeSeparators(chosen));
    QCOMPARE(op.Users().SelectedRow(), 0);

    // A row below the selected one: only selected.
    op.PressCell(1, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles.size(), 3);
    QCOMPARE(op.Users().SelectedRow(), 1);
}

void TestWindow::anonymousSwitch_data()
{
    QTest::addColumn<QString>("answer"); // "" cancels
    QTest::addColumn<bool>("switchedOn");

    QTest::newRow("cancelled") << "" << false;
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a folder") << "folder" << true;
}

void TestWindow::anonymousSwitch()
{
    QFETCH(QString, answer);
    QFETCH(bool, switchedOn);

    Operator op;
    const QString folder = op.Scratch.filePath(QStringLiteral("anon"));
    QVERIFY(QDir().mkpath(folder));
    WriteBytes(op.Scratch.filePath(QStringLiteral("file")), "x");
    winServer& window = op.Open();
    if (!answer.isEmpty())
        op.FolderAnswers.push_back(answer == QStringLiteral("folder") ? folder : op.Scratch.filePath(answer));

    auto* allowAnon = op.Find<QCheckBox>(QStringLiteral("AllowAnon"));
    allowAnon->click();
    QCOMPARE(op.ChooserTitles, QStringList{QStringLiteral("Select anonymous user's root directory")});
    QCOMPARE(allowAnon->isChecked(), switchedOn);
    QCOMPARE(window.Core().Logon().AnonymousAllowed(), switchedOn);
    QCOMPARE(window.Core().Logon().AnonRoot(), switchedOn ? std::optional<QString>(folder) : std::nullopt);
}

void TestWindow::anonymousSwitchAsksAgainEachTime()
{
    Operator op;
    const QString first = op.Scratch.filePath(QStringLiteral("first"));
    QVERIFY(QDir().mkpath(first));
    winServer& window = op.Open();
    auto* allowAnon = op.Find<QCheckBox>(QStringLiteral("AllowAnon"));

    op.FolderAnswers.push_back(first);
    allowAnon->click();
    QVERIFY(window.Core().Logon().AnonymousAllowed());

    // Off: no chooser, logon refuses anonymous, the folder is kept.
    allowAnon->click();
    QCOMPARE(op.ChooserTitles.size(), 1);
    QVERIFY(!window.Core().Logon().AnonymousAllowed());
    QCOMPARE(window.Core().Logon().AnonRoot(), std::optional<QString>(first));

    // On again: asked again; cancelled, it stays off and keeps the old folder.
    allowAnon->click();
    QCOMPARE(op.ChooserTitles.size(), 2);
    QVERIFY(!allowAnon->isChecked());
    QVERIFY(!window.Core().Logon().AnonymousAllowed());
    QCOMPARE(window.Core().Logon().AnonRoot(), std::optional<QString>(first));
}

void TestWindow::headerIsGreyAndBold()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QHeaderView* header = op.Users().header();
    QVERIFY(qobject_cast<GreyHeader*>(header));
    QCOMPARE(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Username"));
    QCOMPARE(header->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Password"));
    QCOMPARE(header->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Root"));
    // Equal columns.
    QVERIFY(qAbs(header->sectionSize(0) - header->sectionSize(2)) <= 1);

    const QImage picture = header->grab().toImage();
    const QColor nearLeftEdge = picture.pixelColor(3, picture.height() / 2);
    QCOMPARE(nearLeftEdge.rgb(), QColor(210, 210, 210).rgb());

    QImage surface(10, 10, QImage::Format_RGB32);
    QPainter painter(&surface);
    QVERIFY(!static_cast<GreyHeader*>(header)->Users_PaintHeaderContent(painter, QRect(0, 0, 10, 10), 0));
    QVERIFY(painter.font().bold());
}

void TestWindow::openingLoadsUsersFile()
{
    Operator op;
    WriteBytes(op.UsersFile, "alice\tclear text\t/srv/a\nbob\t\t\n");
    winServer& window = op.Open();
    QCOMPARE(window.Core().Accounts().Count(), 2);
    QCOMPARE(op.Cell(0, 0), QStringLiteral("alice"));
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    QCOMPARE(op.Cell(1, 0), QStringLiteral("bob"));
    QCOMPARE(op.Cell(1, 1), QStringLiteral("Set Password"));
    QCOMPARE(op.Cell(1, 2), QString());
    QCOMPARE(op.Log().Lines().rowCount(), 0);
}

void TestWindow::unreadableUsersFileIsLoggedAndNotOverwritten()
{
    Operator op;
    // A folder where the file should be: it exists but cannot be read.
    QVERIFY(QDir().mkpath(op.UsersFile));
    winServer& window = op.Open();
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Error reading users file: ")));
    window.close();
    QCOMPARE(op.Messages, QStringList{ServerTexts::UsersFileNotSaved});
    QVERIFY(QFileInfo(op.UsersFile).isDir());
}

void TestWindow::closingWhileListeningStopsBeforeSaving()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());

    QVERIFY(window.close());
    // Worked out at opening, then at closing: by then the listener had stopped.
    QCOMPARE(op.ListeningWhenPathAsked, (QList<bool>{false, false}));
    QVERIFY(!window.IsListening());
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("Set User Name\t\tSet Root\n"));
    QVERIFY(op.Messages.isEmpty());
    // The port is free again.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

void TestWindow::failedSaveIsShownAndWindowCloses()
{
    Operator op;
    WriteBytes(op.Scratch.filePath(QStringLiteral("plain-file")), "x");
    op.UsersFile = op.Scratch.filePath(QStringLiteral("plain-file/Users.txt"));
    winServer& window = op.Open();
    QVERIFY(window.close());
    QCOMPARE(op.Messages.size(), 1);
    QVERIFY2(op.Messages.first().startsWith(QStringLiteral("Error saving file: ")), qPrintable(op.Messages.first()));
    QVERIFY(op.Messages.first().size() > QStringLiteral("Error saving file: ").size());
    QVERIFY(!window.isVisible());
}

void TestWindow::closingWaitsForAPasswordBeingHashed()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("just typed")));

    // The hash arrives through the event loop, so it is still pending here.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
    const QList<QByteArray> fields = ReadBytes(op.UsersFile).trimmed().split('\t');
    QCOMPARE(fields.size(), 3);
    QVERIFY(VerifyPassword(QString::fromUtf8(fields.at(1)), QStringLiteral("just typed")));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
