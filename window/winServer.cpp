#include "window/winServer.h"

#include "window/AnchorLayout.h"
#include "platform/FileItem.h"
#include "window/LogView.h"
#include "window/MainMenuBar.h"
#include "window/UsersView.h"
#include "window/WindowTexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

constexpr Qt::Edges kLeftBottom = Qt::LeftEdge | Qt::BottomEdge;
constexpr Qt::Edges kRightBottom = Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kLeftRightBottom = Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kAllEdges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

// The control sizes are pixels on a desktop of 72 points per inch, where a
// 12-point text is 12 pixels high: sized in points on a 96-dot screen, the
// captions would outgrow their controls.
constexpr int kLargeTextPixels = 12;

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

// The listening port as the operator typed it. Only 0 to 65535 are ports;
// anything else would otherwise wrap around to some other port.
std::optional<quint16> PortFromText(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

winServer::winServer(WindowServices services, QWidget* parent)
    : QMainWindow(parent),
      mServices(std::move(services)),
      mCore([this](FTP::Server& session, const QString& text) { Listbox1->LogHandler(session, text); },
            [this](const QString& text) { Loggit(text); }),
      mAccountRows(mCore.Accounts())
{
    setObjectName(QStringLiteral("winServer"));
    setWindowTitle(WindowTexts::Title);
    mMenuBar = new MainMenuBar(this);
    setMenuBar(mMenuBar);
    CreateControls();
    AttachHandlers();
    SetTabOrder();
    nic_Opening();

    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    // The menu bar sits inside the window on this desktop, above the content area.
    resize(DesignSize.width(), DesignSize.height() + mMenuBar->sizeHint().height());
    PlaceCentredOnMainScreen();

    mCore.OpenUsersFile(mServices.UsersFilePath());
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
    if (Label1->fontMetrics().horizontalAdvance(Label1->text()) > label1Place.width()) {
        QFont narrower = Label1->font();
        narrower.setStretch(QFont::SemiCondensed);
        Label1->setFont(narrower);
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
    connect(mMenuBar->FileQuit, &QAction::triggered, this, &QWidget::close);
    connect(PushButton3, &QPushButton::clicked, this, &winServer::PushButton3_Pressed);
    connect(PushButton1, &QPushButton::clicked, this, &winServer::PushButton1_Pressed);
    connect(PushButton2, &QPushButton::clicked, this, &winServer::PushButton2_Pressed);
    connect(AllowAnon, &QCheckBox::toggled, this, &winServer::AllowAnon_ValueChanged);
    connect(InactiveKick, &QCheckBox::toggled, this, [this](bool on) { mCore.Sessions().InactivityTimeout = on; });
    Users->CellPressed = [this](int row, int column, const QPoint& position) {
        return Users_CellPressed(row, column, position);
    };
    connect(&mAccountRows, &AccountsModel::TextRefused, this, [this] { Loggit(WindowTexts::CellTextRefused); });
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

void winServer::PlaceCentredOnMainScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

bool winServer::IsListening() const
{
    return mCore.IsListening();
}

quint16 winServer::ListeningPort() const
{
    return mCore.ListeningPort();
}

void winServer::Loggit(const QString& text)
{
    Listbox1->Loggit(text);
}

void winServer::nic_Opening()
{
    const QList<NetworkInterface> interfaces = mServices.Interfaces();
    for (const NetworkInterface& networkInterface : interfaces) {
        nic->addItem(networkInterface.IPv4);
        if (networkInterface.IPv4 != WindowTexts::NoInterfaceAddress)
            nic->setItemData(nic->count() - 1, QVariant::fromValue(networkInterface));
    }
    for (int row = nic->count() - 1; row >= 0; --row) {
        if (!nic->itemData(row).isValid())
            nic->removeItem(row);
        else
            nic->setCurrentIndex(row);
    }
}

NetworkInterface winServer::ChosenInterface() const
{
    if (const int row = nic->currentIndex(); row >= 0)
        return nic->itemData(row).value<NetworkInterface>();
    // No usable interface is listed: the machine's first.
    return mServices.Interfaces().value(0);
}

void winServer::PushButton3_Pressed()
{
    if (mCore.IsListening()) {
        mCore.StopListening();
        PushButton3->setText(WindowTexts::Listen);
        return;
    }
    // The caption changes at once; a failure to listen arrives as a log line.
    PushButton3->setText(WindowTexts::Listening);
    if (const std::optional<quint16> port = PortFromText(Port->text()))
        mCore.StartListening(ChosenInterface(), *port);
    else
        mCore.FTPServer_Error(SocketErrorCode::CouldNotBind);
    // The listener reports its failures from the event loop; by then the
    // caption must not go on claiming that it listens.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!mCore.IsListening())
                PushButton3->setText(WindowTexts::Listen);
        },
        Qt::QueuedConnection);
}

void winServer::PushButton1_Pressed()
{
    mAccountRows.AddUser();
}

void winServer::PushButton2_Pressed()
{
    mAccountRows.RemoveUser(Users->SelectedRow());
}

bool winServer::Users_CellPressed(int row, int column, const QPoint&)
{
    // Only the Root cell of the selected row, or of a row above it: a press
    // on any other row first just selects it.
    if (column != AccountTable::RootColumn || row < 0 || row > Users->SelectedRow())
        return false;
    const AccountsModel::RowId id = mAccountRows.IdOf(row);
    QPointer<winServer> window(this);
    mServices.ChooseFolder(this, QString(), [window, id](std::optional<QString> folder) {
        if (window && folder)
            window->mAccountRows.SetRoot(id, QDir::toNativeSeparators(FileItem::ForPath(*folder).AbsolutePath()));
    });
    return false;
}

void winServer::AllowAnon_ValueChanged()
{
    if (!AllowAnon->isChecked()) {
        // AnonRoot keeps its folder for the next time.
        mCore.Logon().SetAnonymousAllowed(false);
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
    if (folder && FileItem::ForPath(*folder).IsFolder()) {
        mCore.Logon().SetAnonRoot(FileItem::ForPath(*folder).AbsolutePath());
        mCore.Logon().SetAnonymousAllowed(true);
        return;
    }
    AllowAnon->setChecked(false);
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
    if (const std::optional<QString> failure = mCore.StopAndSave(mServices.UsersFilePath))
        mServices.ShowMessage(this, *failure);
    event->accept();
}
