#pragma once

#include <QMenuBar>

class QAction;

// The window's menu bar: File with Quit, View with Sessions, Help with About
// and License Agreement.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenuBar(QWidget* parent = nullptr);

    QAction* FileQuit = nullptr;
    QAction* ViewSessions = nullptr;
    QAction* HelpAbout = nullptr;
    QAction* HelpLicenseAgreement = nullptr;
};
