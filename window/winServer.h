#pragma once

#include "accounts/AccountTable.h"
#include "window/AccountsModel.h"
#include "platform/Machine.h"
#include "window/OperatorDialogs.h"
#include "service/ServerCore.h"

#include <QMainWindow>
#include <QMetaType>

#include <functional>
#include <optional>

// A row of the interface list carries its interface.
Q_DECLARE_METATYPE(NetworkInterface)

class AnchorLayout;
class LogView;
class MainMenuBar;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class UsersView;

// What the window asks of the machine and of the operator, replaceable so
// that tests can run the window on their own files, interfaces and answers.
struct WindowServices {
    // Worked out when the window opens and again when it closes.
    std::function<QString()> UsersFilePath = DefaultUsersFilePath;
    std::function<QList<NetworkInterface>()> Interfaces = NetworkInterfaces;
    FolderChooser ChooseFolder = ChooseFolderWithDialog;
    MessageShower ShowMessage = ShowMessageBox;
};

// The operator's window: the log list, the listener controls and the accounts
// editor over the same account table that decides the logons.
class winServer : public QMainWindow {
    Q_OBJECT
public:
    // The content area's size, which the controls' places are measured in.
    static constexpr QSize DesignSize{816, 546};

    explicit winServer(WindowServices services = WindowServices(), QWidget* parent = nullptr);
    ~winServer() override;

    bool IsListening() const;
    quint16 ListeningPort() const;
    ServerCore& Core() { return mCore; }
    AccountsModel& AccountRows() { return mAccountRows; }

    // The handlers of the controls.
    void nic_Opening();
    void PushButton3_Pressed();
    void PushButton1_Pressed();
    void PushButton2_Pressed();
    bool Users_CellPressed(int row, int column, const QPoint& positionInCell);
    void AllowAnon_ValueChanged();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void AttachHandlers();
    void SetTabOrder();
    void PlaceCentredOnMainScreen();
    NetworkInterface ChosenInterface() const;
    void AnonymousRootChosen(const std::optional<QString>& folder);
    void Loggit(const QString& text);

    WindowServices mServices;
    LogView* Listbox1 = nullptr;
    ServerCore mCore;
    AccountsModel mAccountRows;
    bool mCloseWhenHashesSettle = false;

    AnchorLayout* mAnchors = nullptr;
    MainMenuBar* mMenuBar = nullptr;
    QLineEdit* Port = nullptr;
    QCheckBox* AllowAnon = nullptr;
    QLabel* Label1 = nullptr;
    UsersView* Users = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QComboBox* nic = nullptr;
    QCheckBox* InactiveKick = nullptr;
};
