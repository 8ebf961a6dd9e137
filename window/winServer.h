#pragma once

#include "accounts/AccountTable.h"
#include "window/AccountsModel.h"
#include "platform/FileLock.h"
#include "platform/Machine.h"
#include "window/OperatorDialogs.h"
#include "window/WindowSettings.h"
#include "service/LogFile.h"
#include "service/ServerCore.h"

#include <QMainWindow>
#include <QMetaType>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

// A row of the interface list carries its interface.
Q_DECLARE_METATYPE(NetworkInterface)

class AnchorLayout;
class ListenerStatusBar;
class LogView;
class MainMenuBar;
class NetworkDialog;
class SessionsWindow;
class TlsDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class UsersView;

// What the window asks of the machine and of the operator, replaceable so
// that tests can run the window on their own files, interfaces and answers.
struct WindowServices {
    // Worked out once, when the window opens, unless the operator chose a
    // users file (File > Users File), which is then read at every start.
    std::function<QString()> UsersFilePath = DefaultUsersFilePath;
    UsersFileChooser ChooseUsersFile = ChooseUsersFileWithDialog;
    std::function<QList<NetworkInterface>()> Interfaces = NetworkInterfaces;
    FolderChooser ChooseFolder = ChooseFolderWithDialog;
    SaveFileChooser ChooseSaveFile = ChooseSaveFileWithDialog;
    OpenFileChooser ChooseOpenFile = ChooseOpenFileWithDialog;
    TextAsker AskText = AskTextWithDialog;
    MessageShower ShowMessage = ShowMessageBox;
    Confirmer Confirm = ConfirmWithMessageBox;
    AnonymousAsker AskAnonymous = AskAnonymousWithDialog;
    SaveFailureAsker AskAfterFailedSave = AskAfterFailedSaveWithMessageBox;
    std::function<QString()> SettingsPath = DefaultWindowSettingsPath;
};

// The operator's window: the log list, the listener controls and the accounts
// editor over the same account table that decides the logons.
class winServer : public QMainWindow {
    Q_OBJECT
public:
    // The content area's size, which the controls' places are measured in.
    static constexpr QSize DesignSize{816, 546};
    // The smallest content area in which no two controls overlap and both
    // lists keep a few rows.
    static constexpr QSize MinimumContentSize{480, 240};

    explicit winServer(WindowServices services = WindowServices(), QWidget* parent = nullptr);
    ~winServer() override;

    bool IsListening() const;
    quint16 ListeningPort() const;
    ServerCore& Core() { return mCore; }
    AccountsModel& AccountRows() { return mAccountRows; }
    // Where the accounts are read from and saved to; one window at a time
    // holds it. A window that found it held by another shows no accounts and
    // saves none.
    const QString& UsersFilePath() const { return mUsersFilePath; }
    bool HoldsUsersFile() const { return mHoldsUsersFile; }
    // View > Sessions; made when first asked for.
    SessionsWindow& ShowSessions();
    // File > TLS Settings: window-modal, made anew each time it opens, so
    // that it shows the settings and the listener as they are then.
    TlsDialog& ShowTlsSettings();
    const TlsChoice& Tls() const { return mTls; }
    // File > Network Settings, made anew each time like the TLS settings.
    NetworkDialog& ShowNetworkSettings();
    const NetworkLimits& Network() const { return mNetwork; }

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
    void AddKeyboardAccess();
    void SizeToFitScreen();
    void PlaceCentredOnMainScreen();
    void RestoreSettings();
    // Whether the listener listens is the caller's to say: at close it has
    // already stopped.
    void SaveSettings(bool listening) const;
    // The transfer log: the operator picks its file; empty turns it off.
    void ChooseTransferLog();
    // File > Greeting: the 220 text of the sessions made from then on.
    void ChooseGreeting();
    void UseTransferLog(const QString& path);
    // File > Log to File: every line of the log appended to a file as well.
    void ChooseLogFile();
    void UseLogFile(const QString& path);
    // The tray icon where the desktop has a tray: the listener's state and
    // the sessions in its tooltip; a click shows the window.
    void CreateTrayIcon();
    void ShowTrayToolTip();
    // The interface picked from the list (All interfaces listens on ::), or
    // an IPv4 or IPv6 address typed in its field; nothing when the field
    // holds something else.
    std::optional<NetworkInterface> ChosenInterface() const;
    // Refuses what is no port beside the field, red; `atListen`, an empty one too.
    void CheckPortField(bool atListen);
    // The caption, the listener fields and the status bar, as the listener is now.
    void ShowListenerState();
    // Gives the sessions about to be made the TLS chosen; false, with the
    // operator told why, when its files cannot be used.
    bool OfferChosenTls();
    void AnonymousRootChosen(const std::optional<QString>& folder);
    void RemoveUserConfirmed(AccountsModel::RowId id);
    void ChooseRootFor(int row);
    void AnonymousAllowedWith(const QString& root, FTP::Permissions allowed);
    // Locks the users file for this window; false, the operator told which
    // process holds it, when another does. A lock that cannot be made (the
    // folder cannot be written) does not hold the window up: saving there
    // fails and says so.
    bool LockUsersFile(const QString& path);
    void ChooseUsersFile();
    // Reads the file from now on; a file that does not exist yet is given
    // the accounts shown.
    void SwitchUsersFile(const QString& path);
    // The accounts are saved a moment after each change, and at close.
    void SaveSoon();
    void SaveEdits();
    // Tells the operator, once each, about rows that a save leaves out and
    // accounts that cannot log on.
    void LogRowsThatCannotLogOn();
    bool QuitConfirmed();
    void SaveFailed(const QString& failure);
    void SaveElsewhere();
    void Loggit(const QString& text, bool error = false);

    WindowServices mServices;
    LogView* Listbox1 = nullptr;
    LogFile mLogFile;
    ServerCore mCore;
    AccountsModel mAccountRows;
    bool mCloseWhenHashesSettle = false;
    // The operator let the accounts go.
    bool mQuitConfirmed = false;
    // File > Quit, which closes even when closing goes to the tray.
    bool mQuitting = false;
    // It listened when it last closed.
    bool mListenAgain = false;
    QSystemTrayIcon* mTray = nullptr;
    QTimer* mTrayRefresh = nullptr;
    // The accounts went to another file, or the operator let them go.
    bool mSkipSavingAtClose = false;
    QString mUsersFilePath;
    // Empty while the users file is the default one.
    QString mChosenUsersFile;
    std::unique_ptr<FileLock> mUsersFileLock;
    bool mHoldsUsersFile = false;
    QTimer mSaveTimer;
    // Changes not yet in the file; the failure shown once until a save works.
    bool mUnsaved = false;
    bool mSaveFailureShown = false;
    QStringList mCannotLogOnLines;
    FTP::Permissions mAnonymousPermissions{FTP::Permissions::Read};
    SessionsWindow* mSessions = nullptr;
    TlsChoice mTls;
    QPointer<TlsDialog> mTlsDialog;
    NetworkLimits mNetwork;
    QPointer<NetworkDialog> mNetworkDialog;
    ListenerStatusBar* mStatusBar = nullptr;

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
