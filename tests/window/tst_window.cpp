/*
 * Drives the FTP server's window the way its operator would and checks what comes out: widgets,
 * log lines, files on disk and the replies real clients read from the socket. Tests build an
 * Operator, whose Open() hands the window a set of callbacks that answer its dialogs from scripted
 * queues and record what was asked. The test then presses controls found by object name and lets
 * the event loop run, because the server, the clients, the password hashing and the delayed saves
 * share it. Remembered settings are checked by pointing a second Operator at the first one's
 * settings file, so the first has to stay alive until then.
 */
#include "accounts/PasswordHash.h"
#include "accounts/UsersFileEditor.h"
#include "common/DataLink.h"
#include "common/RawClient.h"
#include "ftp/Limits.h"
#include "ftp/Server.h"
#include "window/AnchorLayout.h"
#include "window/ListenerStatusBar.h"
#include "window/LogView.h"
#include "window/MainMenuBar.h"
#include "window/NetworkDialog.h"
#include "window/SessionsWindow.h"
#include "window/TlsDialog.h"
#include "window/UsersView.h"
#include "window/WindowTexts.h"
#include "window/winServer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <deque>
#include <memory>

// Lets a list of interfaces travel through a test data table: addColumn and QFETCH in
// nicOpeningListsUsableInterfaces need the type known to Qt's meta type system. The macro
// specialises a template of Qt's, so it has to stand outside the anonymous namespace that follows.
Q_DECLARE_METATYPE(QList<NetworkInterface>)

namespace {

// The one interface an Operator reports unless a test replaces the list. It is the address
// FreeLoopbackPort probes, so a port found free there is free on the address the window listens on
// by default.
const NetworkInterface kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1")};

// Port 0 makes the system pick an unused port. The probe closes when the function returns, so the
// number is free at that moment but not reserved; tests use it soon after. If the probe could not
// listen, serverPort() gives 0.
quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A file that cannot be opened gives a marker text and not an empty array. That keeps a missing
// file apart from an empty one: changesAreSavedAMomentLater waits for an empty file, and a file
// that had vanished would not satisfy it.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces whatever the file held. QVERIFY and QCOMPARE return from the function they stand in, so
// a failure here is recorded against the running test but the caller goes on with its next line.
// The file is closed, and so flushed, when the function returns.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The window on a scratch users file, with the operator's answers scripted.
struct Operator {
    // Declared first on purpose of order: the paths below are built from it while the struct is
    // initialised, and members are destroyed in reverse, so the window is gone before the folder
    // is deleted. Other Operators that borrow a path from here need this one to outlive them.
    QTemporaryDir Scratch;
    // Read by the UsersFilePath callback at the moment the window asks, not copied at Open(). A
    // test may therefore change it before opening, to share or spoil the path, or afterwards, to
    // show that a window already open does not ask again.
    QString UsersFile = Scratch.filePath(QStringLiteral("Users.txt"));
    QList<NetworkInterface> Interfaces{kLoopback};
    // Answers for the folder chooser, in order; an empty queue cancels.
    std::deque<std::optional<QString>> FolderAnswers;
    // The title of each folder chooser, noted before the answer is given, so a cancelled chooser
    // counts as well. Tests use the size of the list to tell whether a press opened a chooser at
    // all.
    QStringList ChooserTitles;
    // Texts of the message boxes the window asked for, in order. Nothing has to be dismissed; an
    // empty list is itself checked where the operator should not have been disturbed.
    QStringList Messages;
    // Where the window keeps what it remembers. A second Operator given this same path stands for
    // the next start of the program; with a path of its own it starts from the defaults.
    QString SettingsFile = Scratch.filePath(QStringLiteral("window.conf"));
    // Answers to yes-or-no questions, in order; an empty queue says yes.
    std::deque<bool> ConfirmAnswers;
    // The questions put through Confirm, in order, whether they were answered yes or no. Comparing
    // the size before and after a step shows that the step asked nothing.
    QStringList Questions;
    // Answers after a failed save, in order; an empty queue keeps the window open.
    std::deque<SaveFailureChoice> SaveFailureAnswers;
    // The failure text of each save that led to a question. Trying again and failing again adds a
    // second entry, which is how the tests count the attempts.
    QStringList SaveFailures;
    // Files chosen to save the accounts to instead; an empty queue cancels.
    std::deque<QString> SaveFileAnswers;
    // Lines of text typed into the text dialog, in order; an empty queue cancels.
    std::deque<QString> TextAnswers;
    // Answers to the anonymous warning, in order; an empty queue says OK to
    // what it offers. The folder and permissions each warning offered.
    std::deque<std::optional<FTP::Permissions>> AnonymousAnswers;
    // One pair per warning: the anonymous root and the permissions put forward for it. The offer
    // is recorded before the scripted answer, so it shows what the window proposed and not what
    // was settled on.
    QList<std::pair<QString, FTP::Permissions>> AnonymousWarnings;
    // Files chosen under File > Users File; an empty queue cancels. The
    // file each chooser started at.
    std::deque<QString> UsersFileAnswers;
    // The current file handed to the users file chooser, which the tests compare with the path the
    // window was using at that time.
    QStringList UsersFileChooserStarts;
    // The folders the open-file chooser opened in; it answers as cancelled.
    QStringList OpenChooserFolders;
    // Whether the listener listened each time the users file path was worked out.
    QList<bool> ListeningWhenPathAsked;
    // The last data member, hence the first destroyed: the callbacks given to the window capture
    // this Operator, so the other members have to be still there while the window goes. It is null
    // until Open() has returned from building the window.
    std::unique_ptr<winServer> Window;

    // Builds the window with its services and shows it unless told not to. Called a second time it
    // replaces the window: the new one is constructed first and the old one destroyed after, so a
    // reference from the earlier call must no longer be used. The callbacks hold a pointer to this
    // Operator, which therefore must not be copied or moved.
    winServer& Open(bool shown = true)
    {
        WindowServices services;
        services.UsersFilePath = [this] {
            // The first window asks for its path while it is being constructed, before Window has
            // been assigned; the null check makes that count as not listening.
            // closingWhileListeningStopsBeforeSaving relies on it and expects exactly one entry,
            // false.
            ListeningWhenPathAsked.append(Window && Window->IsListening());
            return UsersFile;
        };
        services.Interfaces = [this] { return Interfaces; };
        // Answers before it returns, unlike a dialog on screen, so a test sees the result right
        // after the click that opened the chooser.
        services.ChooseFolder = [this](QWidget*, const QString& title,
                                       std::function<void(std::optional<QString>)> answer) {
            ChooserTitles.append(title);
            std::optional<QString> folder;
            // Two ways to cancel: an empty queue, or a scripted nullopt at the front. The second
            // lets a test cancel one chooser and answer the next.
            if (!FolderAnswers.empty()) {
                folder = FolderAnswers.front();
                FolderAnswers.pop_front();
            }
            answer(folder);
        };
        services.ShowMessage = [this](QWidget*, const QString& text) { Messages.append(text); };
        services.SettingsPath = [this] { return SettingsFile; };
        services.Confirm = [this](QWidget*, const QString& question, std::function<void(bool)> answer) {
            Questions.append(question);
            // The front is read while the queue still holds it, then popped below. Yes is the
            // default, so tests that remove users or close with clients connected need no script
            // unless the question itself is what they check.
            const bool yes = ConfirmAnswers.empty() || ConfirmAnswers.front();
            if (!ConfirmAnswers.empty())
                ConfirmAnswers.pop_front();
            answer(yes);
        };
        services.AskAfterFailedSave = [this](QWidget*, const QString& failure,
                                             std::function<void(SaveFailureChoice)> answer) {
            // Keeping the window open is answered on the spot, since it changes nothing. The other
            // choices go on to save or close, so they are queued below and take effect after the
            // close() that asked has returned false.
            SaveFailures.append(failure);
            if (SaveFailureAnswers.empty())
                return answer(SaveFailureChoice::KeepOpen);
            // Copied out before the pop, as the queued call runs later. The window is the context
            // of that call, so Qt drops the answer if the window is destroyed first.
            const SaveFailureChoice choice = SaveFailureAnswers.front();
            SaveFailureAnswers.pop_front();
            // Answered from the event loop, as a dialog would be.
            QMetaObject::invokeMethod(Window.get(), [answer, choice] { answer(choice); }, Qt::QueuedConnection);
        };
        // One queue serves several menu paths: saving the accounts elsewhere after a failed save,
        // the transfer log and the window's log file. A test that uses more than one has to push
        // the names in the order it triggers them.
        services.ChooseSaveFile = [this](QWidget*, const QString&, std::function<void(std::optional<QString>)> answer) {
            std::optional<QString> file;
            if (!SaveFileAnswers.empty()) {
                file = SaveFileAnswers.front();
                SaveFileAnswers.pop_front();
            }
            answer(file);
        };
        // Records the folder and cancels, so pressing Browse in the TLS dialog leaves its fields
        // as they were.
        services.ChooseOpenFile = [this](QWidget*, const QString&, const QString& folder,
                                         std::function<void(std::optional<QString>)> answer) {
            OpenChooserFolders.append(folder);
            answer(std::nullopt);
        };
        // Stands in for the text prompt, which File > Greeting uses. The title, label and present
        // text are ignored; a test that needs the old greeting reads it from the session policy.
        services.AskText = [this](QWidget*, const QString&, const QString&, const QString&,
                                  std::function<void(std::optional<QString>)> answer) {
            std::optional<QString> text;
            if (!TextAnswers.empty()) {
                text = TextAnswers.front();
                TextAnswers.pop_front();
            }
            answer(text);
        };
        services.AskAnonymous = [this](QWidget*, const QString& root, FTP::Permissions offered,
                                       std::function<void(std::optional<FTP::Permissions>)> answer) {
            AnonymousWarnings.append({root, offered});
            // Starts from agreement with the offer and is replaced by a scripted answer if there
            // is one. A scripted nullopt cancels the warning, while a different set of permissions
            // stands for the operator ticking the boxes.
            std::optional<FTP::Permissions> allowed = offered;
            if (!AnonymousAnswers.empty()) {
                allowed = AnonymousAnswers.front();
                AnonymousAnswers.pop_front();
            }
            answer(allowed);
        };
        // Separate from ChooseSaveFile, with a queue of its own, so moving the accounts to another
        // file cannot use up a name meant for a log.
        services.ChooseUsersFile = [this](QWidget*, const QString&, const QString& current,
                                          std::function<void(std::optional<QString>)> answer) {
            UsersFileChooserStarts.append(current);
            std::optional<QString> file;
            if (!UsersFileAnswers.empty()) {
                file = UsersFileAnswers.front();
                UsersFileAnswers.pop_front();
            }
            answer(file);
        };
        // The window is complete before the pointer is assigned, so callbacks that run during
        // construction still see the previous value of Window: null at the first opening, the
        // earlier window at a later one.
        Window = std::make_unique<winServer>(services);
        if (shown)
            Window->show();
        // Tests that pass false look at what is settled by construction alone, such as the centred
        // geometry or who holds the users file.
        return *Window;
    }

    // Finds a control by object name and type anywhere below the window; null when there is none.
    // Open() must have been called. The reference-returning helpers below dereference the result,
    // so renaming a control in the window means renaming it here too.
    template <typename Control>
    Control* Find(const QString& name) const
    {
        return Window->findChild<Control*>(name);
    }

    // The log list goes by the object name Listbox1. Its model is what the helpers below read, so
    // lines are found whether or not they are scrolled into view.
    LogView& Log() const { return *Find<LogView>(QStringLiteral("Listbox1")); }
    // A copy of the log in row order, so a position in the list is also the row number in the
    // model. Tests often take mid(1) to skip the line written at opening that says where the
    // accounts are kept.
    QStringList LogLines() const
    {
        QStringList lines;
        for (int row = 0; row < Log().Lines().rowCount(); ++row)
            lines << Log().Lines().Text(row);
        return lines;
    }
    // The accounts view. Its model is the AccountsModel that AccountRows() also gives, so tests
    // use the two interchangeably.
    UsersView& Users() const { return *Find<UsersView>(QStringLiteral("Users")); }
    // click() on the result delivers a press without a mouse event. That matters for Listen: two
    // calls of click() count as two presses, whereas a mouse double click counts as one.
    QPushButton& Button(const char* name) const { return *Find<QPushButton>(QString::fromLatin1(name)); }
    // A button's caption as shown, without the mnemonic's ampersand.
    QString Caption(const char* name) const { return Button(name).text().remove(u'&'); }

    // Needs the whole line to match. For lines ending in a reason that depends on the system, such
    // as why a file could not be read, LoggedStartingWith is the one to use.
    bool Logged(const QString& line) const
    {
        for (int row = 0; row < Log().Lines().rowCount(); ++row) {
            if (Log().Lines().Text(row) == line)
                return true;
        }
        return false;
    }
    // Matches the fixed beginning of a line and leaves the rest open, for texts that end in a
    // system's error message, an address or a port.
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
        // The button toggles, so calling this while the window already listens stops the listener.
        // With a port that cannot be used nothing listens afterwards; the caller checks
        // IsListening().
        Find<QLineEdit>(QStringLiteral("Port"))->setText(portText);
        Button("PushButton3").click();
    }

    // Listens on a free loopback port with alice (password "secret") whose
    // root holds big.bin of the size given; 0 when that could not be set up.
    quint16 ServeBigFileToAlice(qint64 size)
    {
        const QString root = Scratch.filePath(QStringLiteral("root"));
        QFile big(root + QStringLiteral("/big.bin"));
        // The folder has to exist before the file can be opened, and the short-circuit keeps that
        // order. resize() sets the length without writing the content, so a file of 64 MiB costs
        // next to no time to make.
        if (!QDir().mkpath(root) || !big.open(QIODevice::WriteOnly) || !big.resize(size))
            return 0;
        // Closed before a client can ask for the file, so the server opens one that is complete.
        big.close();
        // Returns with the password already hashed. Listening starts after that, so a client that
        // connects at once finds an account it can log on to.
        AddAccount(QStringLiteral("alice"), QStringLiteral("secret"), root);
        const quint16 port = FreeLoopbackPort();
        Listen(QString::number(port));
        return port;
    }

    // A real mouse click in the centre of a cell, which goes through the view's own press
    // handling, as the root chooser requires. Item views take mouse events on their viewport, and
    // visualRect() gives coordinates relative to it.
    void PressCell(int row, int column) const
    {
        const QRect cell = Users().visualRect(Users().model()->index(row, column));
        QTest::mouseClick(Users().viewport(), Qt::LeftButton, {}, cell.center());
    }

    // The text the operator sees, which for an empty cell is the prompt and for a password is the
    // mask. To check what is stored, tests read Core().Accounts() instead.
    QString Cell(int row, int column) const { return Users().model()->index(row, column).data().toString(); }

    // A new account, named and with a password, as the operator types it.
    void AddAccount(const QString& name, const QString& password, const QString& root)
    {
        // The values go in through the model, as an editor would hand them over, so its checks
        // apply: the name must not be taken and the root must be an existing folder.
        Button("PushButton1").click();
        QAbstractItemModel& model = *Users().model();
        // Add User appends, so the new account is the last row. Reading the count after the press
        // is what makes this right.
        const int row = model.rowCount() - 1;
        QVERIFY(model.setData(model.index(row, AccountTable::UserNameColumn), name));
        QVERIFY(model.setData(model.index(row, AccountTable::PasswordColumn), password));
        QVERIFY(model.setData(model.index(row, AccountTable::RootColumn), root));
        // The password is hashed in the background and the hash is delivered through the event
        // loop. Without this wait a logon straight after would find an account that has no
        // password yet.
        QVERIFY(WaitForHashes());
    }

    // Spins the event loop for up to 20 seconds until no password is waiting for its hash. A plain
    // sleep would not do, because the hash can arrive only while events are being processed.
    bool WaitForHashes() const
    {
        return QTest::qWaitFor([&] { return !Window->AccountRows().HashesPending(); }, 20000);
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls the slot of the same
// name ending in _data first to fill its table of rows. Tests share no window: those that need one
// build an Operator of their own, with its own folder, so they can be run singly or reordered.
// What they do share is the application object, the clipboard and the machine's ports.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // Frame, controls and menu bar.
    void frameOfTheWindow();
    // A table with one row per control, so a control that has moved is reported by its name and
    // the remaining ones are still checked.
    void controls_data();
    void controls();
    void onlyTheTwoListsAreTabStops();
    void menuBar();
    void listenOnCaptionIsWhole();
    void resizingKeepsAnchoredDistances_data();
    void resizingKeepsAnchoredDistances();

    // Listener controls.
    void nicOpeningListsUsableInterfaces_data();
    void nicOpeningListsUsableInterfaces();
    void listenButtonStartsAndStops();
    void listenerErrorIsLogged_data();
    void listenerErrorIsLogged();
    void inactivityTimeoutFollowsTheBoxWhenAClientConnects();

    // Accounts editor.
    void addAndRemoveUsers();
    void typedPasswordIsStoredAsHashAndMasked();
    void emptyPasswordLeavesNoPassword();
    void lateHashNeverLandsInAnotherRow();
    void rowFromFileTakesANewNameAndPassword();
    void cellRefusesWhatTheFileCannotKeep_data();
    void cellRefusesWhatTheFileCannotKeep();
    void rootChooserOpensOnlyOnSelectedRowOrAbove();
    void anonymousSwitch_data();
    void anonymousSwitch();
    void anonymousSwitchAsksAgainEachTime();
    void headerIsGreyAndBold();

    // Opening and closing.
    void openingLoadsUsersFile();
    void usersFileChangedOutsideIsReadAndKeptAtClose();
    void unreadableUsersFileIsLoggedAndNotOverwritten();
    void closingWhileListeningStopsBeforeSaving();
    void failedSaveKeepsTheWindowAndOffersChoices();
    void closingWaitsForAPasswordBeingHashed();

    // What a new operator trips on.
    void typedInterfaceIsCheckedAndUsed();
    void quickDoublePressLeavesNoFalseClaim();
    void withdrawnAccessEndsTheSessionsHoldingIt();
    void windowFitsTheScreen();
    void minimumSizeKeepsControlsApart();
    void mnemonicsReachTheControls();

    // What an operator needs.
    void sessionsWindowFollowsARealClient();
    void settingsAreRemembered();
    void transferLogIsChosenRememberedAndWritten();
    void statusBarSaysWhereToConnect();
    void statusBarNamesAnAddressClientsCanUse();
    void promptsAreHintsAndNeverSaved();
    void userNameTakenInOtherCaseIsRefused();
    void removeUserAsksFirst();
    void usersFileIsReadableByItsOwnerOnly();
    void helpShowsAboutAndLicense();

    // TLS.
    void selfSignedTlsServesARealClientAndIsRemembered();
    void unusableTlsFilesRefuseToListen();

    // Network settings.
    void networkDialogChecksWhatItIsGiven_data();
    void networkDialogChecksWhatItIsGiven();
    void networkSettingsApplyAtListenAndAreRemembered();
    void greetingIsCheckedAppliedAndRemembered();
    void unusableNetworkSettingsInTheFileGiveTheDefaults_data();
    void unusableNetworkSettingsInTheFileGiveTheDefaults();

    // The accounts: one users file, saved as they change, every cell reachable, permissions.
    void oneWindowPerUsersFileAndSavesMerge();
    void changesAreSavedAMomentLater();
    void unwritableUsersFileIsSaidAndNeverSwitched();
    void keyboardWalksTheCellsOfARow();
    void rootThatIsNoFolderIsRefusedAtOnce();
    void rowsThatCannotLogOnAreMarkedAndLogged();
    void permissionsColumnIsSavedAndEnforced();
    void anonymousDialogNamesWhatIsAllowed();
    void anonymousVisitorsMayOnlyWhatTheOperatorAllowed_data();
    void anonymousVisitorsMayOnlyWhatTheOperatorAllowed();
    // The listener side: Stop, the rates and sizes of View > Sessions.
    void stopEndsTheSessionsOfLoggedOnClients();
    void sessionsWindowFitsTheScreen();
    void quitKeyWorksFromTheSessionsWindow();
    void protectionNoteIsNeverCutOff();
    void sessionsShowTheRateTheClientReceives();
    void logFileHasTheLinesOfTheWindowAndFollowsRotation();
    void portFieldRefusesWhatIsNoPort_data();
    void portFieldRefusesWhatIsNoPort();
    void doubleClickOnListenCountsOnce();
    void kickNeedsASelectionAndKickAllAndQuitAskFirst();
    void tlsDialogShowsSha1WarnsOfAnotherAddressAndTidiesOnCancel();
    void idleTimeIsSetAppliedAtListenAndRemembered();
    void listenWhenTheWindowOpensIsRemembered();
    void aWindowClosedWhileListeningListensAgain();
    void trayToolTipCountsSessions_data();
    void trayToolTipCountsSessions();
};

// Checks the frame in two steps: position and title before the window is shown, sizes once it is
// on screen and the layout has been applied.
void TestWindow::frameOfTheWindow()
{
    Operator op;
    // Left unshown so that the position is the one the window worked out itself, before a window
    // manager has had the chance to place it.
    winServer& window = op.Open(false);
    // Centred on the main screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Compares with the window's own size centred in the available area. A window 816 wide on an
    // area 1920 wide would start at 960 - 408 = 552.
    QCOMPARE(window.geometry(), QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), screen));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrin FTP Server"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.centralWidget()->size(), QSize(816, 546));
    // The height of the menu bar and the status bar together. It depends on the font, so it is
    // measured here and added to the smallest content size, rather than written down as a number.
    const int chrome = window.height() - window.centralWidget()->height();
    QCOMPARE(window.minimumSize(), winServer::MinimumContentSize + QSize(0, chrome));
    QCOMPARE(window.maximumSize(), QSize(32000, 32000));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// The design of the window as a table: object name, class, place within the central widget,
// caption without mnemonic, bold, and whether the font is the larger one. The lists have no
// caption and carry an empty text.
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
    // Twenty pixels high from 497, this box ends on pixel row 516, which is where InactiveKick
    // begins. The two therefore share one row, the overlap that minimumSizeKeepsControlsApart has
    // to tolerate.
    QTest::newRow("AllowAnon") << "AllowAnon" << "QCheckBox" << QRect(19, 497, 157, 20) << "Allow Anonymous" << true << false;
    QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(9, 468, 60, 20) << "Listen On:" << true << true;
    QTest::newRow("Users") << "Users" << "UsersView" << QRect(257, 432, 548, 108) << "" << false << false;
    QTest::newRow("PushButton1") << "PushButton1" << "QPushButton" << QRect(629, 407, 80, 22) << "Add User" << true << false;
    QTest::newRow("PushButton2") << "PushButton2" << "QPushButton" << QRect(712, 407, 95, 22) << "Remove User" << true << true;
    QTest::newRow("PushButton3") << "PushButton3" << "QPushButton" << QRect(21, 423, 125, 22) << "Listen" << true << true;
    // The caption here is the current text of the combo box, so it follows from the Operator's
    // default interface list, whose one entry is the loopback address.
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
    // Looked up as a plain QWidget, since the table mixes labels, buttons, fields and lists; the
    // class is compared by name two lines down.
    auto* control = op.Find<QWidget>(name);
    QVERIFY(control);
    // inherits() asks the meta object, so the class can be given as text in the table. It accepts
    // a subclass too, which keeps the table valid if a control is later derived from.
    QVERIFY(control->inherits(qPrintable(kind)));
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->font().bold(), bold);
    // The larger font is set in pixels and the others keep the application's size in points.
    // pixelSize() is -1 for a font set in points, so the two kinds need separate comparisons.
    if (large)
        QCOMPARE(control->font().pixelSize(), 12);
    else
        QCOMPARE(control->font().pointSizeF(), QApplication::font().pointSizeF());

    // Stays empty for a control that matches none of the casts, which is what the rows of the two
    // lists expect. Check boxes and push buttons both come through QAbstractButton.
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        text = button->text();
    else if (auto* field = qobject_cast<QLineEdit*>(control))
        text = field->text();
    else if (auto* label = qobject_cast<QLabel*>(control))
        text = label->text();
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        text = combo->currentText();
    // An ampersand marks the Alt mnemonic and is not shown.
    QCOMPARE(text.remove(u'&'), caption);
    // A fresh settings file leaves both check boxes off: neither anonymous logon nor the
    // inactivity limit applies until the operator turns it on.
    if (auto* box = qobject_cast<QCheckBox*>(control))
        QVERIFY(!box->isChecked());
}

// Compares two things along the same walk: the order of the controls in the focus chain, and which
// of them the Tab key may stop at.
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
    // A subset of the chain: the controls whose focus policy includes the Tab key. A control
    // missing from it still has its place in the chain, so the order can be checked for it as
    // well.
    QStringList tabStops;
    QWidget* first = op.Find<QWidget>(order.first());
    QWidget* widget = first;
    // The focus chain is a ring through every widget of the window, including viewports and bars
    // that are no part of the table; those are skipped by name. The test comes at the end of the
    // loop because the walk starts on the widget that also ends it.
    do {
        if (order.contains(widget->objectName())) {
            chain << widget->objectName();
            // The policy is a set of bits. A control that takes focus by click alone lacks the Tab
            // bit and is left out.
            if (widget->focusPolicy() & Qt::TabFocus)
                tabStops << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != first);
    QCOMPARE(chain, order);
    QCOMPARE(tabStops, (QStringList{"Users", "Listbox1"}));
}

// Pins down the menus item by item and then quits through the menu. The items are checked by
// position, so inserting one in File means shifting the indices after it and the count.
void TestWindow::menuBar()
{
    Operator op;
    winServer& window = op.Open();
    auto* bar = op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    QVERIFY(bar);
    QCOMPARE(window.menuBar(), bar);
    auto* fileMenu = op.Find<QMenu>(QStringLiteral("FileMenu"));
    auto* viewMenu = op.Find<QMenu>(QStringLiteral("ViewMenu"));
    auto* helpMenu = op.Find<QMenu>(QStringLiteral("HelpMenu"));
    QCOMPARE(fileMenu->title(), QStringLiteral("&File"));
    QCOMPARE(viewMenu->title(), QStringLiteral("&View"));
    QCOMPARE(helpMenu->title(), QStringLiteral("&Help"));
    QCOMPARE(bar->actions(),
             (QList<QAction*>{fileMenu->menuAction(), viewMenu->menuAction(), helpMenu->menuAction()}));
    // Eleven items at positions 0 to 10, a separator at 11 and Quit at 12, which makes thirteen
    // actions, the separator included.
    QCOMPARE(fileMenu->actions().size(), 13);
    QCOMPARE(fileMenu->actions().first(), bar->FileUsersFile);
    QCOMPARE(bar->FileUsersFile->text().remove(u'&'), QStringLiteral("Users File..."));
    QCOMPARE(bar->FileUsersFile->toolTip(), QStringLiteral("The accounts are kept in %1").arg(op.UsersFile));
    QCOMPARE(fileMenu->actions().at(1), bar->FileTlsSettings);
    QCOMPARE(fileMenu->actions().at(2), bar->FileNetworkSettings);
    QCOMPARE(bar->FileNetworkSettings->text().remove(u'&'), QStringLiteral("Network Settings..."));
    QCOMPARE(fileMenu->actions().at(3), bar->FileGreeting);
    QCOMPARE(bar->FileGreeting->text().remove(u'&'), QStringLiteral("Greeting..."));
    QCOMPARE(fileMenu->actions().at(4), bar->FileAllowLinksOutsideRoot);
    QCOMPARE(bar->FileAllowLinksOutsideRoot->text().remove(u'&'), QStringLiteral("Follow Links Outside Roots"));
    QVERIFY(bar->FileAllowLinksOutsideRoot->isCheckable() && !bar->FileAllowLinksOutsideRoot->isChecked());
    // The menu item and the policy the sessions follow are two places for one setting; both have
    // to start off.
    QVERIFY(!window.Core().Sessions().Policy().AllowLinksOutsideRoot);
    QCOMPARE(fileMenu->actions().at(5), bar->FileTransferLog);
    QCOMPARE(bar->FileTransferLog->text().remove(u'&'), QStringLiteral("Transfer Log..."));
    QCOMPARE(fileMenu->actions().at(6), bar->FileTransferLogOff);
    // Turning a log off makes sense only while one is chosen, so these items start disabled.
    // transferLogIsChosenRememberedAndWritten shows the item becoming available.
    QVERIFY(!bar->FileTransferLogOff->isEnabled());
    QCOMPARE(fileMenu->actions().at(7), bar->FileLogToFile);
    QCOMPARE(fileMenu->actions().at(8), bar->FileLogToFileOff);
    QVERIFY(!bar->FileLogToFileOff->isEnabled());
    QCOMPARE(fileMenu->actions().at(9), bar->FileListenAtStart);
    QCOMPARE(fileMenu->actions().at(10), bar->FileCloseToTray);
    QVERIFY(bar->FileListenAtStart->isCheckable() && !bar->FileListenAtStart->isChecked());
    // Offscreen there is no tray to close to.
    QCOMPARE(bar->FileCloseToTray->isEnabled(), QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(fileMenu->actions().at(11)->isSeparator());
    QCOMPARE(fileMenu->actions().last(), bar->FileQuit);
    QCOMPARE(bar->FileTlsSettings->text().remove(u'&'), QStringLiteral("TLS Settings..."));
    QCOMPARE(viewMenu->actions(), (QList<QAction*>{bar->ViewSessions}));
    QCOMPARE(helpMenu->actions(), (QList<QAction*>{bar->HelpAbout, bar->HelpLicenseAgreement}));
    QCOMPARE(bar->FileQuit->objectName(), QStringLiteral("FileQuit"));
    QCOMPARE(bar->FileQuit->text().remove(u'&'), QStringLiteral("Quit"));
    QCOMPARE(bar->FileQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(bar->HelpAbout->text().remove(u'&'), QStringLiteral("About"));
    QCOMPARE(bar->HelpLicenseAgreement->text().remove(u'&'), QStringLiteral("License Agreement"));
    for (QAction* item : {bar->FileTlsSettings, bar->FileQuit, bar->HelpAbout, bar->HelpLicenseAgreement})
        QVERIFY(item->isEnabled() && item->isVisible());
    // Every item has a mnemonic of its own within its menu.
    for (const QMenu* menu : {fileMenu, viewMenu, helpMenu}) {
        // Collected anew for each menu, since two menus may use the same letter without getting in
        // each other's way.
        QSet<QChar> letters;
        for (const QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            // The letter after the ampersand is the mnemonic, so "&Quit" gives q. An item without
            // an ampersand, or with one at the very end, fails here, and the message shows its
            // text.
            const qsizetype at = item->text().indexOf(u'&');
            QVERIFY2(at >= 0 && at + 1 < item->text().size(), qPrintable(item->text()));
            // Lower case, because Alt+Q and Alt+q are the same key: "&Save" and "&send" in one
            // menu would clash.
            const QChar letter = item->text().at(at + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(item->text()));
            letters.insert(letter);
        }
    }

    // Quit runs the closing step.
    window.AccountRows().AddUser();
    // The row needs a name to be written at all; a row that still shows its prompt is left out of
    // the file.
    window.AccountRows().setData(window.AccountRows().index(0, AccountTable::UserNameColumn), QStringLiteral("ann"));
    bar->FileQuit->trigger();
    QVERIFY(!window.isVisible());
    // Name, password hash and root, separated by tabs, with the last two empty. An account with
    // full permissions gets no fourth field.
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("ann\t\t\n"));
}

// The caption is right-aligned in its place: what does not fit is cut off
// at its start.
void TestWindow::listenOnCaptionIsWhole()
{
    Operator op;
    op.Open();
    auto* label = op.Find<QLabel>(QStringLiteral("Label1"));
    // Measured without the ampersand, which marks the mnemonic and takes no room on screen.
    // Leaving it in would make the caption seem wider than it is.
    const int caption = label->fontMetrics().boundingRect(label->text().remove(u'&')).width();
    QVERIFY2(caption <= label->contentsRect().width(),
             qPrintable(QStringLiteral("%1 > %2").arg(caption).arg(label->contentsRect().width())));
}

// Sizes of the content, not of the window: one that grows both ways, one that keeps the height of
// the design so that nothing may move vertically, and one below the design in both directions.
void TestWindow::resizingKeepsAnchoredDistances_data()
{
    QTest::addColumn<QSize>("content");
    QTest::newRow("larger") << QSize(1100, 760);
    QTest::newRow("wider only") << QSize(1000, 546);
    QTest::newRow("smaller") << QSize(700, 500);
}

// Checks the layout by arithmetic: the expected place of a control is its place in the design,
// moved or stretched by the difference between the new content size and the design's 816 by 546.
void TestWindow::resizingKeepsAnchoredDistances()
{
    QFETCH(QSize, content);

    Operator op;
    winServer& window = op.Open();
    // Menu bar and status bar together. Adding it to the wanted content height gives the window
    // height that yields exactly that content.
    const int menuHeight = window.height() - window.centralWidget()->height();
    window.resize(content.width(), content.height() + menuHeight);
    QCOMPARE(window.centralWidget()->size(), content);

    // Negative when the window shrinks: 700 by 500 gives -116 and -46.
    const QSize growth = content - QSize(816, 546);
    // Shifts a rectangle by the growth along the edges it is tied to, without changing its size.
    // For the smaller window, PushButton1 at (629, 407) follows the corner to (513, 361).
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
    // QRect::right() is the last pixel inside, here 257 + 548 - 1 = 804 in the design, hence the
    // extra 1: 816 - 804 - 1 = 11. The bottom edge works the same way: 546 - 539 - 1 = 6.
    QCOMPARE(content.width() - users.right() - 1, 816 - 805);
    QCOMPARE(content.height() - users.bottom() - 1, 546 - 540);
}

void TestWindow::nicOpeningListsUsableInterfaces_data()
{
    QTest::addColumn<QList<NetworkInterface>>("interfaces");
    QTest::addColumn<QStringList>("rows");

    const NetworkInterface none{QStringLiteral("tun0"), QStringLiteral("0.0.0.0")};
    const NetworkInterface wired{QStringLiteral("eth0"), QStringLiteral("10.0.0.5")};
    const NetworkInterface wiredIPv6{QStringLiteral("eth0"), QStringLiteral("2001:db8::5")};
    const QString all = WindowTexts::AllInterfaces;
    QTest::newRow("loopback, none, wired") << QList<NetworkInterface>{kLoopback, none, wired}
                                           << QStringList{"127.0.0.1", "10.0.0.5", all};
    QTest::newRow("none first") << QList<NetworkInterface>{none, wired, kLoopback}
                                << QStringList{"10.0.0.5", "127.0.0.1", all};
    QTest::newRow("IPv6 after IPv4") << QList<NetworkInterface>{kLoopback, wired, wiredIPv6}
                                     << QStringList{"127.0.0.1", "10.0.0.5", "2001:db8::5", all};
    QTest::newRow("only none") << QList<NetworkInterface>{none, none} << QStringList{all};
    QTest::newRow("no interfaces") << QList<NetworkInterface>{} << QStringList{all};
}

// Reads the rows of the box back in order and checks both faces of a row, its text and the
// interface stored with it.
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
        // The entry for all interfaces has a caption where the others show an address. What is
        // listened on comes from the stored interface, whose address is "::", so the two are
        // checked apart.
        if (nic->itemText(row) == WindowTexts::AllInterfaces) {
            QCOMPARE(tagged.Address, QStringLiteral("::"));
            continue;
        }
        QCOMPARE(tagged.Address, nic->itemText(row));
        // The stored value is one of the interfaces that were handed in, complete, and not merely
        // something with the same address.
        QVERIFY(interfaces.contains(tagged));
    }
    QCOMPARE(shown, rows);
    // The first row is selected, so a window with nothing remembered listens on the first usable
    // interface; with none it falls to all interfaces.
    QCOMPARE(nic->currentIndex(), 0);
    QVERIFY(nic->isEditable());
    // Qt gives an editable combo box a completer by default, which would extend a half-typed
    // address to one in the list. The operator's text has to stay as typed.
    QVERIFY(!nic->completer());
}

// Takes the listener through one round: press, serve a client, press again. The caption,
// IsListening() and what a socket finds at the port have to agree at both ends.
void TestWindow::listenButtonStartsAndStops()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listening..."));
    QVERIFY(window.IsListening());
    QCOMPARE(window.ListeningPort(), port);

    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    // There is no account of this name, yet USER is accepted: the name is not judged before the
    // password has come.
    QCOMPARE(client.Command("USER someone"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
    // Client and server share this event loop, so the log is given time to catch up rather than
    // read at once.
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(QStringLiteral("USER someone")); }));
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Remote host connected from 127.0.0.1")));
    QVERIFY(op.Logged(QStringLiteral("220 Welcome to Corvane!")));
    // Still going on the event loop: the caption must not have been set back.
    QCoreApplication::processEvents();
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listening..."));

    // The second press stops the listener, and the caption is right as soon as click() returns.
    op.Button("PushButton3").click();
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    QVERIFY(!window.IsListening());
    RawClient late;
    // Either outcome shows that nobody serves the port: the connection is refused, or it opens and
    // is closed again straight away.
    QVERIFY(!late.ConnectTo(port) || late.WaitForClose());
}

// The port in the table is a placeholder word, because the number is known only once the other
// listener has been given one. The code is the number the log line is expected to carry.
void TestWindow::listenerErrorIsLogged_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("code");

    QTest::newRow("port in use") << "busy" << 105;
}

void TestWindow::listenerErrorIsLogged()
{
    QFETCH(QString, portText);
    QFETCH(int, code);

    // Holds a port on the loopback address for as long as the test needs it to be taken; the
    // window, opened afterwards, then tries to listen on the same address and port.
    QTcpServer otherProgram;
    QVERIFY(otherProgram.listen(QHostAddress::LocalHost, 0));
    if (portText == QStringLiteral("busy"))
        portText = QString::number(otherProgram.serverPort());

    Operator op;
    winServer& window = op.Open();
    op.Listen(portText);
    // The caption never claims a listener that is not there.
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    const QString line = QStringLiteral("ServerSocket error: %1").arg(code);
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(line); }));
    QVERIFY(!window.IsListening());
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    // The line after it says what went wrong in plain words; both are errors.
    const QStringList lines = op.LogLines();
    // The position of the line in the list is also its row in the log model, which is why it can
    // be used with IsError() and index() below.
    const qsizetype at = lines.indexOf(line);
    // value() gives an empty text when the log ends too early, so a missing explanation shows up
    // as a failed comparison.
    QCOMPARE(lines.value(at + 1), ServerTexts::ListenerErrorMeaning(code));
    QVERIFY(op.Log().Lines().IsError(int(at)) && op.Log().Lines().IsError(int(at + 1)));
    QCOMPARE(op.Log().Lines().index(int(at)).data(Qt::ForegroundRole).value<QBrush>().color(), LogModel::ErrorColour());

    // The next press tries again.
    otherProgram.close();
    // With the other listener gone, a fresh press has to work: the earlier failure must not leave
    // the button or the listener stuck.
    op.Listen(QString::number(FreeLoopbackPort()));
    QVERIFY(window.IsListening());
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listening..."));
}

// The limit belongs to the moment a client connects, not to the moment its session object was
// made. One client connects with the box ticked and one with it clear, and both limits are then
// seen side by side.
void TestWindow::inactivityTimeoutFollowsTheBoxWhenAClientConnects()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    // Ten sessions were made ready before the box is ticked; the next client
    // takes one of them and must get the limit all the same.
    QCOMPARE(window.Core().Listener().ReadyCount(), 10);
    auto* inactiveKick = op.Find<QCheckBox>(QStringLiteral("InactiveKick"));
    // Gathers the limits of the sessions that have a client. The listener's children include the
    // ones waiting for a client, whose limit has not been settled, so those are left out.
    const auto connectedLimits = [&] {
        QList<qint64> limits;
        for (const FTP::Server* session : window.Core().Listener().findChildren<FTP::Server*>()) {
            if (session->IsConnected())
                limits << session->TimeOutPeriod();
        }
        return limits;
    };

    inactiveKick->setChecked(true);
    RawClient first;
    QVERIFY(first.ConnectTo(port));
    // Reading the greeting makes sure that the session has taken its client before the limits are
    // looked at.
    QCOMPARE(first.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(connectedLimits(), QList<qint64>{60000});

    // Un-ticking likewise applies to the next client; the first keeps its limit.
    inactiveKick->setChecked(false);
    RawClient second;
    QVERIFY(second.ConnectTo(port));
    QCOMPARE(second.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QList<qint64> limits = connectedLimits();
    // The order in which Qt lists the sessions is no part of the rule being checked, so the limits
    // are sorted: 0, meaning no limit, for the second client, and 60000 milliseconds for the
    // first.
    std::sort(limits.begin(), limits.end());
    QCOMPARE(limits, (QList<qint64>{0, 60000}));
}

// Follows rows from the button to the table behind the view. What the cells show for a new row are
// prompts; the row itself has no password hash.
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
        // A new row has no password: it cannot log on.
        QCOMPARE(window.Core().Accounts().Row(row).PasswordHash, QString());
    }
    // Written to the table directly, past the checks of the model, so that the two otherwise equal
    // rows can be told apart after one has been removed.
    window.Core().Accounts().SetCell(1, AccountTable::UserNameColumn, QStringLiteral("second"));

    // Nothing selected: nothing removed.
    QCOMPARE(op.Users().SelectedRow(), -1);
    // With no row selected, which SelectedRow() reports as -1, the button leaves the table alone.
    op.Button("PushButton2").click();
    QCOMPARE(window.Core().Accounts().Count(), 2);

    op.Users().setCurrentIndex(op.Users().model()->index(0, 0));
    // The question whether to remove the account is answered yes, as no answer is scripted. What
    // remains is "second", so it was the selected row that went and not the last one.
    op.Button("PushButton2").click();
    QCOMPARE(window.Core().Accounts().Count(), 1);
    QCOMPARE(window.Core().Accounts().Row(0).UserName, QStringLiteral("second"));
    QCOMPARE(op.Users().model()->rowCount(), 1);
}

// Follows a password from the keyboard to the table: typed into a masked editor, hashed in the
// background, shown as a fixed mask from the start and not to be read back from the model or the
// editor.
void TestWindow::typedPasswordIsStoredAsHashAndMasked()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    op.Button("PushButton1").click();
    const QModelIndex cell = op.Users().model()->index(0, AccountTable::PasswordColumn);
    op.Users().setCurrentIndex(cell);
    op.Users().edit(cell);
    // While a cell is being edited, indexWidget() gives its editor; it is null again once the
    // editor has closed, which the wait further down uses.
    auto* editor = qobject_cast<QLineEdit*>(op.Users().indexWidget(cell));
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    // The editor opens empty although the cell shows a text. The prompt or mask must not become
    // part of the password.
    QCOMPARE(editor->text(), QString());
    QTest::keyClicks(editor, QStringLiteral("Open Sesame"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The list hands the text over on its next turn of the event loop.
    QTRY_VERIFY(!op.Users().indexWidget(cell));

    // The mask at once, whatever the hash is doing; never the typed text.
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    // The mask is compared before and after this wait, so the operator sees no change when the
    // hash arrives.
    QVERIFY(op.WaitForHashes());
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    const QString stored = window.Core().Accounts().Row(0).PasswordHash;
    QVERIFY(IsPasswordHash(stored));
    // A stored hash cannot be compared with an expected text here, so it is checked by verifying
    // passwords against it: the one typed fits, and the same words in other letter case do not.
    QVERIFY(VerifyPassword(stored, QStringLiteral("Open Sesame")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("open sesame")));
    // The model never hands the password out, not even to an editor.
    QCOMPARE(cell.data(Qt::EditRole).toString(), QString());

    // Nor does an editor keep it once handed over, not even to undo.
    auto* delegate = qobject_cast<PasswordDelegate*>(op.Users().itemDelegateForIndex(cell));
    QVERIFY(delegate);
    // An editor made directly from the delegate, so that its field can still be inspected after
    // handing over the text; the view deletes its own. The unique_ptr goes before the view that is
    // its parent, so the field is deleted once.
    std::unique_ptr<QWidget> another(delegate->createEditor(&op.Users(), QStyleOptionViewItem(), cell));
    auto* field = static_cast<QLineEdit*>(another.get());
    QTest::keyClicks(field, QStringLiteral("second"));
    delegate->setModelData(field, op.Users().model(), cell);
    QCOMPARE(field->text(), QString());
    // Clearing a line edit in the usual way would leave the old text in its undo history, one
    // Ctrl+Z away. The history has to be gone too.
    QVERIFY(!field->isUndoAvailable());
    QVERIFY(op.WaitForHashes());
    QVERIFY(VerifyPassword(window.Core().Accounts().Row(0).PasswordHash, QStringLiteral("second")));
}

// Typing nothing is how an operator takes a password away. The hash made first is there so that
// the test can see it go.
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

    // Takes effect at once, with no wait for hashing: there is nothing to hash, and the cell goes
    // back to its prompt.
    QVERIFY(model.setData(cell, QString()));
    QCOMPARE(op.Cell(0, 1), QStringLiteral("Set Password"));
    QCOMPARE(window.Core().Accounts().Row(0).PasswordHash, QString());
}

// Three hashes are started and one may be stored. The first loses its row, the second is overtaken
// by a later password for the same row, and the third counts, in whatever order the work finishes.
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
    // Removed through the model and not by the button, so no question comes between starting the
    // hash and losing the row.
    QVERIFY(window.AccountRows().RemoveUser(1));
    // Row 0 gets two passwords in a row: the later one wins, whichever hash finishes first.
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("older")));
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("newer")));
    // Until then the old password no longer works.
    QCOMPARE(window.Core().Accounts().Row(0).PasswordHash, QString());
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);

    // Also shows that a hash nobody wants any more does not count as pending for ever; closing the
    // window waits on the same condition.
    QVERIFY(op.WaitForHashes());
    QCOMPARE(window.Core().Accounts().Count(), 1);
    const QString stored = window.Core().Accounts().Row(0).PasswordHash;
    QVERIFY(VerifyPassword(stored, QStringLiteral("newer")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("older")));
    QVERIFY(!VerifyPassword(stored, QStringLiteral("gone")));
}

// An account read from the file is as editable as one just added: the name and the password both
// change in place, and the root stays where it was.
void TestWindow::rowFromFileTakesANewNameAndPassword()
{
    Operator op;
    // Written before Open(), since the window reads the file when it opens. The hash is a real
    // one, so the cell shows the mask for the same reason it would in use.
    WriteBytes(op.UsersFile, "alice\t" + HashPassword(QStringLiteral("pw")).toUtf8() + "\t/srv/alice\n");
    winServer& window = op.Open();
    QCOMPARE(op.Cell(0, 0), QStringLiteral("alice"));
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    QCOMPARE(op.Cell(0, 2), QStringLiteral("/srv/alice"));

    // Its name is changed in place, and saved like the rest.
    QAbstractItemModel& model = *op.Users().model();
    QVERIFY(model.setData(model.index(0, AccountTable::UserNameColumn), QStringLiteral("alicia")));
    QCOMPARE(window.Core().Accounts().Row(0).UserName, QStringLiteral("alicia"));
    // Saving follows a change after a short delay, so the file is watched rather than read once.
    QVERIFY(QTest::qWaitFor([&] { return ReadBytes(op.UsersFile).startsWith("alicia\t"); }));

    // The password is changed in place, without removing the account.
    const QModelIndex password = model.index(0, AccountTable::PasswordColumn);
    QVERIFY(model.flags(password) & Qt::ItemIsEditable);
    QVERIFY(model.setData(password, QStringLiteral("new secret")));
    QVERIFY(op.WaitForHashes());
    QVERIFY(VerifyPassword(window.Core().Accounts().Row(0).PasswordHash, QStringLiteral("new secret")));
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
}

// Tab separates the fields of a line in the users file, and a line break ends the account. A name
// such as "ali", tab, "ce" would come back as a name and a password, so such texts have to be
// turned away.
void TestWindow::cellRefusesWhatTheFileCannotKeep_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    QTest::newRow("user name with TAB") << int(AccountTable::UserNameColumn) << "ali\tce";
    QTest::newRow("user name with LF") << int(AccountTable::UserNameColumn) << "alice\n";
    QTest::newRow("root with CR") << int(AccountTable::RootColumn) << "/srv\r";
    QTest::newRow("root with TAB") << int(AccountTable::RootColumn) << "/srv\t/x";
}

// A refusal has three signs here: setData() says no, the stored value is what it was, and the log
// tells the operator why.
void TestWindow::cellRefusesWhatTheFileCannotKeep()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    const QModelIndex cell = model.index(0, column);
    // Taken from the table and not from the view: the view would give the prompt for an empty
    // cell, which is not what is stored.
    const QString before = window.Core().Accounts().Cell(0, AccountTable::Column(column));

    QVERIFY(!model.setData(cell, text));
    QCOMPARE(window.Core().Accounts().Cell(0, AccountTable::Column(column)), before);
    QVERIFY(op.Logged(WindowTexts::CellTextRefused));

    // A text it can keep goes in.
    const QString fine = column == AccountTable::RootColumn ? op.Scratch.path() : QStringLiteral("fine");
    QVERIFY(model.setData(cell, fine));
    QCOMPARE(window.Core().Accounts().Cell(0, AccountTable::Column(column)), fine);
}

// The rule followed here: a press in the Root column opens the chooser when its row is at or above
// the row selected before the press, and otherwise just selects. With two rows: row 1 with nothing
// selected, no chooser; row 1 again, chooser; row 0 while 1 is selected, chooser; row 1 while 0 is
// selected, none.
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
    // The earlier press on this cell found an empty queue and was cancelled. This one is answered,
    // so the count of choosers rises to two and the cell changes for the first time.
    op.PressCell(1, AccountTable::RootColumn);
    QCOMPARE(op.ChooserTitles.size(), 2);
    // The chooser speaks in forward slashes and the cell in the separators of the platform, so the
    // expected text is converted. The stored root is the same text as the one shown.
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

// Ways the folder question can end. Names other than "folder" are paths in the scratch folder:
// "missing" does not exist and "file" is a plain file, so neither can be a root.
void TestWindow::anonymousSwitch_data()
{
    QTest::addColumn<QString>("answer"); // "" cancels
    QTest::addColumn<bool>("switchedOn");

    QTest::newRow("cancelled") << "" << false;
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a folder") << "folder" << true;
}

// The box turns itself on when clicked, before the operator has said anything, so its final state
// is what counts: it has to be off again unless a usable folder was given.
void TestWindow::anonymousSwitch()
{
    QFETCH(QString, answer);
    QFETCH(bool, switchedOn);

    Operator op;
    const QString folder = op.Scratch.filePath(QStringLiteral("anon"));
    QVERIFY(QDir().mkpath(folder));
    // The plain file behind the row "a file": the path exists, so a check for existence alone
    // would let it through.
    WriteBytes(op.Scratch.filePath(QStringLiteral("file")), "x");
    winServer& window = op.Open();
    if (!answer.isEmpty())
        op.FolderAnswers.push_back(answer == QStringLiteral("folder") ? folder : op.Scratch.filePath(answer));

    auto* allowAnon = op.Find<QCheckBox>(QStringLiteral("AllowAnon"));
    allowAnon->click();
    // The chooser comes up for each row, also for those that end in refusal, since the folder is
    // judged after it has been named.
    QCOMPARE(op.ChooserTitles, QStringList{QStringLiteral("Select anonymous user's root directory")});
    QCOMPARE(allowAnon->isChecked(), switchedOn);
    QCOMPARE(window.Core().Logon().AnonymousAllowed(), switchedOn);
    // Without a success the root stays unset rather than becoming an empty path.
    QCOMPARE(window.Core().Logon().AnonRoot(), switchedOn ? std::optional<QString>(folder) : std::nullopt);
    // Before it is on, the operator is told what anyone may do there: read only.
    const QList<std::pair<QString, FTP::Permissions>> warned{{folder, FTP::Permissions(FTP::Permissions::Read)}};
    // The warning comes after the folder has been accepted. In the rows where the folder is
    // refused or the chooser cancelled, the list has to be empty.
    QCOMPARE(op.AnonymousWarnings, switchedOn ? warned : decltype(warned){});
}

// Being allowed and having a root are kept apart: turning the switch off clears the first and
// leaves the second, and turning it on again does not reuse the old folder without asking.
void TestWindow::anonymousSwitchAsksAgainEachTime()
{
    Operator op;
    const QString first = op.Scratch.filePath(QStringLiteral("first"));
    QVERIFY(QDir().mkpath(first));
    winServer& window = op.Open();
    auto* allowAnon = op.Find<QCheckBox>(QStringLiteral("AllowAnon"));

    op.FolderAnswers.push_back(first);
    // On for the first time: the scripted folder is used and the warning accepted by default. The
    // queue is empty afterwards, so the next chooser will be cancelled.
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

// Checks the accounts header by its captions, its column widths and its colours, the last from a
// picture of it.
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
    // Three pixels in from the left at half height; the sample is compared by its RGB value, which
    // leaves transparency out.
    const QColor nearLeftEdge = picture.pixelColor(3, picture.height() / 2);
    QCOMPARE(nearLeftEdge.rgb(), QColor(210, 210, 210).rgb());

    QImage surface(10, 10, QImage::Format_RGB32);
    QPainter painter(&surface);
    // Painting on a surface of its own lets the test read back the font the header has set on the
    // painter. A window's own painter would be gone by the time the header had been drawn.
    QVERIFY(!static_cast<GreyHeader*>(header)->Users_PaintHeaderContent(painter, QRect(0, 0, 10, 10), 0));
    QVERIFY(painter.font().bold());
}

// Reads a file with one filled and one nearly empty account. Empty fields show as prompts in the
// view while the table keeps them empty.
void TestWindow::openingLoadsUsersFile()
{
    Operator op;
    // The password field here is no hash, and the cell shows the mask all the same: the mask says
    // that the field holds something, not that it is valid.
    WriteBytes(op.UsersFile, "alice\tclear text\t/srv/a\nbob\t\t\n");
    winServer& window = op.Open();
    QCOMPARE(window.Core().Accounts().Count(), 2);
    QCOMPARE(op.Cell(0, 0), QStringLiteral("alice"));
    QCOMPARE(op.Cell(0, 1), WindowTexts::PasswordMask);
    QCOMPARE(op.Cell(1, 0), QStringLiteral("bob"));
    QCOMPARE(op.Cell(1, 1), QStringLiteral("Set Password"));
    QCOMPARE(op.Cell(1, 2), QStringLiteral("Set Root")); // drawn as a hint: the root is empty
    QCOMPARE(window.Core().Accounts().Row(1).RootPath, QString());
    // Where the accounts are kept is said first.
    QCOMPARE(op.LogLines(), QStringList{QStringLiteral("Accounts are kept in %1").arg(op.UsersFile)});
}

// Another program adds an account while the window holds an edit of its
// own: the window reads the file again, and its save keeps both.
void TestWindow::usersFileChangedOutsideIsReadAndKeptAtClose()
{
    // The window starts with alice, gains ann by hand and then carol from outside. Losing any of
    // the three would mean that one side had overwritten the other.
    Operator op;
    WriteBytes(op.UsersFile, "alice\t\t/srv/a\n");
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QVERIFY(window.Core().Accounts().SetCell(1, AccountTable::UserNameColumn, QStringLiteral("ann")));

    QFile file(op.UsersFile);
    QVERIFY(file.open(QIODevice::Append));
    file.write("carol\t\t/srv/c\n");
    // Closed so that the line is on disk; before that it may sit in the buffer of this QFile and
    // the window would have nothing to notice.
    file.close();
    // The change is noticed in the background, so up to ten seconds are allowed. A count of three
    // means that the new line was taken in and the unsaved row kept.
    QTRY_COMPARE_WITH_TIMEOUT(window.Core().Accounts().Count(), 3, 10000);
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Users file changed: ")));

    QVERIFY(window.close());
    // The window's own new row comes before the line found in the file, which gives alice, ann,
    // carol.
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("alice\t\t/srv/a\nann\t\t\ncarol\t\t/srv/c\n"));
}

// A file that could not be read must not be replaced by the empty list the window then shows.
// Closing fails with a reason of its own, and the path is still what it was.
void TestWindow::unreadableUsersFileIsLoggedAndNotOverwritten()
{
    Operator op;
    // A folder where the file should be: it exists but cannot be read.
    QVERIFY(QDir().mkpath(op.UsersFile));
    winServer& window = op.Open();
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Error reading users file: ")));
    // The save is refused, and as no answer is scripted the operator's choice is to keep the
    // window open, so close() reports false.
    QVERIFY(!window.close());
    QCOMPARE(op.SaveFailures, QStringList{ServerTexts::UsersFileNotSaved});
    QVERIFY(QFileInfo(op.UsersFile).isDir());
}

// Closing has an order: stop the listener, then save, then go. The test looks at the result of
// each and at the number of times the path was asked for.
void TestWindow::closingWhileListeningStopsBeforeSaving()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    window.AccountRows().setData(window.AccountRows().index(0, AccountTable::UserNameColumn), QStringLiteral("ann"));
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());

    // No client is connected, so closing asks no question and succeeds at once.
    QVERIFY(window.close());
    // Worked out once, at opening: closing saves where the accounts were read.
    QCOMPARE(op.ListeningWhenPathAsked, QList<bool>{false});
    QVERIFY(!window.IsListening());
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("ann\t\t\n"));
    QVERIFY(op.Messages.isEmpty());
    // The port is free again.
    QTcpServer again;
    // Listening here succeeds only if the window's listener has really let go of the port, which
    // IsListening() alone would not prove.
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

// Goes through the answers to a failed save. The answers arrive through the event loop, so close()
// first reports false and the window may disappear later.
void TestWindow::failedSaveKeepsTheWindowAndOffersChoices()
{
    Operator op;
    WriteBytes(op.Scratch.filePath(QStringLiteral("plain-file")), "x");
    // The parent of this path is a plain file, so the users file can be neither created nor
    // written there, whatever rights the test runs with.
    op.UsersFile = op.Scratch.filePath(QStringLiteral("plain-file/Users.txt"));
    winServer& window = op.Open();
    op.AddAccount(QStringLiteral("ann"), QStringLiteral("pw"), op.Scratch.path());

    // The window stays and says why; the operator then tries again (failing
    // again), and saves to another file, after which the window closes.
    const QString elsewhere = op.Scratch.filePath(QStringLiteral("Elsewhere.txt"));
    // Consumed one per failure: the first save fails and is tried again, the retry fails too, and
    // the second answer leads to the file named in SaveFileAnswers. That makes two entries in
    // SaveFailures.
    op.SaveFailureAnswers = {SaveFailureChoice::TryAgain, SaveFailureChoice::SaveElsewhere};
    op.SaveFileAnswers = {elsewhere};
    // False although the script ends in closing: the first answer is still waiting in the event
    // loop when close() returns.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }));
    QCOMPARE(op.SaveFailures.size(), 2);
    for (const QString& failure : std::as_const(op.SaveFailures)) {
        QVERIFY2(failure.startsWith(QStringLiteral("Error saving file: ")), qPrintable(failure));
        // Longer than the fixed beginning, so a reason really follows the colon.
        QVERIFY(failure.size() > QStringLiteral("Error saving file: ").size());
    }
    QVERIFY(ReadBytes(elsewhere).startsWith("ann\t"));

    // Cancelling keeps the window open; quitting without saving then closes it.
    Operator second;
    // The same unusable path again, with no account added: even then the window does not close
    // over a save that failed.
    second.UsersFile = op.UsersFile;
    winServer& other = second.Open();
    // No answer is scripted, which stands for cancelling the question.
    QVERIFY(!other.close());
    QVERIFY(other.isVisible());
    second.SaveFailureAnswers = {SaveFailureChoice::QuitWithoutSaving};
    QVERIFY(!other.close());
    QVERIFY(QTest::qWaitFor([&] { return !other.isVisible(); }));
    // One failure from the close that was cancelled and one from the close that then quit without
    // saving; quitting does not try the save again.
    QCOMPARE(second.SaveFailures.size(), 2);
}

// Closing while a hash is under way must not lose the password. The first close() is put off, and
// the window closes by itself once the hash is in and saved.
void TestWindow::closingWaitsForAPasswordBeingHashed()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    QVERIFY(model.setData(model.index(0, AccountTable::UserNameColumn), QStringLiteral("ann")));
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("just typed")));

    // The hash arrives through the event loop, so it is still pending here.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    // No second close() is made; waiting is enough. The limit of 20 seconds matches the one for
    // hashing.
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
    // The final newline is cut off before splitting. The line is then name, hash and an empty
    // root, which makes three fields.
    const QList<QByteArray> fields = ReadBytes(op.UsersFile).chopped(1).split('\t');
    QCOMPARE(fields.size(), 3);
    QVERIFY(VerifyPassword(QString::fromUtf8(fields.at(1)), QStringLiteral("just typed")));
}

// The address box accepts typing as well as choosing. A text that is no address stops Listen
// before a socket is tried; a proper one is used although it is not in the list.
void TestWindow::typedInterfaceIsCheckedAndUsed()
{
    Operator op;
    winServer& window = op.Open();
    auto* nic = op.Find<QComboBox>(QStringLiteral("nic"));
    auto* port = op.Find<QLineEdit>(QStringLiteral("Port"));

    // Not an address: refused with a line that says why, and nothing listens.
    nic->setEditText(QStringLiteral("127.0.0.x"));
    op.Listen(QString::number(FreeLoopbackPort()));
    QVERIFY(!window.IsListening());
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    QVERIFY(op.Logged(WindowTexts::NotAnAddress.arg(QStringLiteral("127.0.0.x"))));

    // A typed address is the one listened on.
    nic->setEditText(QStringLiteral("127.0.0.5"));
    const quint16 free = FreeLoopbackPort();
    op.Listen(QString::number(free));
    QVERIFY(window.IsListening());
    QCOMPARE(window.Core().Listener().Interface().Address, QStringLiteral("127.0.0.5"));
    QVERIFY(op.Logged(QStringLiteral("Listening on 127.0.0.5 port %1").arg(free)));
    // Connects from outside the window's own account of things, to show that the typed address is
    // really the one being listened on.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.5"), free);
    QVERIFY(QTest::qWaitFor([&] { return probe.state() == QAbstractSocket::ConnectedState; }));

    // While it listens, what it listens on cannot be changed.
    QVERIFY(!nic->isEnabled());
    QVERIFY(!port->isEnabled());
    op.Button("PushButton3").click();
    QVERIFY(nic->isEnabled());
    QVERIFY(port->isEnabled());
}

// Two presses with no event handling in between start and stop the listener. Nothing left over
// from the start may arrive later and claim that it listens.
void TestWindow::quickDoublePressLeavesNoFalseClaim()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Find<QLineEdit>(QStringLiteral("Port"))->setText(QString::number(port));
    // Two presses within one turn of the event loop.
    op.Button("PushButton3").click();
    op.Button("PushButton3").click();
    // Gives work that was queued by the two presses its chance to run; a late caption change would
    // show up after this.
    QTest::qWait(50);
    QVERIFY(!window.IsListening());
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    // The log's last word on the listener is that it stopped.
    QCOMPARE(op.LogLines().mid(1), (QStringList{QStringLiteral("Listening on 127.0.0.1 port %1").arg(port),
                                         QStringLiteral("Stopped listening on 127.0.0.1 port %1").arg(port)}));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // A socket that has begun to connect is in another state at this point, and it falls back to
    // unconnected when the connection is refused. That is the sign that nobody listens.
    QVERIFY(QTest::qWaitFor([&] { return probe.state() == QAbstractSocket::UnconnectedState; }));
}

// Three clients hold access in different ways: two by accounts and one by the anonymous switch.
// Each withdrawal has to end the session that relied on it and leave the others alone.
void TestWindow::withdrawnAccessEndsTheSessionsHoldingIt()
{
    Operator op;
    op.Open();
    const QString root = op.Scratch.path();
    op.AddAccount(QStringLiteral("alice"), QStringLiteral("pw-a"), root);
    op.AddAccount(QStringLiteral("bob"), QStringLiteral("pw-b"), root);
    // One folder for one chooser: the switch goes on here and later off, and turning it off does
    // not ask.
    op.FolderAnswers.push_back(root);
    op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));

    // Connects, reads the greeting and logs on. A failing check returns from the lambda and not
    // from the test, which then carries on with a client that is not logged on.
    const auto logOn = [&](RawClient& client, const QByteArray& user, const QByteArray& password) {
        QVERIFY(client.ConnectTo(port));
        QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
        client.Command("USER " + user);
        QCOMPARE(client.Command("PASS " + password), QByteArray("230 User logged in successfully, proceed.\r\n"));
    };
    RawClient alice, bob, anonymous;
    // The order matters: sessions are numbered as clients connect, so alice becomes 1, bob 2 and
    // the anonymous visitor 3, the numbers the log lines below are checked for.
    logOn(alice, "alice", "pw-a");
    logOn(bob, "bob", "pw-b");
    logOn(anonymous, "anonymous", "guest@");

    // Removing alice's account ends her session at once.
    op.Users().setCurrentIndex(op.Users().model()->index(0, 0));
    // Row 0 is alice. Once she is gone bob moves up to row 0, which the removal at the end of the
    // test relies on.
    op.Button("PushButton2").click();
    QCOMPARE(alice.ReadLine(), QByteArray("421 Access revoked by the server's operator.\r\n"));
    QVERIFY(alice.WaitForClose());
    QVERIFY(op.Logged(QStringLiteral("Session 1 ended: its access was revoked.")));

    // Switching anonymous logon off ends the anonymous session.
    op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    QCOMPARE(anonymous.ReadLine(), QByteArray("421 Access revoked by the server's operator.\r\n"));
    QVERIFY(anonymous.WaitForClose());
    QVERIFY(op.Logged(QStringLiteral("Session 3 ended: its access was revoked.")));

    // Bob keeps his session; the log tells the sessions apart.
    QCOMPARE(bob.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    LogModel& lines = op.Log().Lines();
    // Gives the session shown beside the first line with this text, or an empty text when there is
    // no such line, so a missing line cannot pass for one without a session.
    const auto sessionOf = [&](const QString& text) {
        for (int row = 0; row < lines.rowCount(); ++row) {
            if (lines.Text(row) == text)
                return lines.index(row).data(LogModel::SessionRole).toString();
        }
        return QString();
    };
    QCOMPARE(sessionOf(QStringLiteral("USER alice")), QStringLiteral("#1"));
    QCOMPARE(sessionOf(QStringLiteral("USER bob")), QStringLiteral("#2"));
    QCOMPARE(sessionOf(QStringLiteral("USER anonymous")), QStringLiteral("#3"));
    // A line that belongs to no client carries a dash in place of a session number.
    QCOMPARE(sessionOf(QStringLiteral("Listening on 127.0.0.1 port %1").arg(port)), QStringLiteral("-"));

    // An account removed while its password is being checked: the check
    // matched a copy of the row, and the logon is ended all the same.
    RawClient late;
    QVERIFY(late.ConnectTo(port));
    QCOMPARE(late.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    late.Command("USER bob");
    // Sent without waiting for the reply, so that the password check can still be under way when
    // the account disappears.
    late.SendLine("PASS pw-b");
    // The log shows the command without the password. Four such lines mean that alice, bob, the
    // visitor and now this client have sent theirs, so the server has taken the command.
    QVERIFY(QTest::qWaitFor([&] { return op.LogLines().count(QStringLiteral("PASS ")) == 4; }));
    op.Users().setCurrentIndex(op.Users().model()->index(0, 0));
    op.Button("PushButton2").click();
    // Bob's first session ends for the same reason as the late one: both stood on the account that
    // was just removed.
    QCOMPARE(bob.ReadLine(), QByteArray("421 Access revoked by the server's operator.\r\n"));
    QCOMPARE(late.ReadLine(), QByteArray("421 Access revoked by the server's operator.\r\n"));
    QVERIFY(late.WaitForClose());
}

// Run also on a small screen with large text (see CMakeLists.txt).
void TestWindow::windowFitsTheScreen()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The area left over by panels and docks. It is compared with the frame, title bar and borders
    // included, since a window whose title bar is off the screen can hardly be moved.
    const QRect available = window.screen()->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("window %1x%2 at %3,%4 on a screen of %5x%6")
                            .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())
                            .arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                            .arg(available.width()).arg(available.height())));
}

// At its smallest the window must not push controls onto each other. The pairs that overlap there
// are compared with the pairs that overlap at the design size, and the two lists have to be the
// same.
void TestWindow::minimumSizeKeepsControlsApart()
{
    Operator op;
    winServer& window = op.Open();
    // Far below what is allowed, so Qt holds the window at its minimum and the layout is the
    // tightest one it can have.
    window.resize(64, 64);
    QCOMPARE(window.size(), window.minimumSize());
    const QStringList names{"Listbox1", "Port", "AllowAnon", "Label1", "Users",
                            "PushButton1", "PushButton2", "PushButton3", "nic", "InactiveKick"};
    // The design's own overlap (the two check boxes share a pixel row) is allowed.
    const auto overlaps = [&] {
        // Names of pairs rather than a count, so a failed comparison tells which controls ran into
        // each other.
        QStringList pairs;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Starting after i compares each pair once and no control with itself; ten names make
            // 45 pairs.
            for (qsizetype j = i + 1; j < names.size(); ++j) {
                if (op.Find<QWidget>(names.at(i))->geometry().intersects(op.Find<QWidget>(names.at(j))->geometry()))
                    pairs << names.at(i) + QStringLiteral(" overlaps ") + names.at(j);
            }
        }
        return pairs;
    };
    for (const QString& name : names) {
        const QRect place = op.Find<QWidget>(name)->geometry();
        QVERIFY2(place.width() > 0 && place.height() > 0, qPrintable(name));
        QVERIFY2(window.centralWidget()->rect().contains(place), qPrintable(name));
    }
    const QStringList atMinimum = overlaps();
    // The minimum window size is the smallest content plus the bars. Adding the difference between
    // the two content sizes leaves the design size plus the same bars.
    window.resize(window.minimumSize() + winServer::DesignSize - winServer::MinimumContentSize);
    QCOMPARE(window.centralWidget()->size(), winServer::DesignSize);
    QCOMPARE(atMinimum, overlaps());
    // Both lists keep a few rows.
    QVERIFY(op.Find<QWidget>(QStringLiteral("Listbox1"))->height() >= 80);
    // Bounds on what remains usable, apart from overlaps: a control squeezed to a few pixels would
    // overlap nothing.
    QVERIFY(op.Find<QWidget>(QStringLiteral("Users"))->width() >= 200);
}

// Goes through the Alt keys in one sitting, each pressed from wherever the one before left the
// focus, as an operator without a mouse would.
void TestWindow::mnemonicsReachTheControls()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Set before the walk, so that the press on Listen near the end has a port it can use.
    op.Find<QLineEdit>(QStringLiteral("Port"))->setText(QString::number(FreeLoopbackPort()));
    // A key goes to the widget that has the focus, and the mnemonic is looked up from there. The
    // window itself takes it when nothing has the focus.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key, Qt::AltModifier);
    };

    // A mnemonic presses its button as a click does, drawn for a moment.
    press(Qt::Key_A); // Add User: the new row's name is being edited
    // The button is drawn pressed for a moment before it acts, so the row appears a little later
    // and has to be waited for.
    QVERIFY(QTest::qWaitFor([&] { return window.Core().Accounts().Count() == 1; }));
    QVERIFY(op.Users().isAncestorOf(QApplication::focusWidget()));
    // A focus given from the keyboard is drawn.
    QVERIFY(window.testAttribute(Qt::WA_KeyboardFocusChange));

    // Leaves the name editor of the new row; the key must work from inside an editor too.
    press(Qt::Key_I); // Inactivity timeout
    QVERIFY(QTest::qWaitFor([&] { return op.Find<QCheckBox>(QStringLiteral("InactiveKick"))->isChecked(); }));
    QCOMPARE(QApplication::focusWidget(), op.Find<QCheckBox>(QStringLiteral("InactiveKick")));

    press(Qt::Key_N); // Allow Anonymous: the chooser is cancelled
    QVERIFY(QTest::qWaitFor([&] { return op.ChooserTitles.size() == 1; }));
    QCOMPARE(QApplication::focusWidget(), op.Find<QCheckBox>(QStringLiteral("AllowAnon")));

    press(Qt::Key_O); // the interface field, through its label
    QCOMPARE(QApplication::focusWidget(), op.Find<QComboBox>(QStringLiteral("nic")));
    press(Qt::Key_P); // the port field
    QCOMPARE(QApplication::focusWidget(), op.Find<QLineEdit>(QStringLiteral("Port")));

    press(Qt::Key_L); // Listen
    QVERIFY(QTest::qWaitFor([&] { return window.IsListening(); }));
    QCOMPARE(QApplication::focusWidget(), &op.Button("PushButton3"));

    // A row has to be current for Remove User to act. The question that follows is answered yes by
    // default.
    op.Users().setCurrentIndex(op.Users().model()->index(0, 0));
    press(Qt::Key_R); // Remove User
    QVERIFY(QTest::qWaitFor([&] { return window.Core().Accounts().Count() == 0; }));

    // The tab order is the designed one (onlyTheTwoListsAreTabStops).
    QCOMPARE(op.Button("PushButton3").focusPolicy(), Qt::ClickFocus);
}

// Watches a running download and an idle client through the sessions window, then ends them by its
// two buttons. The client is a process of its own, so the transfer passes through the server as it
// would in use.
void TestWindow::sessionsWindowFollowsARealClient()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = op.ServeBigFileToAlice(64 * 1024 * 1024);
    QVERIFY(port != 0);

    // A real client that downloads slowly, so that its transfer is seen running.
    QProcess client;
    // Reads in blocks of 64 KiB with a pause of two milliseconds for each. The 64 MiB make 1024
    // blocks, so the download takes at least about two seconds and can be seen in progress.
    client.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import ftplib, sys, time\n"
                                 "ftp = ftplib.FTP()\n"
                                 "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
                                 "ftp.login('alice', 'secret')\n"
                                 "ftp.retrbinary('RETR big.bin', lambda block: time.sleep(0.002), blocksize=65536)\n"),
                  QString::number(port)});
    QVERIFY(client.waitForStarted());

    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->ViewSessions->trigger();
    auto* sessions = window.findChild<SessionsWindow*>();
    QVERIFY(sessions && sessions->isVisible());
    // It must not be modal: the main window has to stay usable beside it.
    QVERIFY(!sessions->isModal());
    SessionsModel& rows = sessions->Rows();
    // Reads the first row, which belongs to the download for as long as that session lasts; the
    // second client is added after it.
    const auto cell = [&](int column) { return rows.index(0, column).data().toString(); };
    // A slash in the transfer cell comes with the rate, so the wait ends when a transfer is being
    // shown and not as soon as the client has connected.
    QVERIFY(QTest::qWaitFor([&] { return rows.rowCount() == 1 && cell(SessionsModel::TransferColumn).contains(u'/'); },
                            20000));
    QCOMPARE(cell(SessionsModel::NumberColumn), QStringLiteral("1"));
    QVERIFY(cell(SessionsModel::ClientColumn).startsWith(QStringLiteral("127.0.0.1:")));
    QCOMPARE(cell(SessionsModel::UserColumn), QStringLiteral("alice"));
    QCOMPARE(cell(SessionsModel::LastCommandColumn), QStringLiteral("RETR big.bin"));
    QVERIFY(!cell(SessionsModel::SinceColumn).isEmpty());
    // The transfer's bytes grow from one look to the next, at a rate above nothing.
    const QString before = cell(SessionsModel::TransferColumn);
    QVERIFY(QTest::qWaitFor([&] { return cell(SessionsModel::TransferColumn) != before; }, 5000));
    QVERIFY2(!cell(SessionsModel::TransferColumn).endsWith(QStringLiteral(" 0 bytes/s")),
             qPrintable(cell(SessionsModel::TransferColumn)));

    // An idle second client; Kick ends the selected one, Kick All the rest.
    RawClient idle;
    // Connects and sends nothing, and its greeting is left unread; the check after Kick All finds
    // it still waiting.
    QVERIFY(idle.ConnectTo(port));
    QVERIFY(QTest::qWaitFor([&] { return rows.rowCount() == 2; }));
    auto* table = sessions->findChild<QTableView*>(QStringLiteral("SessionsTable"));
    // Kick acts on the selected row, here session 1 with its download.
    table->selectRow(0);
    sessions->findChild<QPushButton*>(QStringLiteral("Kick"))->click();
    // Waiting spins the event loop: the server must go on serving meanwhile.
    QVERIFY2(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 20000),
             client.readAllStandardError().constData());
    QVERIFY(client.exitCode() != 0); // its download was cut short
    QCOMPARE(rows.rowCount(), 1);
    // The number stays with the session: the one left is still 2 although it has moved up to the
    // first row.
    QCOMPARE(rows.NumberAt(0), quint64(2));
    QVERIFY(op.Logged(QStringLiteral("Session 1 ended by the operator.")));

    // The question asked before ending everyone is answered yes, as none is scripted.
    sessions->findChild<QPushButton*>(QStringLiteral("KickAll"))->click();
    QCOMPARE(idle.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(idle.ReadLine(), QByteArray("421 Session ended by the server's operator.\r\n"));
    QVERIFY(idle.WaitForClose());
    QCOMPARE(rows.rowCount(), 0);

    // It closes with the window.
    QVERIFY(window.close());
    QVERIFY(!sessions->isVisible());
}

// Changes the settings away from their defaults, closes, and opens a second window on the same
// settings file. The check boxes and the policies they stand for are both looked at, since
// restoring one without the other would mislead the operator.
void TestWindow::settingsAreRemembered()
{
    const NetworkInterface second{QStringLiteral("lo:2"), QStringLiteral("127.0.0.2")};
    Operator op;
    op.Interfaces = {kLoopback, second};
    winServer& window = op.Open();
    // The second entry is 127.0.0.2. Picking the first would prove nothing, because it is what a
    // new window starts with.
    op.Find<QComboBox>(QStringLiteral("nic"))->setCurrentIndex(1);
    op.Find<QLineEdit>(QStringLiteral("Port"))->setText(QStringLiteral("2345"));
    op.Find<QCheckBox>(QStringLiteral("InactiveKick"))->setChecked(true);
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileAllowLinksOutsideRoot->trigger();
    QVERIFY(window.Core().Sessions().Policy().AllowLinksOutsideRoot);
    op.FolderAnswers.push_back(op.Scratch.path());
    // Switched on so that there is something to forget: the next window must come up with it off.
    op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    window.setGeometry(QRect(40, 50, 900, 640));
    QVERIFY(window.close());

    Operator next;
    // The remembered address has to be among those the next window is offered; with the default
    // list it would not be.
    next.Interfaces = op.Interfaces;
    next.SettingsFile = op.SettingsFile;
    winServer& again = next.Open();
    QCOMPARE(next.Find<QComboBox>(QStringLiteral("nic"))->currentText(), QStringLiteral("127.0.0.2"));
    QCOMPARE(next.Find<QLineEdit>(QStringLiteral("Port"))->text(), QStringLiteral("2345"));
    QVERIFY(next.Find<QCheckBox>(QStringLiteral("InactiveKick"))->isChecked());
    // Shows that the restored box reached the sessions as well, without the operator touching it.
    QVERIFY(again.Core().Sessions().IdleLimitOn());
    QVERIFY(next.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileAllowLinksOutsideRoot->isChecked());
    QVERIFY(again.Core().Sessions().Policy().AllowLinksOutsideRoot);
    QCOMPARE(again.geometry(), QRect(40, 50, 900, 640));
    // Anonymous logon is never remembered.
    QVERIFY(!next.Find<QCheckBox>(QStringLiteral("AllowAnon"))->isChecked());
    QVERIFY(!again.Core().Logon().AnonymousAllowed());
}

// Chooses a log file, lets a real client upload and delete, and reads the two lines this leaves.
// The choice then has to survive a restart until the menu turns it off.
void TestWindow::transferLogIsChosenRememberedAndWritten()
{
    Operator op;
    winServer& window = op.Open();
    const QString root = op.Scratch.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    const QString logPath = op.Scratch.filePath(QStringLiteral("xfer.log"));
    auto* bar = op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    // A cancelled choice leaves the log off.
    bar->FileTransferLog->trigger();
    QVERIFY(window.Core().Transfers().Path().isEmpty());
    // The first trigger found an empty queue and was cancelled; this name answers the second.
    op.SaveFileAnswers.push_back(logPath);
    bar->FileTransferLog->trigger();
    QCOMPARE(window.Core().Transfers().Path(), logPath);
    QVERIFY(bar->FileTransferLogOff->isEnabled());
    op.AddAccount(QStringLiteral("alice"), QStringLiteral("secret"), root);
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));

    QProcess client;
    // Uploads five bytes under a name with a space in it and deletes the file again, so one line
    // is expected for each.
    client.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import ftplib, io, sys\n"
                                 "ftp = ftplib.FTP()\n"
                                 "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
                                 "ftp.login('alice', 'secret')\n"
                                 "ftp.storbinary('STOR a b.txt', io.BytesIO(b'12345'))\n"
                                 "ftp.delete('a b.txt')\n"
                                 "ftp.quit()\n"),
                  QString::number(port)});
    QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(client.exitCode(), 0);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two lines, each ended by a newline, so splitting leaves an empty third piece.
    QCOMPARE(lines.size(), 3);
    // The line begins with a date and other values that vary, so its end is compared. The space in
    // the name is written as the four characters \x20, as a bare one would split the name into two
    // fields. The upload counts 5 bytes and is marked i; the deletion counts 0 and is marked d.
    QVERIFY2(lines[0].endsWith(" 127.0.0.1 5 /a\\x20b.txt b _ i r alice ftp 0 * c"), lines[0].constData());
    QVERIFY2(lines[1].endsWith(" 127.0.0.1 0 /a\\x20b.txt b _ d r alice ftp 0 * c"), lines[1].constData());
    QVERIFY(window.close());

    Operator next;
    next.SettingsFile = op.SettingsFile;
    winServer& again = next.Open();
    QCOMPARE(again.Core().Transfers().Path(), logPath);
    auto* nextBar = next.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    QVERIFY(nextBar->FileTransferLogOff->isEnabled());
    // Turned off from the menu in the second window, to show that a restored log is under the
    // operator's control just like one newly chosen.
    nextBar->FileTransferLogOff->trigger();
    QVERIFY(again.Core().Transfers().Path().isEmpty());
    QVERIFY(!nextBar->FileTransferLogOff->isEnabled());
}

// The status bar has to answer where clients connect, and nothing once the listener has stopped.
// The copied address is the one shown.
void TestWindow::statusBarSaysWhereToConnect()
{
    Operator op;
    winServer& window = op.Open();
    auto* state = op.Find<QLabel>(QStringLiteral("ListenerState"));
    auto* copy = op.Find<QToolButton>(QStringLiteral("CopyAddress"));
    QCOMPARE(window.statusBar()->parentWidget(), &window);
    QCOMPARE(state->text(), WindowTexts::NotListening);
    // isHidden() asks whether the button itself was hidden, regardless of its parents.
    QVERIFY(copy->isHidden());
    QCOMPARE(op.Find<QLabel>(QStringLiteral("Protection"))->text(), WindowTexts::PlainFtpWarning);

    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    // The complete address as a client would type it, with the port, since the port here is not
    // the usual one.
    const QString address = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
    QCOMPARE(state->text(), WindowTexts::ConnectAt.arg(address));
    QVERIFY(!copy->isHidden());
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);

    op.Button("PushButton3").click();
    QCOMPARE(state->text(), WindowTexts::NotListening);
    // The status bar sits below the content, which keeps its size.
    QCOMPARE(window.centralWidget()->size(), QSize(816, 546));
}

// Listening on every address, the status bar names the machine's LAN
// address; an IPv6 address goes in brackets.
void TestWindow::statusBarNamesAnAddressClientsCanUse()
{
    // None of these addresses has to exist on the machine. They are handed to ClientAddressFor and
    // to the window as if they did.
    const NetworkInterface wired{QStringLiteral("eth0"), QStringLiteral("10.0.0.5")};
    const NetworkInterface wiredIPv6{QStringLiteral("eth0"), QStringLiteral("2001:db8::5")};
    // The IPv6 address stands before the IPv4 one, so picking simply the first address that is not
    // loopback would give the wrong answer for "::".
    const QList<NetworkInterface> machine{kLoopback, wiredIPv6, wired};
    QCOMPARE(ClientAddressFor(QStringLiteral("::"), machine), QStringLiteral("10.0.0.5"));
    QCOMPARE(ClientAddressFor(QStringLiteral("0.0.0.0"), machine), QStringLiteral("10.0.0.5"));
    // With nothing but loopback to offer, that address is named, which at least serves clients on
    // the same machine.
    QCOMPARE(ClientAddressFor(QStringLiteral("::"), {kLoopback}), QStringLiteral("127.0.0.1"));
    // A particular address is passed on as it is; the choice among interfaces is for the two
    // addresses that stand for all.
    QCOMPARE(ClientAddressFor(QStringLiteral("2001:db8::5"), machine), QStringLiteral("2001:db8::5"));
    QCOMPARE(ClientAddressFor(QStringLiteral("127.0.0.1"), machine), QStringLiteral("127.0.0.1"));

    Operator op;
    op.Interfaces = {kLoopback, wired};
    winServer& window = op.Open();
    auto* nic = op.Find<QComboBox>(QStringLiteral("nic"));
    auto* state = op.Find<QLabel>(QStringLiteral("ListenerState"));
    nic->setCurrentIndex(nic->findText(WindowTexts::AllInterfaces));
    quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());
    QCOMPARE(window.Core().Listener().Interface().Address, QStringLiteral("::"));
    QCOMPARE(state->text(), WindowTexts::ConnectAt.arg(QStringLiteral("ftp://10.0.0.5:%1/").arg(port)));
    op.Button("PushButton3").click();

    nic->setEditText(QStringLiteral("::1"));
    port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());
    // The brackets keep the colons of the address apart from the one before the port.
    QCOMPARE(state->text(), WindowTexts::ConnectAt.arg(QStringLiteral("ftp://[::1]:%1/").arg(port)));
    op.Button("PushButton3").click();
}

// Prompts such as "Set User Name" are drawn in the hint colour and exist in the view alone. They
// are neither put into an editor nor written to the file.
void TestWindow::promptsAreHintsAndNeverSaved()
{
    Operator op;
    // The first line has the prompts stored as if they were an account's name and root; such a row
    // has to be dropped at the next save. The second is a real account that must survive.
    WriteBytes(op.UsersFile, "Set User Name\t\tSet Root\nkept\t\t\n");
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    const QColor hint = QGuiApplication::palette().color(QPalette::PlaceholderText);
    // Name, password and root of the new row, which is the third after the two that were read.
    for (int column = 0; column < 3; ++column) {
        const QModelIndex cell = model.index(2, column);
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QBrush>().color(), hint);
        // The editor starts empty: a prompt is nothing to edit.
        QCOMPARE(cell.data(Qt::EditRole).toString(), QString());
    }
    QCOMPARE(op.Cell(2, 0), QStringLiteral("Set User Name"));
    // An account with nothing set: the prompts seen in the view have left no trace in the table.
    QCOMPARE(window.Core().Accounts().Row(2), Account{});
    // No colour of its own, so a real name is drawn in the ordinary text colour.
    QVERIFY(!model.index(1, 0).data(Qt::ForegroundRole).isValid());

    // Neither the new row nor the old one still named by its prompt is saved.
    QVERIFY(window.close());
    QCOMPARE(ReadBytes(op.UsersFile), QByteArray("kept\t\t\n"));
}

// Names that differ in letter case alone count as one name. The row being edited is left out of
// the comparison, or it could not change the case of its own name.
void TestWindow::userNameTakenInOtherCaseIsRefused()
{
    Operator op;
    WriteBytes(op.UsersFile, "Alice\t\t\n");
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    QAbstractItemModel& model = *op.Users().model();
    const QModelIndex name = model.index(1, AccountTable::UserNameColumn);
    QVERIFY(!model.setData(name, QStringLiteral("aLICE")));
    // The message names the account that has the name, as it is written.
    QCOMPARE(op.Messages, QStringList{WindowTexts::UserNameTaken.arg(QStringLiteral("Alice"))});
    // The refused name has left no trace: the new row is still without one.
    QCOMPARE(window.Core().Accounts().Row(1).UserName, QString());
    QVERIFY(model.setData(name, QStringLiteral("Alice2")));
    // The row may keep its own name in another case.
    QVERIFY(model.setData(name, QStringLiteral("ALICE2")));
    QCOMPARE(window.Core().Accounts().Row(1).UserName, QStringLiteral("ALICE2"));
}

// The button asks with the name of the account and acts on yes. The first answer is no, so the
// same press is made twice.
void TestWindow::removeUserAsksFirst()
{
    Operator op;
    WriteBytes(op.UsersFile, "alice\t\t\nbob\t\t\n");
    winServer& window = op.Open();
    op.Users().setCurrentIndex(op.Users().model()->index(1, 0));
    op.ConfirmAnswers = {false, true};
    op.Button("PushButton2").click();
    QCOMPARE(op.Questions, QStringList{WindowTexts::ConfirmRemoveUser.arg(QStringLiteral("bob"))});
    QCOMPARE(window.Core().Accounts().Count(), 2);
    // The row was not selected again in between: answering no has to leave the selection as it
    // was.
    op.Button("PushButton2").click();
    QCOMPARE(window.Core().Accounts().Count(), 1);
    QCOMPARE(window.Core().Accounts().Row(0).UserName, QStringLiteral("alice"));
}

void TestWindow::usersFileIsReadableByItsOwnerOnly()
{
    Operator op;
    // Also when the file was readable by all before.
    WriteBytes(op.UsersFile, "alice\t\t\n");
    // Loosens the file first. A save that kept the permissions it found would leave the group and
    // others able to read the hashes.
    QVERIFY(QFile::setPermissions(op.UsersFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                    | QFile::ReadOther));
    winServer& window = op.Open();
    // Gives the window something to save, so the file is written again.
    op.AddAccount(QStringLiteral("bob"), QStringLiteral("pw"), op.Scratch.path());
    QVERIFY(window.close());
    // On Unix, Qt reports the rights of the current user in addition to those of the owner. The
    // user's bits are masked out, so that owner, group and others are what is compared.
    QCOMPARE(QFileInfo(op.UsersFile).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

// Both help items open windows that do not block the main one. The licence shown is the text built
// into the program as a resource, so the two are compared whole.
void TestWindow::helpShowsAboutAndLicense()
{
    Operator op;
    winServer& window = op.Open();
    auto* bar = op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    bar->HelpAbout->trigger();
    auto* about = window.findChild<QMessageBox*>(QStringLiteral("AboutBox"));
    QVERIFY(about && about->isVisible());
    QVERIFY(!about->isModal());
    QVERIFY2(about->text().startsWith(QStringLiteral("Tavrin FTP Server 1.0.0.0\n\n")), qPrintable(about->text()));
    QVERIFY(about->text().size() > 40);

    bar->HelpLicenseAgreement->trigger();
    auto* license = window.findChild<QDialog*>(QStringLiteral("LicenseDialog"));
    QVERIFY(license && license->isVisible());
    QCOMPARE(license->windowTitle(), QStringLiteral("License Agreement"));
    QFile file(QStringLiteral(":/LICENSE"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(license->findChild<QPlainTextEdit*>()->toPlainText(), QString::fromUtf8(file.readAll()));
}

namespace {

// Triggers the menu item and finds the dialog by name below the window. The menu item returns
// while the dialog is open. An earlier dialog has to be gone first, or the search could find that
// one; the tests wait for it before they come here again.
TlsDialog& OpenTlsSettings(Operator& op)
{
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileTlsSettings->trigger();
    return *op.Window->findChild<TlsDialog*>(QStringLiteral("TlsDialog"));
}

template <typename Control>
Control& In(TlsDialog& dialog, const char* name)
{
    // The control of this name inside the dialog, which must exist, as the pointer is
    // dereferenced.
    return *dialog.findChild<Control*>(QString::fromLatin1(name));
}

// Until the dialog is gone, as the operator sees it.
bool PressOk(TlsDialog& dialog)
{
    // A guarded pointer: it turns null when the dialog is deleted, which happens through the event
    // loop after the press. The reference passed in must not be used after this function has
    // returned true.
    QPointer<TlsDialog> pressed(&dialog);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return QTest::qWaitFor([&] { return !pressed; });
}

// Runs a client to its end while the event loop goes on serving.
struct ClientRun {
    // Stays at -1 when the program could not be started or did not end in time, so checking for 0
    // catches those cases as well.
    int ExitCode = -1;
    QByteArray Output;
    QByteArray Errors;
};

// Waits with the event loop running and not with waitForFinished(), which would block the server
// in this very process and leave the client waiting for it. A client that overruns the 30 seconds
// is killed when its QProcess goes out of scope.
ClientRun Run(const QString& program, const QStringList& arguments)
{
    QProcess client;
    client.start(program, arguments);
    ClientRun run;
    if (!client.waitForStarted() ||
        !QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000))
        return run;
    // Read after the end; until then QProcess has collected both streams, so they are complete
    // here.
    run.ExitCode = client.exitCode();
    run.Output = client.readAllStandardOutput();
    run.Errors = client.readAllStandardError();
    return run;
}

} // namespace

// The operator makes a certificate in the dialog and requires TLS; curl,
// trusting only that certificate and checking the address in it, lists and
// downloads; a plain logon is refused; the choice outlives the window.
void TestWindow::selfSignedTlsServesARealClientAndIsRemembered()
{
    Operator op;
    winServer& window = op.Open();
    const QString root = op.Scratch.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    // Ten bytes repeated 50,000 times, half a million in all, so the download takes many reads and
    // writes of the encrypted connection and not just one.
    const QByteArray content = QByteArray("over TLS\r\n").repeated(50000);
    WriteBytes(root + QStringLiteral("/file.bin"), content);
    op.AddAccount(QStringLiteral("alice"), QStringLiteral("secret"), root);

    TlsDialog& dialog = OpenTlsSettings(op);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Verdict(), WindowTexts::TlsOff);
    // Makes a certificate and a key beside the settings file and fills in both fields of the
    // dialog.
    In<QPushButton>(dialog, "CreateSelfSigned").click();
    const QString certificate = op.Scratch.filePath(QStringLiteral("tls-certificate.pem"));
    const QString key = op.Scratch.filePath(QStringLiteral("tls-key.pem"));
    QCOMPARE(In<QLineEdit>(dialog, "TlsCertificateFile").text(), certificate);
    QCOMPARE(In<QLineEdit>(dialog, "TlsKeyFile").text(), key);
    QCOMPARE(QFileInfo(key).permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    // Kept as the reference for the rest of the test: the log, the tooltip, the dialog shown while
    // listening and the one after a restart all have to give this same line.
    const QString fingerprintLine = dialog.Verdict();
    QVERIFY2(fingerprintLine.startsWith(QStringLiteral("TLS certificate SHA-256 fingerprint: ")),
             qPrintable(fingerprintLine));
    // Required means that a client without TLS is turned away. The second box is on without being
    // touched.
    In<QCheckBox>(dialog, "TlsRequired").setChecked(true);
    QVERIFY(In<QCheckBox>(dialog, "TlsRequireReuse").isChecked());
    QVERIFY(PressOk(dialog));
    auto* protection = op.Find<QLabel>(QStringLiteral("Protection"));
    QCOMPARE(protection->text(), WindowTexts::TlsRequiredNote);

    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());
    // The log says on Listen what the dialog showed, and the status bar has it too.
    QVERIFY(op.Logged(fingerprintLine));
    QCOMPARE(protection->toolTip(), WindowTexts::TlsRequiredNote + u'\n' + fingerprintLine);

    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
    // The options require TLS for the whole session and trust this one certificate. Curl also
    // checks that the address in the URL is named by it, so a certificate made for another address
    // would fail here.
    const QStringList curl{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--ssl-reqd"),
                           QStringLiteral("--cacert"), certificate, QStringLiteral("--user"),
                           QStringLiteral("alice:secret")};
    const ClientRun listing = Run(QStringLiteral("curl"), curl + QStringList{QStringLiteral("--list-only"), url});
    QVERIFY2(listing.ExitCode == 0, listing.Errors.constData());
    QCOMPARE(listing.Output, QByteArray("file.bin\n")); // curl ends lines its own way
    const ClientRun download = Run(QStringLiteral("curl"), curl + QStringList{url + QStringLiteral("file.bin")});
    QVERIFY2(download.ExitCode == 0, download.Errors.constData());
    QVERIFY(download.Output == content);

    // The same account without TLS is refused at USER already, so no password is ever asked for in
    // the clear.
    RawClient plain;
    QVERIFY(plain.ConnectTo(port));
    QVERIFY(plain.ReadLine().startsWith("220 "));
    QCOMPARE(plain.Command("USER alice"), QByteArray("530 TLS required.\r\n"));

    // While listening the settings are shown and cannot change.
    TlsDialog& shown = OpenTlsSettings(op);
    QCOMPARE(shown.Verdict(), fingerprintLine);
    QVERIFY(!In<QLineEdit>(shown, "TlsKeyFile").isEnabled());
    QVERIFY(!In<QPushButton>(shown, "CreateSelfSigned").isEnabled());
    // The dialog is deleted after closing, so the test waits until it has gone; opening another
    // before that could find the old one.
    QPointer<TlsDialog> closing(&shown);
    shown.close();
    QVERIFY(QTest::qWaitFor([&] { return !closing; }));
    // A copy taken while the window is open, to be compared with what the second window reads from
    // the settings.
    const TlsChoice chosen = window.Tls();
    // The plain client is still connected, so closing asks first; the default answer is yes.
    QVERIFY(window.close());

    Operator next;
    next.SettingsFile = op.SettingsFile;
    winServer& again = next.Open();
    QCOMPARE(again.Tls(), chosen);
    QCOMPARE(again.Tls().CertificateFile, certificate);
    QVERIFY(again.Tls().Required);
    // SECURITY: the settings name the key file, never hold the key.
    QVERIFY(!ReadBytes(op.SettingsFile).contains("PRIVATE KEY"));
    TlsDialog& reopened = OpenTlsSettings(next);
    QCOMPARE(reopened.Choice(), chosen);
    QCOMPARE(reopened.Verdict(), fingerprintLine);
}

// The operator asked for TLS: files that cannot be used stop Listen with a
// message that names the fault, rather than serving plain FTP.
void TestWindow::unusableTlsFilesRefuseToListen()
{
    // Mixes the key of one pair with the certificate of another. Each file is fine by itself, so
    // the fault can be found only by checking them together.
    Operator op;
    winServer& window = op.Open();
    TlsDialog& dialog = OpenTlsSettings(op);
    In<QPushButton>(dialog, "CreateSelfSigned").click();
    In<QPushButton>(dialog, "CreateSelfSigned").click();
    // The second pair has new names; the key of the first does not fit the second certificate.
    QCOMPARE(In<QLineEdit>(dialog, "TlsKeyFile").text(), op.Scratch.filePath(QStringLiteral("tls-key-2.pem")));
    In<QLineEdit>(dialog, "TlsKeyFile").setText(op.Scratch.filePath(QStringLiteral("tls-key.pem")));
    // Setting the text from code does not make a line edit report that editing has finished, so
    // the signal is sent by hand to have the dialog judge the pair again.
    emit In<QLineEdit>(dialog, "TlsKeyFile").editingFinished();
    QVERIFY2(dialog.Verdict().startsWith(QStringLiteral("TLS certificate or key not usable: ")),
             qPrintable(dialog.Verdict()));
    // OK takes the choice although the verdict is bad. The refusal comes at Listen, with a message
    // and a line in the log.
    QVERIFY(PressOk(dialog));

    op.Listen(QString::number(FreeLoopbackPort()));
    QVERIFY(!window.IsListening());
    // One message for one press. It is compared in parts, because what follows the colon comes
    // from the TLS library.
    QCOMPARE(op.Messages.size(), 1);
    QVERIFY2(op.Messages.first().startsWith(QStringLiteral("Not listening: TLS is set up but cannot be offered.\n\n"
                                                           "TLS certificate or key not usable: ")),
             qPrintable(op.Messages.first()));
    QVERIFY(op.LoggedStartingWith(QStringLiteral("TLS certificate or key not usable: ")));
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));

    // With both files cleared the server speaks plain FTP: AUTH is no command
    // of it, and before a logon every unknown command is refused so.
    TlsDialog& cleared = OpenTlsSettings(op);
    // With neither file named, TLS is off rather than broken, and the status bar goes back to its
    // warning about plain FTP.
    In<QLineEdit>(cleared, "TlsCertificateFile").clear();
    In<QLineEdit>(cleared, "TlsKeyFile").clear();
    QVERIFY(PressOk(cleared));
    QCOMPARE(op.Find<QLabel>(QStringLiteral("Protection"))->text(), WindowTexts::PlainFtpWarning);
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QVERIFY(client.ReadLine().startsWith("220 "));
    QCOMPARE(client.Command("AUTH TLS"), QByteArray("530 You are not logged in.\r\n"));
}

namespace {

// The counterpart of OpenTlsSettings, with the same condition: an earlier dialog has to be gone
// before a new one is looked for.
NetworkDialog& OpenNetworkSettings(Operator& op)
{
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileNetworkSettings->trigger();
    return *op.Window->findChild<NetworkDialog*>(QStringLiteral("NetworkDialog"));
}

// The spin box of this name, which must exist in the dialog.
QSpinBox& Spin(NetworkDialog& dialog, const char* name)
{
    return *dialog.findChild<QSpinBox*>(QString::fromLatin1(name));
}

// Usable only while the settings can be changed: with the listener running the network dialog has
// no OK button, and there would be nothing to dereference.
QPushButton& OkOf(QDialog& dialog)
{
    return *dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

} // namespace

// Inputs with the problem each should raise, an empty text meaning that they are accepted. The
// refused addresses cover those that are no IPv4 address or host name, and those holding
// characters that have no place in one.
void TestWindow::networkDialogChecksWhatItIsGiven_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QString>("problem");
    const QString fine;
    const int low = 50000;
    const int high = 50100;
    // An empty field is allowed: it means that clients are told the local address.
    QTest::newRow("local address") << "" << low << high << fine;
    QTest::newRow("IPv4 address") << "203.0.113.7" << low << high << fine;
    QTest::newRow("host name") << "ftp.example-host.net" << low << high << fine;
    // First and last may be the same port; a range of one is still a range.
    QTest::newRow("one port") << "" << 50000 << 50000 << fine;
    QTest::newRow("whole range") << "" << 1024 << 65535 << fine;
    QTest::newRow("IPv6 address") << "2001:db8::5" << low << high << WindowTexts::PassiveAddressRefused;
    // CR LF ends a line in the FTP protocol, so an address that carried one could put a reply of
    // its own making behind the real one.
    QTest::newRow("CR LF") << "ftp.example.net\r\n227 x" << low << high << WindowTexts::PassiveAddressRefused;
    QTest::newRow("control character") << "ftp.example.net\x01" << low << high << WindowTexts::PassiveAddressRefused;
    QTest::newRow("space") << "ftp example.net" << low << high << WindowTexts::PassiveAddressRefused;
    QTest::newRow("too long") << QString(254, u'a') << low << high << WindowTexts::PassiveAddressRefused;
    // Digits alone and a dotted address with a part above 255 both look like addresses without
    // being valid ones, and they must not pass as host names either.
    QTest::newRow("a number") << "40" << low << high << WindowTexts::PassiveAddressRefused;
    QTest::newRow("no address") << "300.1.1.1" << low << high << WindowTexts::PassiveAddressRefused;
    QTest::newRow("first above last") << "" << 50001 << 50000 << WindowTexts::PassivePortsRefused;
}

// The verdict is followed to three places: the dialog's own answer, the label the operator reads
// and the state of the OK button.
void TestWindow::networkDialogChecksWhatItIsGiven()
{
    QFETCH(QString, address);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QString, problem);
    Operator op;
    op.Open();
    NetworkDialog& dialog = OpenNetworkSettings(op);
    QVERIFY(dialog.isVisible());
    // Ports below 1024 belong to the system; the boxes go no further.
    QCOMPARE(Spin(dialog, "PassivePortLow").minimum(), 1024);
    QCOMPARE(Spin(dialog, "PassivePortHigh").maximum(), 65535);
    QCOMPARE(Spin(dialog, "MaximumSessions").maximum(), FTP::Limits::kMostSessions);
    dialog.findChild<QLineEdit*>(QStringLiteral("PassiveAddress"))->setText(address);
    Spin(dialog, "PassivePortHigh").setValue(high);
    Spin(dialog, "PassivePortLow").setValue(low);
    QCOMPARE(dialog.Problem(), problem);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("NetworkProblem"))->text(), problem);
    QCOMPARE(OkOf(dialog).isEnabled(), problem.isEmpty());
    // Pressed anyway (by a shortcut), OK keeps refused settings out.
    emit dialog.findChild<QDialogButtonBox*>()->accepted();
    // For a refused row the window still has the empty default, so none of the input got through.
    QCOMPARE(op.Window->Network().PassiveAddress, problem.isEmpty() ? address : QString());
}

// The operator sets a passive address, a narrow port range and a limit of two
// sessions; they apply at Listen, not before: a loopback client is still told
// the local address, its passive port is the one allowed, and the third
// client is turned away. While listening they cannot change; they outlive the
// window.
// File > Greeting: a refused text changes nothing; a good one greets the
// clients that connect from then on and comes back at the next start.
void TestWindow::greetingIsCheckedAppliedAndRemembered()
{
    Operator op;
    winServer& window = op.Open();
    // Taken from the running window, so the test does not depend on the wording of the default
    // greeting.
    const QString defaultGreeting = window.Core().Sessions().Policy().Banner;
    // Used up one per trigger. The first holds a line break followed by what would read as a reply
    // of its own; the second is an ordinary greeting.
    op.TextAnswers = {QStringLiteral("Two\r\n250 lines"), QStringLiteral("Welcome to the family share")};
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileGreeting->trigger();
    QCOMPARE(window.Core().Sessions().Policy().Banner, defaultGreeting);
    QCOMPARE(op.Messages.value(0), WindowTexts::GreetingRefused);
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileGreeting->trigger();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to the family share\r\n"));
    op.Window->close();
    // Opens the next window on the same Operator and so on the same settings file. The reference
    // taken at the top refers to the old window, which this call destroys, hence op.Window in the
    // check below.
    op.Open();
    QCOMPARE(op.Window->Core().Sessions().Policy().Banner, QStringLiteral("Welcome to the family share"));
}

void TestWindow::networkSettingsApplyAtListenAndAreRemembered()
{
    Operator op;
    winServer& window = op.Open();
    op.AddAccount(QStringLiteral("alice"), QStringLiteral("secret"), op.Scratch.path());
    // The lowest port of the passive range. It is free now, and the server will open passive ports
    // there later.
    const quint16 passivePort = FreeLoopbackPort();
    NetworkDialog& dialog = OpenNetworkSettings(op);
    // Before any change the dialog shows the defaults, and the two counts agree with the limits
    // the server itself starts with.
    QCOMPARE(dialog.Choice(), NetworkLimits());
    QCOMPARE(Spin(dialog, "MaximumSessions").value(), FTP::Limits::kMaximumSessions);
    QCOMPARE(Spin(dialog, "MaximumPerAddress").value(), FTP::Limits::kDefaultSessionsPerAddress);
    dialog.findChild<QLineEdit*>(QStringLiteral("PassiveAddress"))->setText(QStringLiteral("203.0.113.7"));
    // A few ports, in case another program holds one of them.
    Spin(dialog, "PassivePortHigh").setValue(std::min(passivePort + 7, 65535));
    Spin(dialog, "PassivePortLow").setValue(passivePort);
    Spin(dialog, "MaximumSessions").setValue(2);
    // Higher than the limit on all sessions, so the third client below is turned away by the total
    // of two and not by the count for its address.
    Spin(dialog, "MaximumPerAddress").setValue(3);
    QPointer<NetworkDialog> pressed(&dialog);
    OkOf(dialog).click();
    QVERIFY(QTest::qWaitFor([&] { return !pressed; }));
    const NetworkLimits chosen = window.Network();
    QCOMPARE(chosen.PassiveAddress, QStringLiteral("203.0.113.7"));
    QCOMPARE(chosen.MaximumSessions, 2);
    // Not yet: the server takes them at Listen.
    QCOMPARE(window.Core().Sessions().Policy().Passive->LowestPort, FTP::Limits::kPassivePortLow);
    QVERIFY(window.Core().Sessions().Policy().Passive->PublicAddress.isNull());

    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    QVERIFY(window.IsListening());
    // Now the server knows the public address. Whether a client is told it depends on where that
    // client is, which PASV shows next.
    QCOMPARE(window.Core().Sessions().Policy().Passive->PublicAddress, QHostAddress(QStringLiteral("203.0.113.7")));
    QCOMPARE(window.Core().Connected().MaximumPerAddress, 3);
    RawClient first;
    QVERIFY(first.ConnectTo(port));
    QVERIFY(first.ReadLine().startsWith("220 "));
    QVERIFY(first.Command("USER alice").startsWith("331 "));
    QVERIFY(first.Command("PASS secret").startsWith("230 "));
    // A loopback client is local: it is told the local address, and a port of the range.
    const QByteArray reply = first.Command("PASV");
    // PASV gives the address and port as six numbers. The four of the address have to be the local
    // ones, although a public address is set; the two of the port are captured.
    const QRegularExpressionMatch pasv =
        QRegularExpression(QStringLiteral("^227 Entering Passive Mode \\(127,0,0,1,(\\d+),(\\d+)\\)\\.\r\n$"))
            .match(QString::fromLatin1(reply));
    QVERIFY2(pasv.hasMatch(), reply.constData());
    // The port is sent as two bytes, the high one first: 195 and 80 would mean 195 * 256 + 80 =
    // 50000.
    const int announced = pasv.captured(1).toInt() * 256 + pasv.captured(2).toInt();
    QVERIFY2(announced >= chosen.PassivePortLow && announced <= chosen.PassivePortHigh,
             qPrintable(QString::number(announced)));
    RawClient second;
    QVERIFY(second.ConnectTo(port));
    QVERIFY(second.ReadLine().startsWith("220 "));
    // The refusal may close the connection before the client sees it open.
    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHost, port);
    // Waits for the end of the connection and reads afterwards: what had arrived stays readable
    // once the socket has been closed by the other side.
    QVERIFY(QTest::qWaitFor([&] { return third.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(third.readAll(), QByteArray("421 Too many users are connected, try again later.\r\n"));

    NetworkDialog& shown = OpenNetworkSettings(op);
    QCOMPARE(shown.Choice(), chosen);
    for (const char* name : {"PassivePortLow", "PassivePortHigh", "MaximumSessions", "MaximumPerAddress"})
        QVERIFY2(!Spin(shown, name).isEnabled(), name);
    QVERIFY(!shown.findChild<QLineEdit*>(QStringLiteral("PassiveAddress"))->isEnabled());
    // There is nothing to confirm while the settings cannot be changed, so the dialog has no OK
    // button at all.
    QVERIFY(!shown.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    QPointer<NetworkDialog> closing(&shown);
    shown.close();
    QVERIFY(QTest::qWaitFor([&] { return !closing; }));
    // Two clients are still connected; the question this raises is answered yes by default.
    QVERIFY(window.close());

    Operator next;
    next.SettingsFile = op.SettingsFile;
    winServer& again = next.Open();
    QCOMPARE(again.Network(), chosen);
    QCOMPARE(OpenNetworkSettings(next).Choice(), chosen);
}

// Lines an operator might have written into the settings file by hand. Each breaks a rule that the
// dialog also keeps: ports from 1024 to 65535 in rising order, a session count within bounds, an
// address without spaces.
void TestWindow::unusableNetworkSettingsInTheFileGiveTheDefaults_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("port beyond 65535") << QByteArray("passivePortLow=50000\npassivePortHigh=70000\n");
    QTest::newRow("privileged port") << QByteArray("passivePortLow=21\npassivePortHigh=50000\n");
    QTest::newRow("range upside down") << QByteArray("passivePortLow=50001\npassivePortHigh=50000\n");
    QTest::newRow("no sessions") << QByteArray("maximumSessions=0\n");
    // One more than the largest number the dialog allows, so the row keeps its meaning if that
    // limit changes.
    QTest::newRow("too many sessions")
        << "maximumSessions=" + QByteArray::number(FTP::Limits::kMostSessions + 1) + "\n";
    QTest::newRow("address with a space") << QByteArray("passiveAddress=a b\n");
}

void TestWindow::unusableNetworkSettingsInTheFileGiveTheDefaults()
{
    QFETCH(QByteArray, lines);
    Operator op;
    // The usable limit per address stands beside the bad lines. The whole set is then compared
    // with the defaults and not just the value that was refused.
    WriteBytes(op.SettingsFile, "[network]\nmaximumPerAddress=4\n" + lines);
    QCOMPARE(op.Open().Network(), NetworkLimits());
}

namespace {

// The fields of the users file's line for the account.
QList<QByteArray> LineOf(const QString& usersFile, const QByteArray& userName)
{
    // An unreadable file gives a text without tabs, so it counts as having no such line and
    // callers that wait simply go on waiting.
    for (const QByteArray& line : ReadBytes(usersFile).split('\n')) {
        // The tab belongs to the match: "ann" must not find the line of "anne". Empty when there
        // is no such account, so value(3) is also empty then; a size of three means a line without
        // permissions.
        if (line.startsWith(userName + '\t'))
            return line.split('\t');
    }
    return {};
}

// Logs on and stores a small file over a passive connection: the STOR's
// first reply, and its last when the upload went ahead.
QList<QByteArray> LogOnAndStore(quint16 port, const QByteArray& user, const QByteArray& password)
{
    // The result tells how far the upload came: empty when the client could not log on or open its
    // data connection, one reply when STOR was refused, two when the file was sent.
    RawClient client;
    if (!client.ConnectTo(port))
        return {};
    client.ReadLine();
    client.Command("USER " + user);
    if (!client.Command("PASS " + password).startsWith("230"))
        return {};
    // The data connection is opened before STOR is sent, as the server needs to have somewhere to
    // read from when it accepts the command.
    auto data = DataLink::OpenPassive(client);
    if (!data)
        return {};
    QList<QByteArray> replies{client.Command("STOR up.txt")};
    if (replies.first().startsWith("150")) {
        DataLink::SendAll(*data, "hello");
        // Closing the data connection is what marks the end of the file. The server's last reply
        // can come only after that, so it is read next.
        data->disconnectFromHost();
        replies.append(client.ReadLine());
    }
    return replies;
}

} // namespace

// One window at a time may edit a users file, but other programs may still change it. The test has
// both: a second window that is shut out, and an outside edit that a later save must not lose.
void TestWindow::oneWindowPerUsersFileAndSavesMerge()
{
    Operator first;
    winServer& window = first.Open();
    const QString root = first.Scratch.path();
    QVERIFY(window.HoldsUsersFile());

    // A second window on the same file says who holds it, and edits nothing.
    Operator second;
    second.UsersFile = first.UsersFile;
    winServer& other = second.Open(false);
    QVERIFY(!other.HoldsUsersFile());
    // Both windows live in this test program, so the process named as the holder is the test
    // itself.
    QCOMPARE(second.Messages, QStringList{WindowTexts::UsersFileInUse.arg(first.UsersFile).arg(QCoreApplication::applicationPid())});
    QVERIFY(!second.Users().isEnabled());
    QVERIFY(!second.Button("PushButton1").isEnabled());

    // The daemon's "user add" writes the file between two edits of the window.
    first.AddAccount(QStringLiteral("alice"), QStringLiteral("pw-a"), root);
    // Waits for the delayed save, so that the outside edit starts from a file that already has
    // alice.
    QVERIFY(QTest::qWaitFor([&] { return !LineOf(first.UsersFile, "alice").isEmpty(); }));
    UsersFileEditor editor;
    // Open() and Save() give back an error, if there was one; the negation therefore asks for
    // success.
    QVERIFY(!editor.Open(first.UsersFile));
    editor.Add(QStringLiteral("bob"), HashPassword(QStringLiteral("pw-b")), root);
    QVERIFY(!editor.Save());
    // The window does not write bob itself. He has to survive the save that this addition brings
    // about.
    first.AddAccount(QStringLiteral("carol"), QStringLiteral("pw-c"), root);

    // The second window closes without writing; the first keeps every line.
    QVERIFY(other.close());
    // Destroyed before the first window closes, so that what is in the file afterwards comes from
    // the first alone.
    second.Window.reset();
    QVERIFY(window.close());
    for (const QByteArray name : {"alice", "bob", "carol"})
        QVERIFY2(!LineOf(first.UsersFile, name).isEmpty(), name.constData());

    // The lock went with the window that held it.
    Operator third;
    // The first window is closed at this point but not destroyed, so closing alone has to give up
    // the lock.
    third.UsersFile = first.UsersFile;
    QVERIFY(third.Open(false).HoldsUsersFile());
    QCOMPARE(third.Window->Core().Accounts().Count(), 3);
}

// Follows three kinds of change into the file without closing the window: a new account, new
// permissions and a removal.
void TestWindow::changesAreSavedAMomentLater()
{
    Operator op;
    winServer& window = op.Open();
    op.AddAccount(QStringLiteral("ann"), QStringLiteral("pw"), op.Scratch.path());
    // Nothing closes: the file has the account, its password hashed, soon after.
    QVERIFY(QTest::qWaitFor([&] { return LineOf(op.UsersFile, "ann").size() == 3; }));
    QVERIFY(VerifyPassword(QString::fromUtf8(LineOf(op.UsersFile, "ann").at(1)), QStringLiteral("pw")));

    QAbstractItemModel& model = window.AccountRows();
    QVERIFY(model.setData(model.index(0, AccountsModel::PermissionsColumn), WindowTexts::ReadOnly));
    // The fourth field holds the permissions as letters. It was missing before, as full
    // permissions are not written.
    QVERIFY(QTest::qWaitFor([&] { return LineOf(op.UsersFile, "ann").value(3) == "r"; }));
    op.Users().setCurrentIndex(model.index(0, 0));
    op.Button("PushButton2").click();
    // The file is still there, with nothing in it; ReadBytes would give its marker text if the
    // file had been deleted.
    QVERIFY(QTest::qWaitFor([&] { return ReadBytes(op.UsersFile).isEmpty(); }));
    QVERIFY(op.Messages.isEmpty());
}

// A window whose file cannot be written says so and stays with that file. It must not move to
// another on its own, since the next start would then read accounts from somewhere the operator
// does not know of.
void TestWindow::unwritableUsersFileIsSaidAndNeverSwitched()
{
    Operator op;
    WriteBytes(op.Scratch.filePath(QStringLiteral("plain-file")), "x");
    const QString unwritable = op.Scratch.filePath(QStringLiteral("plain-file/Users.txt"));
    op.UsersFile = unwritable;
    winServer& window = op.Open();
    QCOMPARE(window.UsersFilePath(), unwritable);
    // Asked again, the path would now be another one: it must not be.
    const QString fallback = op.Scratch.filePath(QStringLiteral("Fallback.txt"));
    // The callback now gives a path that can be written, so a window that asked again would save
    // there and the file would appear. Twice below the test checks that it has not.
    op.UsersFile = fallback;

    op.AddAccount(QStringLiteral("ann"), QStringLiteral("pw"), op.Scratch.path());
    // The message comes with the delayed save, a moment after the account was added.
    QVERIFY(QTest::qWaitFor([&] { return !op.Messages.isEmpty(); }));
    QVERIFY2(op.Messages.first().startsWith(QStringLiteral("The accounts could not be saved in %1.").arg(unwritable)),
             qPrintable(op.Messages.first()));
    QVERIFY(op.LoggedStartingWith(QStringLiteral("Error saving file: ")));
    // Said once, not at every change.
    QVERIFY(window.AccountRows().setData(window.AccountRows().index(0, 0), QStringLiteral("anne")));
    // Long enough for the save brought about by the new name to have been tried and to have failed
    // as well, without a second message.
    QTest::qWait(FTP::Limits::kUsersFileSaveDelayMilliseconds + 300);
    QCOMPARE(op.Messages.size(), 1);

    // Closing asks, as the accounts are nowhere else; nothing went elsewhere.
    QVERIFY(!window.close());
    QCOMPARE(op.SaveFailures.size(), 1);
    QVERIFY(!QFile::exists(fallback));

    // The operator opens another file: the accounts shown go there, and that
    // file is the one read at the next start.
    const QString chosen = op.Scratch.filePath(QStringLiteral("Chosen.txt"));
    // Goes into the queue of the users file chooser. The file does not exist yet, so choosing it
    // means writing the present accounts there.
    op.UsersFileAnswers.push_back(chosen);
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileUsersFile->trigger();
    QCOMPARE(op.UsersFileChooserStarts, QStringList{unwritable});
    QCOMPARE(window.UsersFilePath(), chosen);
    // No waiting here: the accounts are in the new file as soon as the menu item has done its
    // work.
    QVERIFY(!LineOf(chosen, "anne").isEmpty());
    QVERIFY(op.Logged(QStringLiteral("Accounts are kept in %1").arg(chosen)));
    QVERIFY(window.close());
    QVERIFY(!QFile::exists(fallback));

    Operator next;
    next.SettingsFile = op.SettingsFile;
    // This Operator would give a users file of its own, yet the one remembered in the settings
    // takes precedence over it.
    winServer& again = next.Open();
    QCOMPARE(again.UsersFilePath(), chosen);
    QCOMPARE(again.Core().Accounts().Row(0).UserName, QStringLiteral("anne"));
}

// Fills in a whole account and edits it without a mouse. Each step checks which cell has the
// keyboard, because a text typed into the wrong cell would otherwise be noticed only at the end.
void TestWindow::keyboardWalksTheCellsOfARow()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QString root = op.Scratch.filePath(QStringLiteral("alice"));
    const QString otherRoot = op.Scratch.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(otherRoot));
    UsersView& users = op.Users();
    QAbstractItemModel& model = *users.model();
    // Asks for the focus at each press: Tab closes one editor and opens another, so a widget
    // remembered from before would be gone.
    const auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), pressed, modifiers);
    };
    const auto type = [](const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); };
    // Three conditions together: the cell is current, an editor is open in it, and that editor has
    // the keyboard. One that is merely open would not receive what is typed.
    const auto editing = [&](int column) {
        return users.currentIndex() == model.index(0, column) && users.indexWidget(model.index(0, column))
            && users.indexWidget(model.index(0, column))->hasFocus();
    };

    // Add User opens the new row's name; Tab goes on to the password, then the root.
    op.Button("PushButton1").click();
    QVERIFY(editing(AccountTable::UserNameColumn));
    type(QStringLiteral("alice"));
    key(Qt::Key_Tab);
    QVERIFY(editing(AccountTable::PasswordColumn));
    type(QStringLiteral("secret"));
    key(Qt::Key_Tab);
    QVERIFY(editing(AccountTable::RootColumn));
    // Typed in full, so the folder made above has to exist by the time Tab hands the text over and
    // it is checked.
    type(root);
    key(Qt::Key_Tab);
    QVERIFY(editing(AccountsModel::PermissionsColumn));
    // Shift+Tab goes back.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(editing(AccountTable::RootColumn));
    // Leaves the editor without a new text. The root handed over by the earlier Tab stays, as the
    // comparison below confirms.
    key(Qt::Key_Escape);
    QVERIFY(!users.indexWidget(users.currentIndex()));

    // Each text is in its own cell.
    QVERIFY(op.WaitForHashes());
    // A reference into the table, good while no row is added or removed; it is not used after this
    // group of checks.
    const Account& account = window.Core().Accounts().Row(0);
    QCOMPARE(account.UserName, QStringLiteral("alice"));
    QVERIFY(VerifyPassword(account.PasswordHash, QStringLiteral("secret")));
    QCOMPARE(account.RootPath, root);

    // Left and right reach the cells; F2 edits the current one.
    key(Qt::Key_Left);
    QCOMPARE(users.currentIndex(), model.index(0, AccountTable::PasswordColumn));
    key(Qt::Key_F2);
    QVERIFY(editing(AccountTable::PasswordColumn));
    key(Qt::Key_Escape);
    // Enter on the root asks for a folder.
    key(Qt::Key_Right);
    // Enter opens the chooser instead of a text editor. The answer replaces the root that was
    // typed before.
    op.FolderAnswers.push_back(otherRoot);
    key(Qt::Key_Return);
    QCOMPARE(op.ChooserTitles.size(), 1);
    QCOMPARE(window.Core().Accounts().Row(0).RootPath, otherRoot);

    // Delete asks as Remove User does.
    op.ConfirmAnswers = {false};
    // The key takes the same path as the button, question included. The first time the scripted
    // answer is no; the second time the queue is empty, which means yes.
    key(Qt::Key_Delete);
    QCOMPARE(op.Questions, QStringList{WindowTexts::ConfirmRemoveUser.arg(QStringLiteral("alice"))});
    QCOMPARE(window.Core().Accounts().Count(), 1);
    key(Qt::Key_Delete);
    QCOMPARE(window.Core().Accounts().Count(), 0);
}

// A root is checked when it is entered, so a mistyped folder is reported while the operator is
// still looking at the cell and not when a client logs on.
void TestWindow::rootThatIsNoFolderIsRefusedAtOnce()
{
    Operator op;
    winServer& window = op.Open();
    op.Button("PushButton1").click();
    const QString missing = op.Scratch.filePath(QStringLiteral("missing"));
    QVERIFY(!window.AccountRows().setData(window.AccountRows().index(0, AccountTable::RootColumn), missing));
    QCOMPARE(op.Messages, QStringList{WindowTexts::RootMissing.arg(missing)});
    // The refused path is not kept, so the cell goes back to showing its prompt.
    QCOMPARE(window.Core().Accounts().Row(0).RootPath, QString());
}

// Two ways to be unable to log on, treated differently: a row without a name is marked and not
// saved, while a named one without a password is saved unmarked and mentioned in the log.
void TestWindow::rowsThatCannotLogOnAreMarkedAndLogged()
{
    Operator op;
    winServer& window = op.Open();
    QAbstractItemModel& model = window.AccountRows();
    op.Button("PushButton1").click();
    QVERIFY(model.setData(model.index(0, AccountTable::PasswordColumn), QStringLiteral("pw")));
    QVERIFY(model.setData(model.index(0, AccountTable::RootColumn), op.Scratch.path()));
    QVERIFY(op.WaitForHashes());
    // Marked while it has no name; said in the log when saved without it.
    for (int column = 0; column < model.columnCount(); ++column) {
        QVERIFY(model.index(0, column).data(Qt::BackgroundRole).isValid());
        QCOMPARE(model.index(0, column).data(Qt::ToolTipRole).toString(), WindowTexts::UnnamedRowToolTip);
    }
    // The row is counted from 1 in the log, as an operator would count.
    const QString unnamed = WindowTexts::UnnamedRowNotSaved.arg(1);
    // Appears with the delayed save and not with the change itself, so it has to be waited for.
    // The later saves of this test must not repeat it.
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(unnamed); }));

    // A named account without a password is saved, and said to be unusable.
    op.Button("PushButton1").click();
    QVERIFY(model.setData(model.index(1, AccountTable::UserNameColumn), QStringLiteral("bob")));
    const QString noPassword = WindowTexts::NoPasswordCannotLogOn.arg(QStringLiteral("bob"));
    QVERIFY(QTest::qWaitFor([&] { return op.Logged(noPassword); }));
    QVERIFY(!model.index(1, 0).data(Qt::BackgroundRole).isValid());
    // Its logon is refused, and the log says why.
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    RawClient bob;
    QVERIFY(bob.ConnectTo(port));
    bob.ReadLine();
    bob.Command("USER bob");
    QVERIFY(bob.Command("PASS anything").startsWith("530 "));
    // The client gets a plain 530, and the reason stands in the log alone.
    QVERIFY(op.Logged(QStringLiteral("Logon refused: the account \"bob\" has no password; give it one to let it log on")));

    // With a name the first row becomes an ordinary account, and its mark goes at once.
    QVERIFY(model.setData(model.index(0, AccountTable::UserNameColumn), QStringLiteral("ann")));
    QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
    QVERIFY(window.close());
    // Each said once.
    QCOMPARE(op.LogLines().count(unnamed), 1);
    QCOMPARE(op.LogLines().count(noPassword), 1);
}

// Takes the permissions from the file to the cell, from the cell to the file, and on to what a
// client may do.
void TestWindow::permissionsColumnIsSavedAndEnforced()
{
    Operator op;
    const QString root = op.Scratch.path();
    // Four fields, the last being permissions that match none of the three choices in the list.
    // The row is left alone in this test and must keep its letters through the saves the other row
    // causes.
    WriteBytes(op.UsersFile, "odd\t\t\twd\n");
    winServer& window = op.Open();
    QAbstractItemModel& model = window.AccountRows();
    QCOMPARE(model.headerData(AccountsModel::PermissionsColumn, Qt::Horizontal).toString(), QStringLiteral("Permissions"));
    // Letters that are none of the choices are shown and kept.
    QCOMPARE(op.Cell(0, AccountsModel::PermissionsColumn), QStringLiteral("wd"));

    op.AddAccount(QStringLiteral("reader"), QStringLiteral("pw-r"), root);
    QCOMPARE(op.Cell(1, AccountsModel::PermissionsColumn), QStringLiteral("full"));
    const QModelIndex permissions = model.index(1, AccountsModel::PermissionsColumn);
    // Opened as the operator would, so the test sees the list the cell offers and which entry it
    // starts on.
    op.Users().setCurrentIndex(permissions);
    op.Users().edit(permissions);
    auto* choices = qobject_cast<QComboBox*>(op.Users().indexWidget(permissions));
    QVERIFY(choices);
    QCOMPARE(choices->count(), 3);
    QCOMPARE(choices->itemText(0), QStringLiteral("read only"));
    QCOMPARE(choices->itemText(1), QStringLiteral("read and upload"));
    QCOMPARE(choices->currentText(), QStringLiteral("full"));
    choices->setCurrentIndex(0);
    // Choosing an entry alone does not store it here; Tab hands the choice over and leaves the
    // cell.
    QTest::keyClick(choices, Qt::Key_Tab);
    QCOMPARE(op.Cell(1, AccountsModel::PermissionsColumn), QStringLiteral("read only"));
    QVERIFY(QTest::qWaitFor([&] { return LineOf(op.UsersFile, "reader").value(3) == "r"; }));
    QCOMPARE(LineOf(op.UsersFile, "odd").value(3), QByteArray("wd"));

    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    // One reply, because the server refuses STOR itself and no data is sent. The check after it
    // makes sure that no empty file was left behind.
    QCOMPARE(LogOnAndStore(port, "reader", "pw-r"), QList<QByteArray>{"550 Permission denied.\r\n"});
    QVERIFY(!QFile::exists(op.Scratch.filePath(QStringLiteral("up.txt"))));

    // Read and upload: stored, and written as "rw"; full writes no fourth field.
    QVERIFY(model.setData(permissions, WindowTexts::ReadAndUpload));
    // The second reply is the one that ends the upload. The listener has kept running, so the new
    // permissions apply to a client that logs on after the change.
    QCOMPARE(LogOnAndStore(port, "reader", "pw-r").value(1), QByteArray("226 Upload complete\r\n"));
    QCOMPARE(ReadBytes(op.Scratch.filePath(QStringLiteral("up.txt"))), QByteArray("hello"));
    QVERIFY(QTest::qWaitFor([&] { return LineOf(op.UsersFile, "reader").value(3) == "rw"; }));
    QVERIFY(model.setData(permissions, WindowTexts::FullAccess));
    // Back to three fields: full permissions are the rule and are written by leaving the field
    // out.
    QVERIFY(QTest::qWaitFor([&] { return LineOf(op.UsersFile, "reader").size() == 3; }));
}

void TestWindow::anonymousDialogNamesWhatIsAllowed()
{
    using FTP::Permissions;
    // Built directly and not shown, so its boxes and text can be tried without a window. It starts
    // from what it is offered, here reading alone.
    AnonymousDialog dialog(QStringLiteral("/srv/pub"), Permissions(Permissions::Read));
    QVERIFY(!dialog.MayUpload->isChecked() && !dialog.MayDelete->isChecked());
    QCOMPARE(dialog.Allowed(), Permissions(Permissions::Read));
    QCOMPARE(dialog.Warning->text(),
             QStringLiteral("Anonymous logon will be on: anyone who can reach this server can log on as \"anonymous\" "
                            "with any password and list and download files in /srv/pub. Visitors may not upload, "
                            "delete or rename anything."));
    // Ticking a box changes the permissions and the warning together, so the operator reads what
    // would really be allowed.
    dialog.MayUpload->click();
    QCOMPARE(dialog.Allowed().Letters(), QStringLiteral("rw"));
    QVERIFY(dialog.Warning->text().contains(QStringLiteral("list and download files, upload files and make folders in")));
    dialog.MayDelete->click();
    QCOMPARE(dialog.Allowed(), Permissions::Everything());
    QVERIFY(dialog.Warning->text().contains(QStringLiteral(", delete and rename files and folders in /srv/pub.")));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Cancelled in the window: anonymous logon stays off.
    Operator op;
    winServer& window = op.Open();
    op.FolderAnswers.push_back(op.Scratch.path());
    // A scripted cancel. An empty queue would agree to the offer, and the switch would go on.
    op.AnonymousAnswers.push_back(std::nullopt);
    op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    QCOMPARE(op.AnonymousWarnings.size(), 1);
    QVERIFY(!op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->isChecked());
    QVERIFY(!window.Core().Logon().AnonymousAllowed());
}

// The letters allowed to visitors and the reply that ends their attempt to upload: a refusal of
// STOR, or the confirmation after the data.
void TestWindow::anonymousVisitorsMayOnlyWhatTheOperatorAllowed_data()
{
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QByteArray>("storeReply");
    QTest::newRow("read only") << "r" << QByteArray("550 Permission denied.\r\n");
    QTest::newRow("visitors may upload") << "rw" << QByteArray("226 Upload complete\r\n");
}

void TestWindow::anonymousVisitorsMayOnlyWhatTheOperatorAllowed()
{
    QFETCH(QString, letters);
    QFETCH(QByteArray, storeReply);
    // FromLetters gives an optional; the letters in the table are valid ones, so it can be taken
    // apart without a check.
    const FTP::Permissions allowed = *FTP::Permissions::FromLetters(letters);

    Operator op;
    const QString folder = op.Scratch.filePath(QStringLiteral("pub"));
    QVERIFY(QDir().mkpath(folder));
    winServer& window = op.Open();
    op.FolderAnswers.push_back(folder);
    op.AnonymousAnswers.push_back(allowed);
    op.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    // The last reply fits both rows: when STOR is refused it is the only one, and otherwise it is
    // the one after the data.
    QCOMPARE(LogOnAndStore(port, "anonymous", "guest@").last(), storeReply);
    // The file in the folder has to agree with the reply: it exists exactly when writing was
    // allowed.
    QCOMPARE(QFile::exists(folder + QStringLiteral("/up.txt")), allowed.Allows(FTP::Permissions::Write));

    // Remembered: the next window offers the same.
    QVERIFY(window.close());
    Operator next;
    next.SettingsFile = op.SettingsFile;
    next.Open();
    next.FolderAnswers.push_back(folder);
    next.Find<QCheckBox>(QStringLiteral("AllowAnon"))->click();
    // The permissions are remembered while the switch itself is not: it starts off, and this
    // warning comes from clicking it anew.
    QCOMPARE(next.AnonymousWarnings, (QList<std::pair<QString, FTP::Permissions>>{{folder, allowed}}));
}

// Stop ends more than the listening: a client that has logged on is told so with a 421 and
// disconnected, and the count of sessions goes to zero.
void TestWindow::stopEndsTheSessionsOfLoggedOnClients()
{
    Operator op;
    op.Open();
    const QString root = op.Scratch.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    op.AddAccount(QStringLiteral("alice"), QStringLiteral("secret"), root);
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));

    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(client.Command("USER alice"), QByteArray("331 Username received. Proceed by sending the password.\r\n"));
    QVERIFY(client.Command("PASS secret").startsWith("230 "));
    // The connect line names the client's own port, not the listener's.
    QVERIFY(op.Logged(QStringLiteral("Remote host connected from 127.0.0.1 on port %1").arg(client.LocalPort())));

    // From here the client gets no further command in; the next line it reads is the server's
    // farewell.
    op.Button("PushButton3").click();
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    QCOMPARE(client.ReadLine(), QByteArray("421 Service closing control connection.\r\n"));
    QVERIFY(client.WaitForClose());
    QCOMPARE(op.Window->Core().Connected().Count(), 0);
}

// Ctrl+Q quits from whichever of the program's windows has the keyboard.
void TestWindow::quitKeyWorksFromTheSessionsWindow()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Opened through the window's own method, which gives the sessions window directly instead of
    // through the menu.
    SessionsWindow& sessions = window.ShowSessions();
    QVERIFY(QTest::qWaitForWindowExposed(&sessions));
    sessions.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sessions));
    // Sent to the sessions window and not to the main one, whose menu holds the shortcut. The main
    // window's disappearance shows that the key was heard there.
    QTest::keyClick(&sessions, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window.isVisible());
}

// Run on a small screen with large text too (tst_window_large_text).
void TestWindow::sessionsWindowFitsTheScreen()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SessionsWindow& sessions = window.ShowSessions();
    QVERIFY(QTest::qWaitForWindowExposed(&sessions));
    const QRect available = sessions.screen()->availableGeometry();
    QVERIFY2(available.contains(sessions.frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 at %3,%4 on %5x%6")
                            .arg(sessions.frameGeometry().width()).arg(sessions.frameGeometry().height())
                            .arg(sessions.frameGeometry().x()).arg(sessions.frameGeometry().y())
                            .arg(available.width()).arg(available.height())));
    auto* kickAll = sessions.findChild<QPushButton*>(QStringLiteral("KickAll"));
    // The button's corner is converted to screen coordinates, since its own geometry is relative
    // to its parent. A window that fits is not enough if its last button does not.
    QVERIFY(available.contains(QRect(kickAll->mapToGlobal(QPoint(0, 0)), kickAll->size())));
}

// The note on how the network sees passwords is shown whole, or shortened
// with an ellipsis and whole in its tooltip: never cut mid-word by the edge.
void TestWindow::protectionNoteIsNeverCutOff()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* protection = op.Find<QLabel>(QStringLiteral("Protection"));
    // The width it opens with and the smallest one allowed, where the note is most likely to need
    // shortening.
    for (const int width : {window.width(), window.minimumWidth()}) {
        window.resize(width, window.height());
        // Lets the resize reach the status bar, so that the text read next is the one fitted to
        // the new width.
        QCoreApplication::processEvents();
        const QString shown = protection->text();
        QVERIFY2(protection->fontMetrics().horizontalAdvance(shown) <= protection->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 in %2 px").arg(shown).arg(protection->contentsRect().width())));
        // Either the whole note or a beginning of it followed by the ellipsis character, which
        // chopped(1) takes off before the comparison.
        QVERIFY2(shown == WindowTexts::PlainFtpWarning
                     || (shown.endsWith(QChar(0x2026)) && WindowTexts::PlainFtpWarning.startsWith(shown.chopped(1))),
                 qPrintable(shown));
        QVERIFY(protection->toolTip().contains(WindowTexts::PlainFtpWarning));
        QVERIFY(protection->isVisible());
    }
}

// A download on the data plane to a client that reads 128 KiB a second,
// with a small receive buffer so that its kernel holds little: the rate the
// Sessions window shows is what the client takes, not what the server has
// queued for it, in most looks.
void TestWindow::sessionsShowTheRateTheClientReceives()
{
    Operator op;
    winServer& window = op.Open();
    // At 128 KiB a second the 16 MiB last 16384 / 128 = 128 seconds, longer than the test looks,
    // so the transfer is still running at the end.
    const quint16 port = op.ServeBigFileToAlice(16 * 1024 * 1024);
    QVERIFY(port != 0);

    constexpr int kClientRate = 128 * 1024;
    QProcess client;
    // The client keeps to its rate by the clock: after 64 KiB half a second should have passed,
    // and it sleeps for whatever is missing. The receive buffer is made small before connecting,
    // so that little can pile up on the client's side.
    client.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import ftplib, socket, sys, time\n"
                                 "ftp = ftplib.FTP()\n"
                                 "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
                                 "ftp.login('alice', 'secret')\n"
                                 "ftp.voidcmd('TYPE I')\n"
                                 "host, port = ftp.makepasv()\n"
                                 "data = socket.socket()\n"
                                 "data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)\n"
                                 "data.connect((host, port))\n"
                                 "ftp.sendcmd('RETR big.bin')\n"
                                 "rate, got, start = int(sys.argv[2]), 0, time.monotonic()\n"
                                 "while True:\n"
                                 "    ahead = got / rate - (time.monotonic() - start)\n"
                                 "    if ahead > 0: time.sleep(ahead)\n"
                                 "    block = data.recv(4096)\n"
                                 "    if not block: break\n"
                                 "    got += len(block)\n"),
                  QString::number(port), QString::number(kClientRate)});
    QVERIFY(client.waitForStarted());

    SessionsWindow& sessions = window.ShowSessions();
    SessionsModel& rows = sessions.Rows();
    // The transfer cell stays empty until the download has begun, so a filled cell means that
    // there is something to measure.
    QVERIFY(QTest::qWaitFor(
        [&] { return rows.rowCount() == 1 && !rows.index(0, SessionsModel::TransferColumn).data().toString().isEmpty(); },
        20000));
    // The session's permissions, as its account grants them.
    const QString letters = window.Core().Accounts().Row(0).Allowed.Letters();
    QVERIFY(!letters.isEmpty());
    QCOMPARE(rows.index(0, SessionsModel::PermissionsColumn).data().toString(), letters);
    QCOMPARE(rows.headerData(SessionsModel::PermissionsColumn, Qt::Horizontal).toString(), QStringLiteral("Permissions"));
    // The kernel's buffers fill at the start, faster than the client reads.
    QTest::qWait(FTP::Limits::kRateWindowMilliseconds + 1000);
    QStringList rates;
    // Counts the looks at which the rate lies between half and twice the client's, that is from
    // 65536 to 262144 bytes a second.
    int near = 0;
    for (int look = 0; look < 10; ++look) {
        // One refresh of the sessions window between looks, so each sees a newly worked out rate.
        QTest::qWait(FTP::Limits::kSessionsRefreshMilliseconds);
        QCOMPARE(rows.rowCount(), 1);
        const double rate = rows.RateAt(0);
        rates << QString::number(qint64(rate)) + u'/' + rows.index(0, SessionsModel::TransferColumn).data().toString();
        if (rate >= kClientRate / 2 && rate <= kClientRate * 2)
            ++near;
    }
    // Two looks of the ten may be off, since timing on a busy machine varies. The rates seen are
    // joined into the message, so a failure can be judged from it.
    QVERIFY2(near >= 8, qPrintable(rates.join(u' ')));
    // The file, its size, the share done and the time left at that rate.
    const QString progress = rows.index(0, SessionsModel::TransferColumn).data().toString();
    const QRegularExpression shown(
        QStringLiteral("^big\\.bin: [0-9.,]+ [KM]iB of 16\\.00 MiB \\(([0-9]+)%\\) at [0-9.,]+ KiB/s, 0:0([0-9]):[0-9]{2} left$"));
    const QRegularExpressionMatch match = shown.match(progress);
    QVERIFY2(match.hasMatch(), qPrintable(progress));
    // A few seconds at this rate move a small share of 16 MiB. A large share would mean that bytes
    // waiting in buffers were counted as delivered.
    QVERIFY(match.captured(1).toInt() < 20);
    // 16 MiB at 128 KiB/s is a little over two minutes.
    QVERIFY2(match.captured(2).toInt() >= 1 && match.captured(2).toInt() <= 4, qPrintable(progress));
    QVERIFY(client.state() == QProcess::Running);
    // The download has minutes to go; it is ended here so that the test need not wait for it.
    client.kill();
    QVERIFY(client.waitForFinished());
}

// The file has to hold the same lines as the window from the moment it is chosen, carry on at the
// same path after being renamed, and be resumed by the next window.
void TestWindow::logFileHasTheLinesOfTheWindowAndFollowsRotation()
{
    Operator op;
    winServer& window = op.Open();
    const QString logPath = op.Scratch.filePath(QStringLiteral("window.log"));
    auto* bar = op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    QVERIFY(!bar->FileLogToFileOff->isEnabled());
    op.SaveFileAnswers.push_back(logPath);
    bar->FileLogToFile->trigger();
    QVERIFY(bar->FileLogToFileOff->isEnabled());
    // Taken after the log file was chosen: the rows before this one were written when there was no
    // file, and they are not expected in it.
    const int firstRow = op.Log().Lines().rowCount();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));

    // Every line the window shows from then on, after the date, in order.
    const auto fileLines = [](const QString& path) {
        // Splits the file into lines and drops the empty piece after the last newline, so the
        // result can be compared with the rows of the log one for one.
        QList<QByteArray> lines = ReadBytes(path).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    };
    // The window shows the time and the file puts the date before it. A line in the file is
    // therefore the date, a space and the row as it would be copied.
    const QString today = QDate::currentDate().toString(Qt::ISODate) + u' ';
    QList<QByteArray> expected;
    for (int row = firstRow; row < op.Log().Lines().rowCount(); ++row)
        expected << (today + op.Log().Lines().CopyText(row)).toUtf8();
    QVERIFY(expected.size() >= 4);
    QCOMPARE(fileLines(logPath), expected);
    QVERIFY(expected.contains((today + op.Log().Lines().CopyText(op.Log().Lines().rowCount() - 1)).toUtf8()));
    QVERIFY(fileLines(logPath).last().endsWith(" #1 200 Command successful."));

    // Rotated: the next line after the check interval starts a new file at the path.
    const QString rotated = logPath + QStringLiteral(".1");
    QVERIFY(QFile::rename(logPath, rotated));
    // The limit is in microseconds and qWait takes milliseconds, hence the division. The extra 100
    // puts the next line safely after the interval.
    QTest::qWait(int(FTP::Limits::kLogFileMoveCheckMicroseconds / 1000) + 100);
    QCOMPARE(client.Command("NOOP"), QByteArray("200 Command successful.\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(logPath); }));
    // The renamed file has exactly the lines it had before, so the new reply went to the new file
    // and not to both.
    QCOMPARE(fileLines(rotated), expected);
    QVERIFY(!fileLines(logPath).isEmpty());
    QVERIFY(fileLines(logPath).last().endsWith(" #1 200 Command successful."));
    QVERIFY(window.close());

    // Remembered, and stopped from the menu.
    Operator next;
    // The settings name the log file, so this window goes on writing to it without being asked.
    next.SettingsFile = op.SettingsFile;
    next.Open();
    auto* nextBar = next.Find<MainMenuBar>(QStringLiteral("MainMenuBar"));
    QVERIFY(nextBar->FileLogToFileOff->isEnabled());
    const QByteArray before = ReadBytes(logPath);
    next.Listen(QString::number(FreeLoopbackPort()));
    // The line that says it listens is in the file as soon as the press has been handled; no
    // waiting is needed.
    QVERIFY(ReadBytes(logPath).size() > before.size());
    nextBar->FileLogToFileOff->trigger();
    QVERIFY(!nextBar->FileLogToFileOff->isEnabled());
    // Read after the log was turned off, so that the comparison covers just what follows. Stopping
    // the listener adds a line to the window, and the file must not get it.
    const QByteArray stopped = ReadBytes(logPath);
    next.Button("PushButton3").click();
    QCOMPARE(ReadBytes(logPath), stopped);
}

// Texts that are no port, and whether the operator is told while typing. Clearing the field is the
// exception: an empty field may be on its way to a new number, so it is mentioned at Listen and
// not before.
void TestWindow::portFieldRefusesWhatIsNoPort_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("toldWhileTyping");
    QTest::newRow("letters") << "abc" << true;
    QTest::newRow("digits then letters") << "21x" << true;
    QTest::newRow("beyond the last port") << "70000" << true;
    QTest::newRow("negative") << "-1" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("empty") << "" << false;
}

// Told at once beside the field, and at Listen in the log: never a socket
// error with a guess at its cause.
void TestWindow::portFieldRefusesWhatIsNoPort()
{
    QFETCH(QString, typed);
    QFETCH(bool, toldWhileTyping);
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* port = op.Find<QLineEdit>(QStringLiteral("Port"));
    // Emptied and filled by keys, because the hint is for what the operator types.
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Delete);
    QTest::keyClicks(port, typed);
    // Tooltip and red text come together or not at all, so both are compared with the same
    // expectation.
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == WindowTexts::PortRefused, toldWhileTyping);
    QCOMPARE(port->palette().color(QPalette::Text) == QColor(Qt::red), toldWhileTyping);

    op.Button("PushButton3").click();
    QVERIFY(!window.IsListening());
    QCOMPARE(op.Caption("PushButton3"), QStringLiteral("Listen"));
    // One line after the opening one: the text is refused before the listener is tried, so no
    // socket error follows.
    QCOMPARE(op.LogLines().mid(1), QStringList{WindowTexts::PortRefused});
    QVERIFY(op.Log().Lines().IsError(1));
    // This holds for the empty field too, which had shown nothing up to now.
    QVERIFY(QToolTip::isVisible() && QToolTip::text() == WindowTexts::PortRefused);

    // Put right, the field says nothing more and Listen listens.
    port->selectAll();
    // The old text is selected, so typing replaces it.
    QTest::keyClicks(port, QString::number(FreeLoopbackPort()));
    // A tooltip may fade out with a delay, hence the repeated look. One with another text would be
    // no concern of this test.
    QTRY_VERIFY(!QToolTip::isVisible() || QToolTip::text() != WindowTexts::PortRefused);
    QCOMPARE(port->palette().color(QPalette::Text), QColor(Qt::black));
    op.Button("PushButton3").click();
    QVERIFY(window.IsListening());
}

// To an operator used to double clicking, Listen must not start and stop in one go.
// quickDoublePressLeavesNoFalseClaim has the other case, two presses without mouse events, which
// do count as two.
void TestWindow::doubleClickOnListenCountsOnce()
{
    Operator op;
    winServer& window = op.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const quint16 port = FreeLoopbackPort();
    op.Find<QLineEdit>(QStringLiteral("Port"))->setText(QString::number(port));
    // What a double click delivers: two presses and releases, close together.
    QPushButton& listen = op.Button("PushButton3");
    // The whole gesture has two releases over the button. Qt treats a double click event as a
    // further press unless a widget says otherwise, so the second release could count as a second
    // click and stop the listener again.
    QTest::mouseClick(&listen, Qt::LeftButton);
    QTest::mousePress(&listen, Qt::LeftButton);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(listen.rect().center()),
                            listen.mapToGlobal(QPointF(listen.rect().center())), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&listen, &doubleClick);
    QTest::mouseRelease(&listen, Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY2(window.IsListening(), qPrintable(op.LogLines().join(u'|')));
    // A single line after the opening one, so the listener was not even stopped and started again
    // in between.
    QCOMPARE(op.LogLines().mid(1), QStringList{QStringLiteral("Listening on 127.0.0.1 port %1").arg(port)});
    // A press after the double-click interval is a press of its own.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(&listen, Qt::LeftButton);
    QVERIFY(!window.IsListening());
}

// Buttons that end sessions are available only when they have something to act on, and the
// sweeping ones ask first. Two clients stay connected through the refusals and are sent away at
// the end.
void TestWindow::kickNeedsASelectionAndKickAllAndQuitAskFirst()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Listen(QString::number(port));
    RawClient first, second;
    QVERIFY(first.ConnectTo(port));
    QVERIFY(second.ConnectTo(port));
    SessionsWindow& sessions = window.ShowSessions();
    QVERIFY(QTest::qWaitFor([&] { return sessions.Rows().rowCount() == 2; }));
    auto* kick = sessions.findChild<QPushButton*>(QStringLiteral("Kick"));
    auto* kickAll = sessions.findChild<QPushButton*>(QStringLiteral("KickAll"));
    // Kick needs a selected row and none is selected yet; Kick All needs just somebody connected.
    QVERIFY(!kick->isEnabled());
    QVERIFY(kickAll->isEnabled());
    auto* table = sessions.findChild<QTableView*>(QStringLiteral("SessionsTable"));
    table->selectRow(1);
    QVERIFY(kick->isEnabled());
    table->clearSelection();
    QVERIFY(!kick->isEnabled());

    // Kick All: No keeps every session, Yes ends them.
    op.ConfirmAnswers = {false};
    kickAll->click();
    QCOMPARE(op.Questions, QStringList{WindowTexts::ConfirmKickAll.arg(2)});
    // Time for a wrongly ended session to disappear, so that the count of two means something.
    QTest::qWait(100);
    QCOMPARE(window.Core().Connected().Count(), 2);
    // Quit: No keeps the window and its clients.
    op.ConfirmAnswers = {false};
    // Closing with clients connected asks as well. A no leaves the window, the listener and both
    // sessions as they were.
    QVERIFY(!window.close());
    QCOMPARE(op.Questions.last(), WindowTexts::ConfirmQuitWithClients.arg(2));
    QVERIFY(window.isVisible() && window.IsListening());
    QCOMPARE(window.Core().Connected().Count(), 2);

    op.ConfirmAnswers = {true};
    kickAll->click();
    // The greeting was not read before, so it comes first and the notice that the session has
    // ended second.
    QCOMPARE(first.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    QCOMPARE(first.ReadLine(), QByteArray("421 Session ended by the server's operator.\r\n"));
    QVERIFY(second.WaitForClose());
    QVERIFY(!kickAll->isEnabled());
    // With nobody connected, Quit asks nothing.
    const qsizetype asked = op.Questions.size();
    QVERIFY(window.close());
    QCOMPARE(op.Questions.size(), asked);
}

// Three further duties of the TLS dialog: show a SHA-1 fingerprint for clients that display that
// one, warn when the certificate does not name the address listened on, and clear away files made
// in a dialog that is then cancelled.
void TestWindow::tlsDialogShowsSha1WarnsOfAnotherAddressAndTidiesOnCancel()
{
    Operator op;
    winServer& window = op.Open();
    const QString folder = QFileInfo(op.SettingsFile).absolutePath();
    TlsDialog& made = OpenTlsSettings(op);
    made.CreateSelfSigned();
    const QString certificate = In<QLineEdit>(made, "TlsCertificateFile").text();
    const QString key = In<QLineEdit>(made, "TlsKeyFile").text();
    QVERIFY(QFile::exists(certificate) && QFile::exists(key));
    // The SHA-1 of the certificate as DER, beside the SHA-256 line.
    QByteArray pem = ReadBytes(certificate);
    // A PEM file is the certificate in base64 between a first and a last line of text. Both are
    // cut off; the line breaks left inside do no harm, since the decoder skips characters that are
    // not base64.
    pem = pem.mid(pem.indexOf('\n') + 1);
    pem.truncate(pem.indexOf("-----END"));
    // A fingerprint is the hash of the binary certificate, so the test works it out for itself and
    // compares it with the label, in upper case with colons.
    const QByteArray sha1 = QCryptographicHash::hash(QByteArray::fromBase64(pem), QCryptographicHash::Sha1);
    QCOMPARE(In<QLabel>(made, "TlsSha1").text(), WindowTexts::TlsSha1Fingerprint.arg(QString::fromLatin1(sha1.toHex(':').toUpper())));
    QVERIFY(made.Verdict().startsWith(QStringLiteral("TLS certificate SHA-256 fingerprint: ")));
    // Made for the address chosen (the loopback interface): nothing to warn of.
    QVERIFY(In<QLabel>(made, "TlsAddressWarning").isHidden());
    // The choosers open in the configuration folder, where Create writes.
    const QList<QPushButton*> browse = made.findChildren<QPushButton*>();
    // The Browse buttons are told by their caption. There are two, for the certificate and the
    // key, hence the same folder twice; the choosers cancel, so the fields keep their files.
    for (QPushButton* button : browse) {
        if (button->text() == WindowTexts::Browse)
            button->click();
    }
    QCOMPARE(op.OpenChooserFolders, (QStringList{folder, folder}));
    QVERIFY(PressOk(made));
    QCOMPARE(window.Tls().CertificateFile, certificate);

    // Listening on another address, the certificate does not name it.
    op.Find<QComboBox>(QStringLiteral("nic"))->setEditText(QStringLiteral("127.0.0.2"));
    TlsDialog& other = OpenTlsSettings(op);
    QCOMPARE(In<QLabel>(other, "TlsAddressWarning").text(), WindowTexts::TlsAddressNotNamed.arg(QStringLiteral("127.0.0.2")));
    QVERIFY(!In<QLabel>(other, "TlsAddressWarning").isHidden());

    // A pair made and then cancelled is removed; the one chosen before stays.
    other.CreateSelfSigned();
    const QString cancelledCertificate = In<QLineEdit>(other, "TlsCertificateFile").text();
    const QString cancelledKey = In<QLineEdit>(other, "TlsKeyFile").text();
    QVERIFY(cancelledCertificate != certificate && QFile::exists(cancelledCertificate));
    other.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    // Both files of the new pair are gone, so no unused key is left lying about.
    QVERIFY(!QFile::exists(cancelledCertificate) && !QFile::exists(cancelledKey));
    QVERIFY(QFile::exists(certificate) && QFile::exists(key));
    QCOMPARE(window.Tls().CertificateFile, certificate);
}

// The idle time is set in the network dialog, but it counts only together with the Inactivity
// timeout box. The test sets both and looks at the value the sessions use after Listen.
void TestWindow::idleTimeIsSetAppliedAtListenAndRemembered()
{
    Operator op;
    winServer& window = op.Open();
    NetworkDialog& dialog = window.ShowNetworkSettings();
    auto* idle = dialog.findChild<QSpinBox*>(QStringLiteral("IdleSeconds"));
    // The limits are kept in milliseconds and the box shows seconds, hence the division.
    QCOMPARE(idle->value(), int(FTP::Limits::kIdleLimitMilliseconds / 1000));
    QCOMPARE(idle->minimum(), FTP::Limits::kShortestIdleSeconds);
    QCOMPARE(idle->maximum(), FTP::Limits::kLongestIdleSeconds);
    // The session counts reach the daemon's bound.
    QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("MaximumSessions"))->maximum(), FTP::Limits::kMostSessions);
    idle->setValue(600);
    // Turns null when the dialog has been deleted, by which time the window has taken over the
    // choice.
    QPointer<NetworkDialog> open(&dialog);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(QTest::qWaitFor([&] { return !open; }));
    QCOMPARE(window.Network().IdleSeconds, 600);
    op.Find<QCheckBox>(QStringLiteral("InactiveKick"))->setChecked(true);
    op.Listen(QString::number(FreeLoopbackPort()));
    // Back in milliseconds: 600 seconds make 600,000.
    QCOMPARE(window.Core().Sessions().IdleLength(), 600 * 1000);
    QVERIFY(window.close());

    Operator next;
    next.SettingsFile = op.SettingsFile;
    QCOMPARE(next.Open().Network().IdleSeconds, 600);
}

// With this setting the next window listens as soon as it opens. This window does not listen at
// all, so it cannot be the state at closing that brings the listener back.
void TestWindow::listenWhenTheWindowOpensIsRemembered()
{
    Operator op;
    winServer& window = op.Open();
    const quint16 port = FreeLoopbackPort();
    op.Find<QLineEdit>(QStringLiteral("Port"))->setText(QString::number(port));
    op.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileListenAtStart->setChecked(true);
    // Ticking the item concerns the next start and does not start a listener now.
    QVERIFY(!window.IsListening());
    QVERIFY(window.close());

    Operator next;
    next.SettingsFile = op.SettingsFile;
    winServer& again = next.Open();
    QVERIFY(next.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileListenAtStart->isChecked());
    QVERIFY(again.IsListening());
    // Both halves of the setting were carried over: that it listens, and on which port.
    QCOMPARE(again.ListeningPort(), port);
    QCOMPARE(next.Caption("PushButton3"), QStringLiteral("Listening..."));
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
}

// The state at closing is remembered apart from the menu setting. Four windows in a row use the
// first one's settings file: listening at close, listening again, finding the port taken, and
// stopped before closing.
void TestWindow::aWindowClosedWhileListeningListensAgain()
{
    const quint16 port = FreeLoopbackPort();
    Operator first;
    first.Open();
    first.Listen(QString::number(port));
    QVERIFY(first.Window->IsListening());
    QVERIFY(first.Window->close());
    // The listener is stopped by closing, so what is remembered has to be noted before that
    // happens.
    QVERIFY(!first.Window->IsListening());

    // Listening at close; the remembered setting stays off.
    Operator second;
    second.SettingsFile = first.SettingsFile;
    winServer& again = second.Open();
    QVERIFY(!second.Find<MainMenuBar>(QStringLiteral("MainMenuBar"))->FileListenAtStart->isChecked());
    QVERIFY(again.IsListening());
    QCOMPARE(again.ListeningPort(), port);
    RawClient client;
    QVERIFY(client.ConnectTo(port));
    QCOMPARE(client.ReadLine(), QByteArray("220 Welcome to Corvane!\r\n"));
    // The client is still connected, so closing asks and is answered yes. The window was
    // listening, so the next one will try to listen too.
    QVERIFY(again.close());

    // The port is taken by then: the failure is logged and nothing listens.
    QTcpServer otherProgram;
    // Takes the port that the next window is going to ask for.
    QVERIFY(otherProgram.listen(QHostAddress::LocalHost, port));
    Operator third;
    third.SettingsFile = first.SettingsFile;
    winServer& blocked = third.Open();
    // Nobody pressed Listen, so this line comes from the window's own attempt at opening.
    QVERIFY(QTest::qWaitFor([&] { return third.LoggedStartingWith(QStringLiteral("ServerSocket error: ")); }));
    QVERIFY(!blocked.IsListening());
    QCOMPARE(third.Caption("PushButton3"), QStringLiteral("Listen"));
    otherProgram.close();

    // Stopped before closing: the next window waits for Listen.
    third.Listen(QString::number(port));
    QVERIFY(blocked.IsListening());
    // Stopped by hand, which is a decision of the operator's: closing after this leaves nothing to
    // resume.
    third.Button("PushButton3").click();
    QVERIFY(!blocked.IsListening());
    QVERIFY(blocked.close());
    Operator fourth;
    fourth.SettingsFile = first.SettingsFile;
    QVERIFY(!fourth.Open().IsListening());
}

// The counts that need different wording: none and two take the plural, one the singular.
void TestWindow::trayToolTipCountsSessions_data()
{
    QTest::addColumn<qint64>("sessions");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << qint64(0) << QStringLiteral("Listening\n0 sessions connected");
    QTest::newRow("one") << qint64(1) << QStringLiteral("Listening\n1 session connected");
    QTest::newRow("two") << qint64(2) << QStringLiteral("Listening\n2 sessions connected");
}

// The tray needs a desktop that offers one, so the text is checked on its own.
void TestWindow::trayToolTipCountsSessions()
{
    QFETCH(qint64, sessions);
    QFETCH(QString, expected);
    // Calls the function that makes the text directly, with a state and a count, so no tray and no
    // window are needed.
    QCOMPARE(WindowTexts::TrayToolTip(QStringLiteral("Listening"), sessions), expected);
}

// Supplies main(): it creates the application object the widgets need and runs the slots of the
// class. The include after it brings in the meta object code, which has to be compiled here
// because the class is declared in this source file and in no header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
