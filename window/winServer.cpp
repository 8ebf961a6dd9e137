#include "window/winServer.h"

#include "window/AnchorLayout.h"
#include "platform/FileItem.h"
#include "window/ListenerStatusBar.h"
#include "window/LogView.h"
#include "window/MainMenuBar.h"
#include "window/NetworkDialog.h"
#include "window/ScreenRoom.h"
#include "window/SessionsWindow.h"
#include "window/TlsDialog.h"
#include "window/UsersView.h"
#include "window/WindowTexts.h"
#include "service/HeadlessOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

namespace {

// A control reached by its Alt mnemonic also takes the focus, drawn as a
// keyboard focus, so that the operator sees where the keyboard now is;
// Space then presses it again.
class FocusOnMnemonic : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut) {
            auto* control = static_cast<QWidget*>(watched);
            control->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            control->setFocus(Qt::ShortcutFocusReason);
        }
        return false;
    }
};

constexpr Qt::Edges kLeftBottom = Qt::LeftEdge | Qt::BottomEdge;
constexpr Qt::Edges kRightBottom = Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kLeftRightBottom = Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kAllEdges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

// The control sizes are pixels on a desktop of 72 points per inch, where a
// 12-point text is 12 pixels high: sized in points on a 96-dot screen, the
// captions would outgrow their controls.
constexpr int kLargeTextPixels = 12;
constexpr qreal kTightestLetterSpacing = 90; // per cent

template <typename Control>
Control* Named(Control* control, const QString& name, bool bold, bool large = false)
{
    control->setObjectName(name);
    QFont font = control->font();
    font.setBold(bold);
    if (large)
        font.setPixelSize(kLargeTextPixels);
    control->setFont(font);
    return control;
}

// The listening port as the operator typed it. Only 1 to 65535 are ports
// (0 would let the system pick one no client knows); anything else would
// otherwise wrap around to some other port.
std::optional<quint16> PortFromText(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// A second press of a double click on Listen is not a second press: the
// operator meant to listen, not to listen and stop at once.
class SinglePressOnDoubleClick : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        const bool second = mLastPress.isValid() && mLastPress.elapsed() < QApplication::doubleClickInterval();
        mLastPress.start();
        return second;
    }

private:
    QElapsedTimer mLastPress;
};

} // namespace

winServer::winServer(WindowServices services, QWidget* parent)
    : QMainWindow(parent),
      mServices(std::move(services)),
      mLogFile({WindowTexts::LogFileNotOpened, WindowTexts::LogFileNotWritten},
               [this](const QString& text) { Loggit(text, true); }),
      mCore(
          [this](FTP::Server& session, const QString& text) {
              Listbox1->LogHandler(mCore.Connected().NumberOf(session), text);
          },
          [this](const QString& text) { Loggit(text); }),
      mAccountRows(mCore.Accounts())
{
    setObjectName(QStringLiteral("winServer"));
    setWindowTitle(WindowTexts::Title);
    mMenuBar = new MainMenuBar(this);
    setMenuBar(mMenuBar);
    mStatusBar = new ListenerStatusBar(this);
    setStatusBar(mStatusBar);
    CreateControls();
    AttachHandlers();
    SetTabOrder();
    AddKeyboardAccess();
    nic_Opening();

    // The menu bar and the status bar sit inside the window, above and below
    // the content area.
    const QSize chrome(0, mMenuBar->sizeHint().height() + mStatusBar->sizeHint().height());
    setMinimumSize(MinimumContentSize + chrome);
    setMaximumSize(32000, 32000);
    resize(DesignSize + chrome);
    RestoreSettings();
    ShowListenerState();

    mCore.ErrorLog = [this](const QString& text) {
        Loggit(text, true);
        // A failure to listen arrives from the event loop, after the press.
        ShowListenerState();
    };
    mSaveTimer.setSingleShot(true);
    mSaveTimer.setInterval(FTP::Limits::kUsersFileSaveDelayMilliseconds);
    connect(&mSaveTimer, &QTimer::timeout, this, &winServer::SaveEdits);
    const QString usersFile = mChosenUsersFile.isEmpty() ? mServices.UsersFilePath() : mChosenUsersFile;
    mHoldsUsersFile = LockUsersFile(usersFile);
    if (mHoldsUsersFile)
        mCore.OpenUsersFile(usersFile, AccountTable::Edits::Kept);
    for (QWidget* editor : std::initializer_list<QWidget*>{Users, PushButton1, PushButton2})
        editor->setEnabled(mHoldsUsersFile);
    mMenuBar->FileUsersFile->setEnabled(mHoldsUsersFile);
    CreateTrayIcon();
    if (mMenuBar->FileListenAtStart->isChecked() || mListenAgain)
        PushButton3_Pressed();
}

void winServer::CreateTrayIcon()
{
    mMenuBar->FileCloseToTray->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    mTray = new QSystemTrayIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon(), this);
    connect(mTray, &QSystemTrayIcon::activated, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    // Sessions come and go between the operator's presses.
    mTrayRefresh = new QTimer(this);
    mTrayRefresh->setInterval(FTP::Limits::kSessionsRefreshMilliseconds);
    connect(mTrayRefresh, &QTimer::timeout, this, &winServer::ShowTrayToolTip);
    mTrayRefresh->start();
    ShowTrayToolTip();
    mTray->show();
}

void winServer::ShowTrayToolTip()
{
    if (!mTray)
        return;
    const QString state =
        mCore.IsListening() ? WindowTexts::ConnectAt.arg(mStatusBar->Address()) : WindowTexts::NotListening;
    mTray->setToolTip(WindowTexts::TrayToolTip(state, mCore.Connected().Count()));
}

winServer::~winServer() = default;

void winServer::CreateControls()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("Content"));
    setCentralWidget(content);
    mAnchors = new AnchorLayout(DesignSize, content);

    Listbox1 = Named(new LogView(content), QStringLiteral("Listbox1"), false);
    mAnchors->AddWidget(Listbox1, QRect(0, 0, 816, 403), kAllEdges);

    Port = Named(new QLineEdit(WindowTexts::DefaultPort, content), QStringLiteral("Port"), true, true);
    QPalette portColours = Port->palette();
    portColours.setColor(QPalette::Base, Qt::white);
    portColours.setColor(QPalette::Text, Qt::black);
    Port->setPalette(portColours);
    mAnchors->AddWidget(Port, QRect(201, 466, 48, 22), kLeftBottom);

    AllowAnon = Named(new QCheckBox(WindowTexts::AllowAnonymous, content), QStringLiteral("AllowAnon"), true);
    mAnchors->AddWidget(AllowAnon, QRect(19, 497, 157, 20), kLeftBottom);

    const QRect label1Place(9, 468, 60, 20);
    Label1 = Named(new QLabel(WindowTexts::ListenOn, content), QStringLiteral("Label1"), true, true);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // This desktop's bold face is wider than the one the label was sized for;
    // a narrower cut of the same face keeps the caption whole.
    // Measured with the glyphs' overhang: the label is right-aligned, and
    // what overflows is cut off at the caption's first letter.
    const QString caption = QString(Label1->text()).remove(u'&');
    const auto fits = [&] { return Label1->fontMetrics().boundingRect(caption).width() <= label1Place.width(); };
    if (!fits()) {
        QFont narrower = Label1->font();
        narrower.setStretch(QFont::SemiCondensed);
        Label1->setFont(narrower);
    }
    // A face without a narrower cut has its letters set closer instead: the
    // caption keeps its size.
    for (qreal spacing = 99; !fits() && spacing >= kTightestLetterSpacing; --spacing) {
        QFont tighter = Label1->font();
        tighter.setLetterSpacing(QFont::PercentageSpacing, spacing);
        Label1->setFont(tighter);
    }
    QPalette labelColours = Label1->palette();
    labelColours.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(labelColours);
    mAnchors->AddWidget(Label1, label1Place, kLeftBottom);

    Users = Named(new UsersView(content), QStringLiteral("Users"), false);
    Users->setModel(&mAccountRows);
    mAnchors->AddWidget(Users, QRect(257, 432, 548, 108), kLeftRightBottom);

    PushButton1 = Named(new QPushButton(WindowTexts::AddUser, content), QStringLiteral("PushButton1"), true);
    mAnchors->AddWidget(PushButton1, QRect(629, 407, 80, 22), kRightBottom);

    PushButton2 = Named(new QPushButton(WindowTexts::RemoveUser, content), QStringLiteral("PushButton2"), true, true);
    mAnchors->AddWidget(PushButton2, QRect(712, 407, 95, 22), kRightBottom);

    PushButton3 = Named(new QPushButton(WindowTexts::Listen, content), QStringLiteral("PushButton3"), true, true);
    mAnchors->AddWidget(PushButton3, QRect(21, 423, 125, 22), kLeftBottom);

    nic = Named(new QComboBox(content), QStringLiteral("nic"), true, true);
    nic->setEditable(true);
    nic->setCompleter(nullptr);
    // Typing in the field must not add rows: a row stands for an interface.
    nic->setInsertPolicy(QComboBox::NoInsert);
    mAnchors->AddWidget(nic, QRect(71, 466, 126, 20), kLeftBottom);

    InactiveKick = Named(new QCheckBox(WindowTexts::InactivityTimeout, content), QStringLiteral("InactiveKick"), true);
    mAnchors->AddWidget(InactiveKick, QRect(19, 516, 157, 20), kLeftBottom);
}

void winServer::AttachHandlers()
{
    connect(mMenuBar->FileQuit, &QAction::triggered, this, [this] {
        mQuitting = true;
        if (!close())
            mQuitting = false;
    });
    connect(mMenuBar->FileUsersFile, &QAction::triggered, this, [this] { ChooseUsersFile(); });
    connect(mMenuBar->FileTlsSettings, &QAction::triggered, this, [this] { ShowTlsSettings(); });
    connect(mMenuBar->FileNetworkSettings, &QAction::triggered, this, [this] { ShowNetworkSettings(); });
    connect(mMenuBar->ViewSessions, &QAction::triggered, this, [this] { ShowSessions(); });
    connect(mMenuBar->HelpAbout, &QAction::triggered, this, [this] { ShowAbout(this); });
    connect(mMenuBar->HelpLicenseAgreement, &QAction::triggered, this, [this] { ShowLicense(this); });
    connect(PushButton3, &QPushButton::clicked, this, &winServer::PushButton3_Pressed);
    PushButton3->installEventFilter(new SinglePressOnDoubleClick(PushButton3));
    connect(Port, &QLineEdit::textEdited, this, [this] { CheckPortField(false); });
    connect(PushButton1, &QPushButton::clicked, this, &winServer::PushButton1_Pressed);
    connect(PushButton2, &QPushButton::clicked, this, &winServer::PushButton2_Pressed);
    connect(AllowAnon, &QCheckBox::toggled, this, &winServer::AllowAnon_ValueChanged);
    connect(InactiveKick, &QCheckBox::toggled, this, [this](bool on) { mCore.Sessions().SetIdleLimitOn(on); });
    connect(mMenuBar->FileAllowLinksOutsideRoot, &QAction::toggled, this,
            [this](bool on) { mCore.Sessions().Policy().AllowLinksOutsideRoot = on; });
    connect(mMenuBar->FileTransferLog, &QAction::triggered, this, [this] { ChooseTransferLog(); });
    connect(mMenuBar->FileGreeting, &QAction::triggered, this, [this] { ChooseGreeting(); });
    connect(mMenuBar->FileTransferLogOff, &QAction::triggered, this, [this] { UseTransferLog(QString()); });
    connect(mMenuBar->FileLogToFile, &QAction::triggered, this, [this] { ChooseLogFile(); });
    connect(mMenuBar->FileLogToFileOff, &QAction::triggered, this, [this] { UseLogFile(QString()); });
    Listbox1->LineLogged = [this](const QString& line) {
        mLogFile.Append(WindowTexts::LogFileLine.arg(QDate::currentDate().toString(Qt::ISODate), line).toUtf8());
    };
    Users->CellPressed = [this](int row, int column, const QPoint& position) {
        return Users_CellPressed(row, column, position);
    };
    connect(&mAccountRows, &AccountsModel::TextRefused, this, [this] { Loggit(WindowTexts::CellTextRefused); });
    connect(&mAccountRows, &AccountsModel::NameTaken, this,
            [this](const QString& name) { mServices.ShowMessage(this, WindowTexts::UserNameTaken.arg(name)); });
    connect(&mAccountRows, &AccountsModel::RootMissing, this,
            [this](const QString& root) { mServices.ShowMessage(this, WindowTexts::RootMissing.arg(root)); });
    Users->RootChosenByKey = [this](int row) { ChooseRootFor(row); };
    Users->RemovePressed = [this] { PushButton2_Pressed(); };
    connect(&mAccountRows, &QAbstractItemModel::rowsInserted, this, &winServer::SaveSoon);
    connect(&mAccountRows, &QAbstractItemModel::rowsRemoved, this, &winServer::SaveSoon);
    connect(&mAccountRows, &QAbstractItemModel::dataChanged, this, [this] {
        // SECURITY: a changed password, root or permission ends the sessions that logged on with the old one.
        mCore.RevokeWithdrawnLogons();
        SaveSoon();
    });
    connect(&mAccountRows, &AccountsModel::HashesSettled, this, [this] {
        if (mCloseWhenHashesSettle)
            close();
    });
}

void winServer::SetTabOrder()
{
    // Only the two lists take focus from the Tab key; the other controls keep
    // their place in the order but are passed over. Label1 takes no focus at all.
    const QList<QWidget*> order{PushButton3, PushButton1, PushButton2, Users,       nic,
                                Port,        AllowAnon,   Listbox1,    InactiveKick};
    for (QWidget* control : order) {
        if (control != Users && control != Listbox1)
            control->setFocusPolicy(Qt::ClickFocus);
    }
    Users->setFocusPolicy(Qt::StrongFocus);
    Listbox1->setFocusPolicy(Qt::StrongFocus);
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

// The Alt mnemonics of the captions reach the buttons and boxes; these reach
// the two fields. None of them changes the tab order.
void winServer::AddKeyboardAccess()
{
    auto* focusOnMnemonic = new FocusOnMnemonic(this);
    for (QWidget* control : std::initializer_list<QWidget*>{PushButton3, PushButton1, PushButton2, AllowAnon, InactiveKick})
        control->installEventFilter(focusOnMnemonic);
    Label1->setBuddy(nic);
    Port->setToolTip(WindowTexts::PortToolTip);
    auto* toPort = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_P), this);
    connect(toPort, &QShortcut::activated, this, [this] {
        setAttribute(Qt::WA_KeyboardFocusChange);
        Port->setFocus(Qt::ShortcutFocusReason);
        Port->selectAll();
    });
}

// The window, title bar included, never opens larger than the screen's
// available area: on a small screen, or with large text, it opens smaller
// and the anchors lay the controls out in what there is.
void winServer::SizeToFitScreen()
{
    resize(size().boundedTo(RoomOnScreen(*this)).expandedTo(minimumSize()));
}

void winServer::PlaceCentredOnMainScreen()
{
    SizeToFitScreen();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void winServer::RestoreSettings()
{
    const WindowSettings settings = WindowSettings::Load(mServices.SettingsPath());
    if (const int row = nic->findText(settings.Interface); row >= 0 && !settings.Interface.isEmpty())
        nic->setCurrentIndex(row);
    if (!settings.Port.isEmpty())
        Port->setText(settings.Port);
    InactiveKick->setChecked(settings.InactivityTimeout);
    mMenuBar->FileAllowLinksOutsideRoot->setChecked(settings.AllowLinksOutsideRoot);
    mMenuBar->FileListenAtStart->setChecked(settings.ListenAtStart);
    mMenuBar->FileCloseToTray->setChecked(settings.CloseToTray);
    mListenAgain = settings.ListeningAtClose;
    mTls = settings.Tls;
    mNetwork = settings.Network;
    UseTransferLog(settings.TransferLog);
    UseLogFile(settings.LogFile);
    if (IsBannerText(settings.Banner))
        mCore.Sessions().Policy().Banner = settings.Banner;
    mChosenUsersFile = settings.UsersFile;
    mAnonymousPermissions = settings.AnonymousPermissions;
    mCore.SetAnonymousPermissions(mAnonymousPermissions);
    if (settings.Geometry.isEmpty() || !restoreGeometry(settings.Geometry))
        PlaceCentredOnMainScreen();
}

void winServer::SaveSettings(bool listening) const
{
    WindowSettings settings;
    settings.Interface = nic->currentText();
    settings.Port = Port->text();
    settings.InactivityTimeout = InactiveKick->isChecked();
    settings.AllowLinksOutsideRoot = mMenuBar->FileAllowLinksOutsideRoot->isChecked();
    settings.ListenAtStart = mMenuBar->FileListenAtStart->isChecked();
    settings.CloseToTray = mMenuBar->FileCloseToTray->isChecked();
    settings.ListeningAtClose = listening;
    settings.Geometry = saveGeometry();
    settings.Tls = mTls;
    settings.Network = mNetwork;
    settings.TransferLog = mCore.Transfers().Path();
    settings.LogFile = mLogFile.Path();
    settings.Banner = mCore.Sessions().Policy().Banner;
    settings.UsersFile = mChosenUsersFile;
    settings.AnonymousPermissions = mAnonymousPermissions;
    settings.Save(mServices.SettingsPath());
}

void winServer::ChooseGreeting()
{
    QPointer<winServer> self(this);
    mServices.AskText(this, WindowTexts::GreetingTitle, WindowTexts::GreetingLabel, mCore.Sessions().Policy().Banner,
                      [self](std::optional<QString> text) {
                          if (!self || !text)
                              return;
                          // SECURITY: the text goes to every client as one reply line.
                          if (IsBannerText(*text))
                              self->mCore.Sessions().Policy().Banner = *text;
                          else
                              self->mServices.ShowMessage(self, WindowTexts::GreetingRefused);
                      });
}

void winServer::ChooseTransferLog()
{
    QPointer<winServer> self(this);
    mServices.ChooseSaveFile(this, WindowTexts::TransferLogTitle, [self](std::optional<QString> file) {
        if (self && file && !file->isEmpty())
            self->UseTransferLog(*file);
    });
}

// A file moved away while the window serves (log rotation) is noticed at
// the next line, and a new one is started at the path.
void winServer::UseTransferLog(const QString& path)
{
    mCore.Transfers().SetPath(path);
    mMenuBar->FileTransferLogOff->setEnabled(!path.isEmpty());
}

void winServer::ChooseLogFile()
{
    QPointer<winServer> self(this);
    mServices.ChooseSaveFile(this, WindowTexts::LogToFileTitle, [self](std::optional<QString> file) {
        if (self && file && !file->isEmpty())
            self->UseLogFile(*file);
    });
}

// Like the transfer log, a file moved away (rotated) is noticed at the next
// line, and a new one is started at the path.
void winServer::UseLogFile(const QString& path)
{
    mLogFile.SetPath(path);
    mMenuBar->FileLogToFileOff->setEnabled(!path.isEmpty());
}

SessionsWindow& winServer::ShowSessions()
{
    if (!mSessions)
        mSessions = new SessionsWindow(mCore, mServices.Confirm, this);
    mSessions->show();
    mSessions->raise();
    return *mSessions;
}

TlsDialog& winServer::ShowTlsSettings()
{
    // One that was closed may linger until the event loop deletes it.
    if (!mTlsDialog || !mTlsDialog->isVisible()) {
        const std::optional<NetworkInterface> chosen = ChosenInterface();
        NewCertificateFor subject;
        // Beside the window's settings.
        subject.Folder = QFileInfo(mServices.SettingsPath()).absolutePath();
        subject.HostName = QSysInfo::machineHostName();
        // A certificate names one IPv4 address; every address is none.
        if (const QHostAddress address(chosen ? chosen->Address : QString());
            address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress(QHostAddress::AnyIPv4))
            subject.IPv4 = chosen->Address;
        mTlsDialog = new TlsDialog(mTls, mCore.IsListening(), subject, mServices.ChooseOpenFile, this);
        mTlsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(mTlsDialog, &TlsDialog::Chosen, this, [this](const TlsChoice& choice) {
            mTls = choice;
            ShowListenerState();
        });
    }
    mTlsDialog->open();
    return *mTlsDialog;
}

NetworkDialog& winServer::ShowNetworkSettings()
{
    // One that was closed may linger until the event loop deletes it.
    if (!mNetworkDialog || !mNetworkDialog->isVisible()) {
        mNetworkDialog = new NetworkDialog(mNetwork, mCore.IsListening(), this);
        mNetworkDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(mNetworkDialog, &NetworkDialog::Chosen, this, [this](const NetworkLimits& limits) { mNetwork = limits; });
    }
    mNetworkDialog->open();
    return *mNetworkDialog;
}

bool winServer::IsListening() const
{
    return mCore.IsListening();
}

quint16 winServer::ListeningPort() const
{
    return mCore.ListeningPort();
}

void winServer::Loggit(const QString& text, bool error)
{
    Listbox1->Loggit(text, 0, error);
}

void winServer::nic_Opening()
{
    const QList<NetworkInterface> interfaces = mServices.Interfaces();
    for (const NetworkInterface& networkInterface : interfaces) {
        nic->addItem(networkInterface.Address);
        if (networkInterface.Address != WindowTexts::NoInterfaceAddress)
            nic->setItemData(nic->count() - 1, QVariant::fromValue(networkInterface));
    }
    for (int row = nic->count() - 1; row >= 0; --row) {
        if (!nic->itemData(row).isValid())
            nic->removeItem(row);
    }
    nic->addItem(WindowTexts::AllInterfaces, QVariant::fromValue(NetworkInterface{QString(), WindowTexts::EveryAddress}));
    nic->setCurrentIndex(0);
}

std::optional<NetworkInterface> winServer::ChosenInterface() const
{
    const QString text = nic->currentText().trimmed();
    if (const int row = nic->findText(text); row >= 0)
        return nic->itemData(row).value<NetworkInterface>();
    // A typed address is used as typed, once it reads as four numbers or as
    // an IPv6 address.
    const QHostAddress address(text);
    const bool isIPv4 = address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text;
    if (!isIPv4 && address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    NetworkInterface typed;
    typed.Address = text;
    return typed;
}

void winServer::ShowListenerState()
{
    const bool listening = mCore.IsListening();
    PushButton3->setText(listening ? WindowTexts::Listening : WindowTexts::Listen);
    // What the listener listens on cannot change under it.
    nic->setEnabled(!listening);
    Port->setEnabled(!listening);
    if (listening)
        mStatusBar->ShowListening(ClientAddressFor(mCore.Listener().Interface().Address, mServices.Interfaces()),
                                  mCore.ListeningPort());
    else
        mStatusBar->ShowStopped();
    // What clients meet now, or at the next Listen.
    const bool offered = listening ? mCore.OffersTls() : mTls.IsOn();
    const bool required = listening ? mCore.RequiresTls() : mTls.Required;
    using Protection = ListenerStatusBar::Protection;
    mStatusBar->ShowProtection(!offered   ? Protection::PlainFtp
                               : required ? Protection::TlsRequired
                                          : Protection::TlsOffered,
                               listening ? mCore.TlsFingerprint() : QString());
    ShowTrayToolTip();
}

bool winServer::OfferChosenTls()
{
    if (!mTls.IsOn()) {
        mCore.StopOfferingTls();
        return true;
    }
    FTP::TlsSettings policy;
    policy.Required = mTls.Required;
    policy.AnonymousExempt = mTls.AnonymousExempt;
    policy.RequireReuse = mTls.RequireReuse;
    const std::optional<QString> failure = mCore.UseTls(mTls.CertificateFile, mTls.KeyFile, policy);
    if (!failure)
        return true;
    // The operator asked for TLS: listening without it would send the
    // passwords in the clear that the operator meant to protect.
    Loggit(*failure, true);
    mServices.ShowMessage(this, WindowTexts::NotListeningTlsUnusable.arg(*failure));
    return false;
}

// Told at once, beside the field; the field empty is told only at Listen.
void winServer::CheckPortField(bool atListen)
{
    const bool refused = !PortFromText(Port->text()) && (atListen || !Port->text().trimmed().isEmpty());
    QPalette colours = Port->palette();
    colours.setColor(QPalette::Text, refused ? QColor(Qt::red) : QColor(Qt::black));
    Port->setPalette(colours);
    if (refused)
        QToolTip::showText(Port->mapToGlobal(QPoint(Port->width(), 0)), WindowTexts::PortRefused, Port);
    else
        QToolTip::hideText();
}

void winServer::PushButton3_Pressed()
{
    if (mCore.IsListening()) {
        // Stop means the server stops serving, not only taking new clients:
        // a session left open would go on uploading and deleting.
        mCore.StopListening();
        mCore.Connected().EndAll();
    } else if (const std::optional<NetworkInterface> chosen = ChosenInterface(); !chosen) {
        Loggit(WindowTexts::NotAnAddress.arg(nic->currentText()), true);
    } else if (const std::optional<quint16> port = PortFromText(Port->text())) {
        // A failure to listen arrives later, through the error log.
        if (OfferChosenTls()) {
            mCore.ApplyNetworkLimits(mNetwork);
            mCore.StartListening(*chosen, *port);
        }
    } else {
        Loggit(WindowTexts::PortRefused, true);
        CheckPortField(true);
    }
    ShowListenerState();
}

void winServer::PushButton1_Pressed()
{
    const QModelIndex name = mAccountRows.index(mAccountRows.AddUser(), AccountTable::UserNameColumn);
    Users->setCurrentIndex(name);
    Users->setFocus(Qt::OtherFocusReason);
    Users->edit(name);
}

void winServer::PushButton2_Pressed()
{
    const int row = Users->SelectedRow();
    if (row < 0)
        return;
    const AccountsModel::RowId id = mAccountRows.IdOf(row);
    const QString name = mAccountRows.index(row, AccountTable::UserNameColumn).data().toString();
    QPointer<winServer> window(this);
    mServices.Confirm(this, WindowTexts::ConfirmRemoveUser.arg(name), [window, id](bool yes) {
        if (window && yes)
            window->RemoveUserConfirmed(id);
    });
}

void winServer::RemoveUserConfirmed(AccountsModel::RowId id)
{
    if (mAccountRows.RemoveUser(mAccountRows.RowOf(id)))
        mCore.RevokeWithdrawnLogons();
}

bool winServer::Users_CellPressed(int row, int column, const QPoint&)
{
    // Only the Root cell of the selected row, or of a row above it: a press
    // on any other row first just selects it.
    if (column != AccountTable::RootColumn || row < 0 || row > Users->SelectedRow())
        return false;
    ChooseRootFor(row);
    return false;
}

void winServer::ChooseRootFor(int row)
{
    const AccountsModel::RowId id = mAccountRows.IdOf(row);
    QPointer<winServer> window(this);
    mServices.ChooseFolder(this, QString(), [window, id](std::optional<QString> folder) {
        if (window && folder)
            window->mAccountRows.SetRoot(id, QDir::toNativeSeparators(FileItem::ForPath(*folder).AbsolutePath()));
    });
}

void winServer::AllowAnon_ValueChanged()
{
    if (!AllowAnon->isChecked()) {
        // AnonRoot keeps its folder for the next time.
        mCore.SetAnonymousAllowed(false);
        return;
    }
    QPointer<winServer> window(this);
    mServices.ChooseFolder(this, WindowTexts::AnonymousRootChooserTitle, [window](std::optional<QString> folder) {
        if (window)
            window->AnonymousRootChosen(folder);
    });
}

void winServer::AnonymousRootChosen(const std::optional<QString>& folder)
{
    // Switched off again while the chooser was open: the answer is stale.
    if (!AllowAnon->isChecked())
        return;
    if (!folder || !FileItem::ForPath(*folder).IsFolder()) {
        AllowAnon->setChecked(false);
        return;
    }
    // Nothing is allowed until the operator has read what it allows.
    const QString root = FileItem::ForPath(*folder).AbsolutePath();
    QPointer<winServer> window(this);
    mServices.AskAnonymous(this, root, mAnonymousPermissions, [window, root](std::optional<FTP::Permissions> allowed) {
        if (!window || !window->AllowAnon->isChecked())
            return;
        if (allowed)
            window->AnonymousAllowedWith(root, *allowed);
        else
            window->AllowAnon->setChecked(false);
    });
}

void winServer::AnonymousAllowedWith(const QString& root, FTP::Permissions allowed)
{
    mAnonymousPermissions = allowed;
    mCore.Logon().SetAnonRoot(root);
    mCore.SetAnonymousPermissions(allowed);
    mCore.SetAnonymousAllowed(true);
}

void winServer::closeEvent(QCloseEvent* event)
{
    // A password typed a moment ago is still being hashed; saving now would
    // write the account without it. Close once the hashes are in.
    if (mAccountRows.HashesPending()) {
        mCloseWhenHashesSettle = true;
        event->ignore();
        return;
    }
    mCloseWhenHashesSettle = false;
    // The server goes on serving from the tray.
    if (mTray && mTray->isVisible() && mMenuBar->FileCloseToTray->isChecked() && !mQuitting) {
        SaveSettings(IsListening());
        hide();
        event->ignore();
        return;
    }
    if (!QuitConfirmed()) {
        event->ignore();
        return;
    }
    mSaveTimer.stop();
    LogRowsThatCannotLogOn();
    const bool listening = IsListening();
    if (mSkipSavingAtClose || !mHoldsUsersFile) {
        mCore.StopListening();
    } else if (const std::optional<QString> failure = mCore.StopAndSave([this] { return mUsersFilePath; })) {
        // The accounts exist only here now: the window stays until the
        // operator says where they go, or that they may go.
        event->ignore();
        ShowListenerState();
        SaveFailed(*failure);
        return;
    }
    SaveSettings(listening);
    mUsersFileLock.reset();
    // Its windows go with it.
    if (mSessions)
        mSessions->close();
    event->accept();
}

// Quitting with clients connected asks first; an answer that comes later
// closes the window then.
bool winServer::QuitConfirmed()
{
    if (mQuitConfirmed || mCore.Connected().Count() == 0)
        return true;
    auto asking = std::make_shared<bool>(true);
    QPointer<winServer> self(this);
    mServices.Confirm(this, WindowTexts::ConfirmQuitWithClients.arg(mCore.Connected().Count()),
                      [self, asking](bool yes) {
                          if (!self || !yes)
                              return;
                          self->mQuitConfirmed = true;
                          if (!*asking)
                              self->close();
                      });
    *asking = false;
    return mQuitConfirmed;
}

void winServer::SaveFailed(const QString& failure)
{
    QPointer<winServer> window(this);
    mServices.AskAfterFailedSave(this, failure, [window](SaveFailureChoice choice) {
        if (!window)
            return;
        switch (choice) {
        case SaveFailureChoice::TryAgain: window->close(); break;
        case SaveFailureChoice::SaveElsewhere: window->SaveElsewhere(); break;
        case SaveFailureChoice::QuitWithoutSaving:
            window->mSkipSavingAtClose = true;
            window->close();
            break;
        case SaveFailureChoice::KeepOpen: break;
        }
    });
}

void winServer::SaveElsewhere()
{
    QPointer<winServer> window(this);
    mServices.ChooseSaveFile(this, WindowTexts::SaveElsewhereTitle, [window](std::optional<QString> file) {
        if (!window || !file || !window->LockUsersFile(*file))
            return;
        if (const std::optional<QString> failure = window->mCore.Accounts().SaveUsersToFile(*file)) {
            window->SaveFailed(AccountTexts::ErrorSavingFile + *failure);
            return;
        }
        // The file saved to is the one read from now on, and at the next start.
        window->mChosenUsersFile = window->mUsersFilePath;
        window->mCore.OpenUsersFile(window->mUsersFilePath, AccountTable::Edits::Kept);
        window->close();
    });
}

bool winServer::LockUsersFile(const QString& path)
{
    qint64 holder = 0;
    std::unique_ptr<FileLock> lock = FileLock::TryTake(path, holder);
    if (!lock && holder != 0) {
        mServices.ShowMessage(this, WindowTexts::UsersFileInUse.arg(QDir::toNativeSeparators(path)).arg(holder));
        return false;
    }
    mUsersFileLock = std::move(lock);
    mUsersFilePath = path;
    mMenuBar->FileUsersFile->setToolTip(WindowTexts::UsersFileToolTip.arg(QDir::toNativeSeparators(path)));
    mMenuBar->FileUsersFile->setStatusTip(mMenuBar->FileUsersFile->toolTip());
    Loggit(WindowTexts::AccountsKeptIn.arg(QDir::toNativeSeparators(path)));
    return true;
}

void winServer::ChooseUsersFile()
{
    QPointer<winServer> window(this);
    mServices.ChooseUsersFile(this, WindowTexts::UsersFileChooserTitle.arg(QDir::toNativeSeparators(mUsersFilePath)),
                              mUsersFilePath, [window](std::optional<QString> file) {
                                  if (!window || !file || file->isEmpty())
                                      return;
                                  const QString path = FileItem::ForPath(*file).AbsolutePath();
                                  if (path == window->mUsersFilePath)
                                      return;
                                  if (window->mSaveTimer.isActive())
                                      window->SaveEdits();
                                  if (!window->mUnsaved || !FileItem::ForPath(path).Exists())
                                      return window->SwitchUsersFile(path);
                                  const QString question = WindowTexts::DropUnsavedAccounts.arg(
                                      QDir::toNativeSeparators(window->mUsersFilePath), QDir::toNativeSeparators(path));
                                  window->mServices.Confirm(window, question, [window, path](bool yes) {
                                      if (window && yes)
                                          window->SwitchUsersFile(path);
                                  });
                              });
}

void winServer::SwitchUsersFile(const QString& path)
{
    if (!LockUsersFile(path))
        return;
    mChosenUsersFile = path;
    SaveSettings(IsListening());
    mSaveFailureShown = false;
    mCore.OpenUsersFile(path, AccountTable::Edits::Kept);
    mCore.RevokeWithdrawnLogons();
    if (!FileItem::ForPath(path).Exists() || mUnsaved)
        SaveEdits();
}

void winServer::SaveSoon()
{
    if (!mHoldsUsersFile)
        return;
    mUnsaved = true;
    mSaveTimer.start();
}

void winServer::SaveEdits()
{
    // A row whose password is being hashed would be saved without it; the
    // stored hash is a change, which saves again.
    if (mAccountRows.HashesPending())
        return;
    LogRowsThatCannotLogOn();
    if (const std::optional<QString> failure = mCore.SaveEdits()) {
        Loggit(*failure, true);
        if (!mSaveFailureShown)
            mServices.ShowMessage(this, WindowTexts::AccountsNotSaved.arg(QDir::toNativeSeparators(mUsersFilePath), *failure));
        mSaveFailureShown = true;
        return;
    }
    mUnsaved = false;
    mSaveFailureShown = false;
}

void winServer::LogRowsThatCannotLogOn()
{
    QStringList lines;
    for (const int row : mAccountRows.UnnamedRows())
        lines.append(WindowTexts::UnnamedRowNotSaved.arg(row + 1));
    const AccountTable& accounts = mCore.Accounts();
    for (int row = 0; row < accounts.Count(); ++row) {
        const Account& account = accounts.Row(row);
        if (AccountTable::IsNamed(account) && account.ReadyHash().isEmpty() && !account.Pending)
            lines.append(WindowTexts::NoPasswordCannotLogOn.arg(account.UserName));
    }
    for (const QString& line : std::as_const(lines)) {
        if (!mCannotLogOnLines.contains(line))
            Loggit(line, true);
    }
    mCannotLogOnLines = lines;
}
