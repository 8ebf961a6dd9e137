#pragma once

#include <QMenuBar>

class QAction;

// The window's menu bar: File with the users file, TLS Settings, the links rule, the transfer log and Quit, View with Sessions, Help with About
// and License Agreement.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenuBar(QWidget* parent = nullptr);

    // Shows where the accounts are kept and opens another users file.
    QAction* FileUsersFile = nullptr;
    QAction* FileTlsSettings = nullptr;
    // The passive address and ports, and the session limits.
    QAction* FileNetworkSettings = nullptr;
    // The text of the 220 greeting.
    QAction* FileGreeting = nullptr;
    // Checked: sessions follow links that lead out of their root.
    QAction* FileAllowLinksOutsideRoot = nullptr;
    // Chooses the transfer log's file; Off, enabled while there is one, stops it.
    QAction* FileTransferLog = nullptr;
    QAction* FileTransferLogOff = nullptr;
    // Chooses a file the log's lines are appended to as well; Off stops it.
    QAction* FileLogToFile = nullptr;
    QAction* FileLogToFileOff = nullptr;
    // Checked: the window listens as soon as it opens, on the interface and port remembered.
    QAction* FileListenAtStart = nullptr;
    // Checked, with a system tray: closing the window hides it in the tray;
    // File > Quit still quits. Disabled where there is no tray.
    QAction* FileCloseToTray = nullptr;
    QAction* FileQuit = nullptr;
    QAction* ViewSessions = nullptr;
    QAction* HelpAbout = nullptr;
    QAction* HelpLicenseAgreement = nullptr;
};
