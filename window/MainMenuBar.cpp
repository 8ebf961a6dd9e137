#include "window/MainMenuBar.h"

#include "window/WindowTexts.h"

#include <QAction>
#include <QMenu>

namespace {

QAction* AddItem(QMenu& menu, const QString& name, const QString& text)
{
    QAction* action = menu.addAction(text);
    action->setObjectName(name);
    return action;
}

} // namespace

MainMenuBar::MainMenuBar(QWidget* parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenuBar"));

    QMenu* fileMenu = addMenu(WindowTexts::FileMenu);
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    FileTlsSettings = AddItem(*fileMenu, QStringLiteral("FileTlsSettings"), WindowTexts::TlsSettings);
    FileNetworkSettings =
        AddItem(*fileMenu, QStringLiteral("FileNetworkSettings"), WindowTexts::NetworkSettings);
    FileGreeting = AddItem(*fileMenu, QStringLiteral("FileGreeting"), WindowTexts::Greeting);
    FileAllowLinksOutsideRoot =
        AddItem(*fileMenu, QStringLiteral("FileAllowLinksOutsideRoot"), WindowTexts::AllowLinksOutsideRoot);
    FileAllowLinksOutsideRoot->setCheckable(true);
    FileTransferLog = AddItem(*fileMenu, QStringLiteral("FileTransferLog"), WindowTexts::TransferLog);
    FileTransferLogOff = AddItem(*fileMenu, QStringLiteral("FileTransferLogOff"), WindowTexts::TransferLogOff);
    FileTransferLogOff->setEnabled(false);
    FileLogToFile = AddItem(*fileMenu, QStringLiteral("FileLogToFile"), WindowTexts::LogToFile);
    FileLogToFileOff = AddItem(*fileMenu, QStringLiteral("FileLogToFileOff"), WindowTexts::LogToFileOff);
    FileLogToFileOff->setEnabled(false);
    fileMenu->addSeparator();
    FileQuit = AddItem(*fileMenu, QStringLiteral("FileQuit"), WindowTexts::Quit);
    FileQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    FileQuit->setMenuRole(QAction::QuitRole);

    QMenu* viewMenu = addMenu(WindowTexts::ViewMenu);
    viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    ViewSessions = AddItem(*viewMenu, QStringLiteral("ViewSessions"), WindowTexts::Sessions);

    QMenu* helpMenu = addMenu(WindowTexts::HelpMenu);
    helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpAbout = AddItem(*helpMenu, QStringLiteral("HelpAbout"), WindowTexts::About);
    HelpLicenseAgreement = AddItem(*helpMenu, QStringLiteral("HelpLicenseAgreement"), WindowTexts::LicenseAgreement);
}
