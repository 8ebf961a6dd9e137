/*
 * Lets the operator choose or create the certificate and key files and set the TLS policy. The
 * controls themselves hold the state: Choice reads it out of them, and ShowVerdict loads the pair
 * they name and shows its fingerprints or the reason it failed. That check runs when the dialog is
 * built, when a path has been edited, and after a file is chosen or a pair created. Created pairs
 * are noted in mMade: rejecting the dialog removes their files, while OK emits Chosen and leaves
 * them in place.
 */
#include "window/TlsDialog.h"

#include "platform/FileItem.h"
#include "platform/IOError.h"
#include "platform/TlsContext.h"
#include "service/ServerCore.h"
#include "window/WindowTexts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Returns the control under its own type, so that creating, naming and assigning it fit in one
// expression.
template <typename Control>
Control* Named(Control* control, const char* name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QCheckBox* Box(const char* name, const QString& caption, bool checked, QWidget* parent)
{
    auto* box = Named(new QCheckBox(caption, parent), name);
    box->setChecked(checked);
    return box;
}

} // namespace

TlsDialog::TlsDialog(const TlsChoice& choice, bool listening, NewCertificateFor newCertificate,
                     OpenFileChooser chooseFile, QWidget* parent)
    : QDialog(parent), mNewCertificate(std::move(newCertificate)), mChooseFile(std::move(chooseFile))
{
    setObjectName(QStringLiteral("TlsDialog"));
    setWindowTitle(WindowTexts::TlsSettingsTitle);
    mCertificate = Named(new QLineEdit(choice.CertificateFile, this), "TlsCertificateFile");
    mKey = Named(new QLineEdit(choice.KeyFile, this), "TlsKeyFile");
    auto* files = new QFormLayout;
    for (auto [field, caption, title] : {std::tuple{mCertificate, WindowTexts::TlsCertificateFile,
                                                    WindowTexts::TlsCertificateChooserTitle},
                                         std::tuple{mKey, WindowTexts::TlsKeyFile, WindowTexts::TlsKeyChooserTitle}}) {
        auto* browse = new QPushButton(WindowTexts::Browse, this);
        // Field and title are captured by value, because the loop's variables are gone by the time
        // the button is clicked.
        connect(browse, &QPushButton::clicked, this, [this, field, title] { ChooseInto(field, title); });
        // Fires on Enter or when the field loses the focus, so the files are not loaded at every
        // keystroke.
        connect(field, &QLineEdit::editingFinished, this, &TlsDialog::ShowVerdict);
        field->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        auto* row = new QHBoxLayout;
        row->addWidget(field);
        row->addWidget(browse);
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        files->addRow(label, row);
        browse->setEnabled(!listening);
        field->setEnabled(!listening);
    }
    mCreate = Named(new QPushButton(WindowTexts::CreateSelfSigned, this), "CreateSelfSigned");
    connect(mCreate, &QPushButton::clicked, this, &TlsDialog::CreateSelfSigned);
    mVerdict = Named(new QLabel(this), "TlsVerdict");
    mVerdict->setWordWrap(true);
    // So that the operator can copy the fingerprint to compare it.
    mVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mSha1 = Named(new QLabel(this), "TlsSha1");
    mSha1->setWordWrap(true);
    mSha1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mAddressWarning = Named(new QLabel(this), "TlsAddressWarning");
    mAddressWarning->setWordWrap(true);
    mRequired = Box("TlsRequired", WindowTexts::TlsRequired, choice.Required, this);
    mAnonymousExempt = Box("TlsAnonymousExempt", WindowTexts::TlsAnonymousExempt, choice.AnonymousExempt, this);
    mRequireReuse = Box("TlsRequireReuse", WindowTexts::TlsRequireReuse, choice.RequireReuse, this);
    // The list's type is spelled out because push button and check box pointers have no common
    // type that could be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{mCreate, mRequired, mAnonymousExempt, mRequireReuse})
        control->setEnabled(!listening);
    auto* note = new QLabel(listening ? WindowTexts::TlsFixedWhileListening : WindowTexts::TlsAppliesAtListen, this);
    note->setWordWrap(true);

    // Close has the reject role, so while the server listens the box offers no button that leads
    // to Chosen.
    auto* buttons =
        new QDialogButtonBox(listening ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Emitted before accept, so receivers have the choice before the dialog reports that it
        // has finished.
        emit Chosen(Choice());
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Escape and the title bar's close button cancel as Cancel does.
    connect(this, &QDialog::rejected, this, &TlsDialog::RemoveMade);

    auto* layout = new QVBoxLayout(this);
    // The dialog follows the verdict's lines as they change.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(files);
    layout->addWidget(mCreate, 0, Qt::AlignLeft);
    layout->addWidget(mVerdict);
    layout->addWidget(mSha1);
    layout->addWidget(mAddressWarning);
    layout->addWidget(mRequired);
    layout->addWidget(mAnonymousExempt);
    layout->addWidget(mRequireReuse);
    layout->addWidget(note);
    layout->addWidget(buttons);
    // Comes last because it reads every control through Choice, the check boxes included, and
    // fills the three labels.
    ShowVerdict();
}

TlsChoice TlsDialog::Choice() const
{
    TlsChoice choice;
    // The paths are passed on as typed; whether they can be loaded is for ShowVerdict to tell.
    choice.CertificateFile = mCertificate->text();
    choice.KeyFile = mKey->text();
    choice.Required = mRequired->isChecked();
    choice.AnonymousExempt = mAnonymousExempt->isChecked();
    choice.RequireReuse = mRequireReuse->isChecked();
    return choice;
}

QString TlsDialog::Verdict() const
{
    return mVerdict->text();
}

void TlsDialog::CreateSelfSigned()
{
    try {
        const CertificateFiles files =
            SelfSignedCertificate::WriteNew(mNewCertificate.Folder, mNewCertificate.HostName, mNewCertificate.IPv4);
        // Noted as soon as the files exist, so that Cancel can find them. If WriteNew throws,
        // nothing is noted and the fields keep their paths.
        mMade.append(files);
        mCertificate->setText(files.Certificate);
        mKey->setText(files.Key);
        // Setting a field's text from code does not emit editingFinished, so the verdict has to be
        // renewed by hand, here and in ChooseInto.
        ShowVerdict();
    } catch (const IOError& failure) {
        mVerdict->setText(WindowTexts::SelfSignedNotCreated.arg(failure.Message()));
    }
}

void TlsDialog::ChooseInto(QLineEdit* field, const QString& title)
{
    // The chooser may answer after the dialog has gone. The field is the dialog's child, so
    // checking the dialog covers both; no file means the field stays as it was.
    QPointer<TlsDialog> dialog(this);
    mChooseFile(this, title, mNewCertificate.Folder, [dialog, field](std::optional<QString> file) {
        if (!dialog || !file)
            return;
        field->setText(*file);
        dialog->ShowVerdict();
    });
}

void TlsDialog::ShowVerdict()
{
    const TlsChoice choice = Choice();
    // Emptied first, so that nothing about an earlier pair remains when TLS is off or the new pair
    // fails to load.
    mSha1->clear();
    mAddressWarning->clear();
    if (!choice.IsOn()) {
        mVerdict->setText(WindowTexts::TlsOff);
    } else {
        QString error;
        // The context is loaded only to test the pair and read its details, and this reference to
        // it ends with the branch. A null result means failure, with the reason in error.
        if (const std::shared_ptr<TlsContext> context = TlsContext::Load(choice.CertificateFile, choice.KeyFile, error)) {
            mVerdict->setText(ServerTexts::TlsFingerprint.arg(context->Fingerprint()));
            mSha1->setText(WindowTexts::TlsSha1Fingerprint.arg(context->Sha1Fingerprint()));
            // With no address known there is nothing to compare, and no warning appears.
            if (!mNewCertificate.IPv4.isEmpty() && !context->Names(mNewCertificate.IPv4))
                mAddressWarning->setText(WindowTexts::TlsAddressNotNamed.arg(mNewCertificate.IPv4));
        } else {
            mVerdict->setText(ServerTexts::TlsNotLoaded.arg(error));
        }
    }
    // An empty label would still take up a line, so it is hidden, and the fixed-size layout
    // shrinks the dialog to match.
    mSha1->setVisible(!mSha1->text().isEmpty());
    mAddressWarning->setVisible(!mAddressWarning->text().isEmpty());
}

void TlsDialog::RemoveMade()
{
    for (const CertificateFiles& files : std::as_const(mMade)) {
        for (const QString& path : {files.Certificate, files.Key}) {
            // Tried file by file: a certificate that cannot be removed does not keep its key, or
            // the remaining pairs, from being removed.
            try {
                FileItem::ForPath(path).Remove();
            } catch (const IOError&) {
                // Already gone, or the operator moved it: nothing left to tidy.
            }
        }
    }
    // Rejecting the same dialog again then does not go after paths already dealt with.
    mMade.clear();
}
