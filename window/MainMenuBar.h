#pragma once

#include <QMenuBar>

class QAction;

// The window's menu bar: File with TLS Settings, the links rule and Quit, View with Sessions, Help with About
// and License Agreement.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenuBar(QWidget* parent = nullptr);

    QAction* FileTlsSettings = nullptr;
    // The passive address and ports, and the session limits.
    QAction* FileNetworkSettings = nullptr;
    // Checked: sessions follow links that lead out of their root.
    QAction* FileAllowLinksOutsideRoot = nullptr;
    QAction* FileQuit = nullptr;
    QAction* ViewSessions = nullptr;
    QAction* HelpAbout = nullptr;
    QAction* HelpLicenseAgreement = nullptr;
};
