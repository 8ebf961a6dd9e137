#pragma once

#include <QMenuBar>

class QAction;

// The window's menu bar: File with Quit, Help with About and License Agreement.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenuBar(QWidget* parent = nullptr);

    QAction* FileQuit = nullptr;
    QAction* HelpAbout = nullptr;
    QAction* HelpLicenseAgreement = nullptr;
};
