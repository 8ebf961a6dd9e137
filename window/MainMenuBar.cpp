/*
 * Builds the main window's menus and hands their items out as public QAction pointers. The
 * constructor does the whole job: it adds the menus one after the other, fills them through
 * AddItem in display order, and sets which items start checkable or greyed. It connects no
 * signals, so what an item does, and when a greyed one wakes, is decided by the code that holds
 * the bar.
 */
#include "window/MainMenuBar.h"

#include "window/WindowTexts.h"

#include <QAction>
#include <QMenu>

namespace {

// `mnemonic`, a letter of the text, is underlined and reaches the item with
// the menu open; the first letter of that kind in the text is the one.
QAction* AddItem(QMenu& menu, const QString& name, const QString& text, QChar mnemonic)
{
    QString caption = text;
    // The search heeds case, so the text must hold the letter just as given: 'r' turns "Transfer"
    // into "T&ransfer", passing over the capital T.
    caption.insert(caption.indexOf(mnemonic), u'&');
    QAction* action = menu.addAction(caption);
    action->setObjectName(name);
    return action;
}

} // namespace

// The bar owns its menus and they own their actions, so the pointers stay good as long as the bar
// lives.
MainMenuBar::MainMenuBar(QWidget* parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenuBar"));

    // Letters within one menu must differ, case ignored: a shared one would only move between its
    // items instead of triggering one. Another menu may use a letter again, as View does with S.
    QMenu* fileMenu = addMenu(WindowTexts::FileMenu);
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    FileUsersFile = AddItem(*fileMenu, QStringLiteral("FileUsersFile"), WindowTexts::UsersFileItem, u'U');
    // QMenu keeps its items' tooltips hidden unless told otherwise.
    fileMenu->setToolTipsVisible(true);
    FileTlsSettings = AddItem(*fileMenu, QStringLiteral("FileTlsSettings"), WindowTexts::TlsSettings, u'T');
    FileNetworkSettings =
        AddItem(*fileMenu, QStringLiteral("FileNetworkSettings"), WindowTexts::NetworkSettings, u'N');
    FileGreeting = AddItem(*fileMenu, QStringLiteral("FileGreeting"), WindowTexts::Greeting, u'G');
    FileAllowLinksOutsideRoot =
        AddItem(*fileMenu, QStringLiteral("FileAllowLinksOutsideRoot"), WindowTexts::AllowLinksOutsideRoot, u'O');
    FileAllowLinksOutsideRoot->setCheckable(true);
    FileTransferLog = AddItem(*fileMenu, QStringLiteral("FileTransferLog"), WindowTexts::TransferLog, u'r');
    FileTransferLogOff = AddItem(*fileMenu, QStringLiteral("FileTransferLogOff"), WindowTexts::TransferLogOff, u'S');
    // Starts greyed, and nothing in the bar enables it later.
    FileTransferLogOff->setEnabled(false);
    FileLogToFile = AddItem(*fileMenu, QStringLiteral("FileLogToFile"), WindowTexts::LogToFile, u'L');
    FileLogToFileOff = AddItem(*fileMenu, QStringLiteral("FileLogToFileOff"), WindowTexts::LogToFileOff, u'F');
    FileLogToFileOff->setEnabled(false);
    FileListenAtStart = AddItem(*fileMenu, QStringLiteral("FileListenAtStart"), WindowTexts::ListenAtStart, u'W');
    FileListenAtStart->setCheckable(true);
    FileCloseToTray = AddItem(*fileMenu, QStringLiteral("FileCloseToTray"), WindowTexts::CloseToTray, u'y');
    FileCloseToTray->setCheckable(true);
    fileMenu->addSeparator();
    FileQuit = AddItem(*fileMenu, QStringLiteral("FileQuit"), WindowTexts::Quit, u'Q');
    FileQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quit is the program's, not this window's: it works from the Sessions
    // window too (a modal dialog still blocks it).
    FileQuit->setShortcutContext(Qt::ApplicationShortcut);
    // On macOS this role moves the item into the application menu.
    FileQuit->setMenuRole(QAction::QuitRole);

    QMenu* viewMenu = addMenu(WindowTexts::ViewMenu);
    viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    ViewSessions = AddItem(*viewMenu, QStringLiteral("ViewSessions"), WindowTexts::Sessions, u'S');

    QMenu* helpMenu = addMenu(WindowTexts::HelpMenu);
    helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpAbout = AddItem(*helpMenu, QStringLiteral("HelpAbout"), WindowTexts::About, u'A');
    HelpLicenseAgreement = AddItem(*helpMenu, QStringLiteral("HelpLicenseAgreement"), WindowTexts::LicenseAgreement, u'L');
}
