/*
 * Shows the network limits in a form and gives them back edited. The constructor fills the
 * controls from the limits it is handed, and from then on the controls are the only state:
 * Choice() reads them, Problem() judges what Choice() returns, and ShowProblem() turns that
 * verdict into the message and the state of OK. Edits to the address or ports run ShowProblem()
 * again. OK emits Chosen and then closes the dialog; with the server listening there is no OK at
 * all, only Close.
 */
#include "window/NetworkDialog.h"

#include "window/WindowTexts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Returns the control with its own type, so that it can be created, named and stored in one
// expression.
template <typename Control>
Control* Named(Control* control, const char* name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// The range must come before the value: a new spin box holds 0 to 99 and would cut a port such as
// 50000 down to 99. A value outside the given range is likewise pulled to its nearest end, so
// Choice() can differ from the limits passed in.
QSpinBox* Count(const char* name, int lowest, int highest, int value, QWidget* parent)
{
    auto* box = Named(new QSpinBox(parent), name);
    box->setRange(lowest, highest);
    box->setValue(value);
    return box;
}

} // namespace

NetworkDialog::NetworkDialog(const NetworkLimits& limits, bool listening, QWidget* parent)
    : QDialog(parent), mListening(listening)
{
    setObjectName(QStringLiteral("NetworkDialog"));
    setWindowTitle(WindowTexts::NetworkSettingsTitle);
    mPassiveAddress = Named(new QLineEdit(limits.PassiveAddress, this), "PassiveAddress");
    mPassiveAddress->setPlaceholderText(WindowTexts::PassiveAddressHint);
    mPassiveAddress->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
    // Both port boxes share one range, so the high port can be set below the low one; Problem()
    // has to judge the pair. The top, 65535, is also the most a quint16 holds, so the casts in
    // Choice() lose nothing.
    mPortLow = Count("PassivePortLow", FTP::Limits::kPassivePortLow, 65535, limits.PassivePortLow, this);
    mPortHigh = Count("PassivePortHigh", FTP::Limits::kPassivePortLow, 65535, limits.PassivePortHigh, this);
    mSessions = Count("MaximumSessions", 1, FTP::Limits::kMostSessions, limits.MaximumSessions, this);
    mPerAddress = Count("MaximumPerAddress", 1, FTP::Limits::kMostSessions, limits.MaximumPerAddress, this);
    mIdle = Count("IdleSeconds", FTP::Limits::kShortestIdleSeconds, FTP::Limits::kLongestIdleSeconds, limits.IdleSeconds,
                  this);
    mIdle->setSuffix(WindowTexts::IdleTimeUnit);

    auto* ports = new QHBoxLayout;
    ports->addWidget(mPortLow);
    ports->addWidget(new QLabel(WindowTexts::PortRangeTo, this));
    ports->addWidget(mPortHigh);
    ports->addStretch();
    auto* passive = new QGroupBox(WindowTexts::PassiveGroup, this);
    auto* passiveForm = new QFormLayout(passive);
    auto* addressLabel = new QLabel(WindowTexts::PassiveAddress, passive);
    // addRow sets a buddy only for labels it makes from a string, so these labels need theirs set
    // by hand for a mnemonic to reach the field.
    addressLabel->setBuddy(mPassiveAddress);
    passiveForm->addRow(addressLabel, mPassiveAddress);
    auto* portsLabel = new QLabel(WindowTexts::PassivePorts, passive);
    portsLabel->setBuddy(mPortLow);
    passiveForm->addRow(portsLabel, ports);

    auto* limitsGroup = new QGroupBox(WindowTexts::LimitsGroup, this);
    auto* limitsForm = new QFormLayout(limitsGroup);
    // A count is a few digits: its box stays small, like the ports'.
    limitsForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    QList<QLabel*> labels{addressLabel, portsLabel};
    for (auto [box, caption] : {std::pair{mSessions, WindowTexts::SessionsInAll},
                                std::pair{mPerAddress, WindowTexts::SessionsPerAddress},
                                std::pair{mIdle, WindowTexts::IdleTime}}) {
        auto* label = new QLabel(caption, limitsGroup);
        label->setBuddy(box);
        limitsForm->addRow(label, box);
        labels.append(label);
    }
    // The fields of both groups start in one column.
    int labelWidth = 0;
    // Each form aligns only its own labels. With widest labels of 90 and 130 pixels the two
    // columns would differ; giving every label the minimum of 130 lines them up.
    for (const QLabel* label : labels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels)
        label->setMinimumWidth(labelWidth);

    // Read once, here: the dialog does not follow a server that starts or stops while it is open.
    for (QWidget* control : std::initializer_list<QWidget*>{mPassiveAddress, mPortLow, mPortHigh, mSessions, mPerAddress, mIdle})
        control->setEnabled(!listening);
    mProblem = Named(new QLabel(this), "NetworkProblem");
    mProblem->setWordWrap(true);
    auto* note = new QLabel(listening ? WindowTexts::NetworkFixedWhileListening : WindowTexts::NetworkAppliesAtListen,
                            this);
    note->setWordWrap(true);

    // Close carries the reject role, so it arrives through rejected, just as Cancel does.
    mButtons =
        new QDialogButtonBox(listening ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Checks again instead of relying on OK being greyed. Chosen goes out before accept(), so its
    // receivers run while the dialog is still open.
    connect(mButtons, &QDialogButtonBox::accepted, this, [this] {
        if (!Problem().isEmpty())
            return;
        emit Chosen(Choice());
        accept();
    });
    connect(mButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(mPassiveAddress, &QLineEdit::textChanged, this, &NetworkDialog::ShowProblem);
    for (QSpinBox* box : {mPortLow, mPortHigh})
        connect(box, &QSpinBox::valueChanged, this, &NetworkDialog::ShowProblem);

    auto* layout = new QVBoxLayout(this);
    // Keeps the dialog at its size hint, so it grows and shrinks as the problem line appears and
    // goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(passive);
    layout->addWidget(limitsGroup);
    layout->addWidget(mProblem);
    layout->addWidget(note);
    layout->addWidget(mButtons);
    // The values were set before the signals were connected, so the first verdict has to be asked
    // for. It needs mProblem and mButtons to exist.
    ShowProblem();
}

// Spaces around the address are dropped here, so Problem() judges the same text that Chosen
// delivers.
NetworkLimits NetworkDialog::Choice() const
{
    NetworkLimits limits;
    limits.PassiveAddress = mPassiveAddress->text().trimmed();
    limits.PassivePortLow = quint16(mPortLow->value());
    limits.PassivePortHigh = quint16(mPortHigh->value());
    limits.MaximumSessions = mSessions->value();
    limits.MaximumPerAddress = mPerAddress->value();
    limits.IdleSeconds = mIdle->value();
    return limits;
}

// Reports one problem at a time, the address before the ports. The counts and the idle time are
// not looked at, their boxes' ranges being their only check.
QString NetworkDialog::Problem() const
{
    const NetworkLimits limits = Choice();
    if (!NetworkLimits::IsPassiveAddress(limits.PassiveAddress))
        return WindowTexts::PassiveAddressRefused;
    if (!NetworkLimits::IsPassivePortRange(limits.PassivePortLow, limits.PassivePortHigh))
        return WindowTexts::PassivePortsRefused;
    return QString();
}

void NetworkDialog::ShowProblem()
{
    const QString problem = Problem();
    mProblem->setText(problem);
    mProblem->setVisible(!problem.isEmpty());
    // The button is null when the dialog was built with Close alone.
    if (QPushButton* ok = mButtons->button(QDialogButtonBox::Ok))
        ok->setEnabled(problem.isEmpty());
}
