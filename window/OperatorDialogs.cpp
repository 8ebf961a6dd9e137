/*
 * Puts questions and notices to the operator in dialogs that return to the caller at once. A
 * dialog is created on the heap, passed through Transient so that it deletes itself, and then
 * shown. Those that ask connect `finished` to a lambda that holds the caller's `answer`, reads the
 * result from the dialog and passes it on, with nothing, No or KeepOpen standing for a cancel. The
 * anonymous logon dialog has a class of its own, because its warning is rewritten as its boxes are
 * ticked.
 */
#include "window/OperatorDialogs.h"

#include "service/HeadlessOptions.h"
#include "window/WindowTexts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Wide enough for the anonymous warning to wrap into a few lines.
constexpr int kWarningWidth = 420;

// Every dialog here: deleted when closed, shown with open(), never exec(), so
// that the sessions keep being served while the operator reads or chooses.
template <typename Dialog>
Dialog* Transient(Dialog* dialog)
{
    // Closing deletes through deleteLater, so the dialog still exists when `finished` is emitted
    // and the handlers can read its controls. A pointer kept beyond that would dangle.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// Shared by the folder, save and open choosers; the mode alone tells them apart. Directory lists
// folders only, AnyFile becomes a save dialog, which accepts a new name and asks before
// overwriting, and ExistingFile keeps the default open behaviour.
void ChooseWithFileDialog(QWidget* parent, const QString& title, QFileDialog::FileMode mode,
                          std::function<void(std::optional<QString>)> answer, const QString& folder = QString())
{
    auto* dialog = Transient(new QFileDialog(parent, title, folder));
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    else if (mode == QFileDialog::AnyFile)
        dialog->setAcceptMode(QFileDialog::AcceptSave);
    // finished comes once whichever way the dialog ends.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        // A cancelled dialog can still have a selection, so the result has to be tested as well as
        // the list. These modes pick a single entry, hence the first.
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
}

} // namespace

void ChooseFolderWithDialog(QWidget* parent, const QString& title,
                            std::function<void(std::optional<QString> folder)> answer)
{
    ChooseWithFileDialog(parent, title, QFileDialog::Directory, std::move(answer));
}

void ChooseSaveFileWithDialog(QWidget* parent, const QString& title,
                              std::function<void(std::optional<QString> file)> answer)
{
    ChooseWithFileDialog(parent, title, QFileDialog::AnyFile, std::move(answer));
}

void ChooseOpenFileWithDialog(QWidget* parent, const QString& title, const QString& folder,
                              std::function<void(std::optional<QString> file)> answer)
{
    ChooseWithFileDialog(parent, title, QFileDialog::ExistingFile, std::move(answer), folder);
}

// Does not go through ChooseWithFileDialog, where AnyFile would turn the dialog into a save
// dialog.
void ChooseUsersFileWithDialog(QWidget* parent, const QString& title, const QString& current,
                               std::function<void(std::optional<QString> file)> answer)
{
    auto* dialog = Transient(new QFileDialog(parent, title));
    // An existing file is opened, a new name starts one: neither asks to
    // overwrite.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Given a full path, this also opens the dialog in that file's folder.
    dialog->selectFile(current);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        answer(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.first()) : std::nullopt);
    });
    dialog->open();
}

// Builds the list of what visitors may do from reading upwards: with Write and Delete both allowed
// it is the reading, uploading and deleting texts in that order. The closing reads-only text is
// added only when neither is allowed, so Delete alone is enough to leave it out.
QString AnonymousWarningFor(const QString& root, FTP::Permissions allowed)
{
    using FTP::Permissions;
    QString may = WindowTexts::AnonymousReads;
    if (allowed.Allows(Permissions::Write))
        may += WindowTexts::AnonymousUploads;
    if (allowed.Allows(Permissions::Delete))
        may += WindowTexts::AnonymousDeletes;
    // Both values go into one arg() call, which fills the places in a single pass. With two calls
    // in a row, a folder named "50%2" would have its own "%2" replaced by the second.
    QString warning = WindowTexts::AnonymousWarning.arg(QDir::toNativeSeparators(root), may);
    if (!allowed.Allows(Permissions::Write) && !allowed.Allows(Permissions::Delete))
        warning += WindowTexts::AnonymousReadsOnly;
    return warning;
}

// Takes only Write and Delete from `allowed`; any other permission in it has no effect on the
// dialog.
AnonymousDialog::AnonymousDialog(const QString& root, FTP::Permissions allowed, QWidget* parent)
    : QDialog(parent), mRoot(root)
{
    setObjectName(QStringLiteral("AnonymousDialog"));
    setWindowTitle(WindowTexts::AnonymousDialogTitle);
    Warning = new QLabel(this);
    Warning->setObjectName(QStringLiteral("AnonymousWarning"));
    Warning->setWordWrap(true);
    MayUpload = new QCheckBox(WindowTexts::AnonymousMayUpload, this);
    MayUpload->setObjectName(QStringLiteral("AnonymousMayUpload"));
    // Ticked before the signals are connected: ShowWarning() reads both boxes, and the second does
    // not exist yet.
    MayUpload->setChecked(allowed.Allows(FTP::Permissions::Write));
    MayDelete = new QCheckBox(WindowTexts::AnonymousMayDelete, this);
    MayDelete->setObjectName(QStringLiteral("AnonymousMayDelete"));
    MayDelete->setChecked(allowed.Allows(FTP::Permissions::Delete));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(MayUpload, &QCheckBox::toggled, this, &AnonymousDialog::ShowWarning);
    connect(MayDelete, &QCheckBox::toggled, this, &AnonymousDialog::ShowWarning);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Warning);
    layout->addWidget(MayUpload);
    layout->addWidget(MayDelete);
    layout->addWidget(buttons);
    // The wrapped warning sets the height, and grows with what is ticked.
    Warning->setMinimumWidth(kWarningWidth);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Fills in the warning for the first time, as no toggle has been reported yet.
    ShowWarning();
}

// Serves both the warning and the answer, so what the operator read is what gets granted. With
// only the upload box ticked it gives Read and Write.
FTP::Permissions AnonymousDialog::Allowed() const
{
    using FTP::Permissions;
    // SECURITY: visitors read; anything more only as ticked.
    return Permissions(Permissions::Read | (MayUpload->isChecked() ? Permissions::Write : Permissions::None)
                       | (MayDelete->isChecked() ? Permissions::Delete : Permissions::None));
}

void AnonymousDialog::ShowWarning()
{
    Warning->setText(AnonymousWarningFor(mRoot, Allowed()));
}

// Allowed() is read only on OK; a cancel passes on nothing, whatever was ticked.
void AskAnonymousWithDialog(QWidget* parent, const QString& root, FTP::Permissions allowed,
                            std::function<void(std::optional<FTP::Permissions>)> answer)
{
    auto* dialog = Transient(new AnonymousDialog(root, allowed, parent));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        answer(result == QDialog::Accepted ? std::optional<FTP::Permissions>(dialog->Allowed()) : std::nullopt);
    });
    dialog->open();
}

// An accepted empty line arrives as an empty string, a cancel as nothing, so `answer` can tell the
// two apart.
void AskTextWithDialog(QWidget* parent, const QString& title, const QString& label, const QString& text,
                       std::function<void(std::optional<QString> text)> answer)
{
    auto* dialog = Transient(new QInputDialog(parent));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextValue(text);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        answer(result == QDialog::Accepted ? std::optional<QString>(dialog->textValue()) : std::nullopt);
    });
    dialog->open();
}

// The parent is left unused on purpose: a box owned by the window would be destroyed along with
// it. With no owner, only the delete on close set by Transient frees it.
void ShowMessageBox(QWidget*, const QString& text)
{
    Transient(new QMessageBox(QMessageBox::Warning, WindowTexts::Title, text, QMessageBox::Ok))->show();
}

void ConfirmWithMessageBox(QWidget* parent, const QString& question, std::function<void(bool yes)> answer)
{
    auto* box = Transient(new QMessageBox(QMessageBox::Question, WindowTexts::Title, question,
                                          QMessageBox::Yes | QMessageBox::No, parent));
    // Enter pressed without thinking means No.
    box->setDefaultButton(QMessageBox::No);
    QObject::connect(box, &QDialog::finished, box, [box, answer = std::move(answer)] {
        // Compares the button instead of the result code, so closing the box by Escape or its
        // frame counts as No too.
        answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

// Opens with no standard buttons, so that only the ones added below appear. Each is paired with
// its meaning as it is added, which keeps a new choice to one more row.
void AskAfterFailedSaveWithMessageBox(QWidget* parent, const QString& failure,
                                      std::function<void(SaveFailureChoice)> answer)
{
    auto* box = Transient(new QMessageBox(QMessageBox::Warning, WindowTexts::Title, failure, QMessageBox::NoButton, parent));
    box->setInformativeText(WindowTexts::SaveFailedQuestion);
    const QList<std::pair<QPushButton*, SaveFailureChoice>> choices{
        {box->addButton(WindowTexts::TryAgain, QMessageBox::AcceptRole), SaveFailureChoice::TryAgain},
        {box->addButton(WindowTexts::SaveElsewhere, QMessageBox::ActionRole), SaveFailureChoice::SaveElsewhere},
        {box->addButton(WindowTexts::QuitWithoutSaving, QMessageBox::DestructiveRole), SaveFailureChoice::QuitWithoutSaving},
        {box->addButton(QMessageBox::Cancel), SaveFailureChoice::KeepOpen},
    };
    // The list is copied into the handler, since this function has long returned by then. Its
    // button pointers belong to the box and are still good at `finished`.
    QObject::connect(box, &QDialog::finished, box, [box, choices, answer = std::move(answer)] {
        // Stands when none of the listed buttons was clicked, so quitting without saving takes an
        // explicit click.
        SaveFailureChoice choice = SaveFailureChoice::KeepOpen;
        for (const auto& [button, meaning] : choices) {
            if (box->clickedButton() == button)
                choice = meaning;
        }
        answer(choice);
    });
    box->open();
}

void ShowAbout(QWidget* parent)
{
    auto* box = Transient(new QMessageBox(QMessageBox::Information, WindowTexts::About,
                                          WindowTexts::AboutText.arg(WindowTexts::Title,
                                                                     ProgramVersion()),
                                          QMessageBox::Ok, parent));
    box->setObjectName(QStringLiteral("AboutBox"));
    // A message box is modal by default and show() would respect that, so this has to come first
    // to leave the other windows usable.
    box->setModal(false);
    box->show();
}

void ShowLicense(QWidget* parent)
{
    auto* dialog = Transient(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("LicenseDialog"));
    dialog->setWindowTitle(WindowTexts::LicenseAgreement);
    auto* text = new QPlainTextEdit(dialog);
    text->setReadOnly(true);
    // The text is read from the program's own Qt resources, not from the disk. Should it fail to
    // open, the dialog still appears, with an empty page.
    QFile license(QStringLiteral(":/LICENSE"));
    text->setPlainText(license.open(QIODevice::ReadOnly) ? QString::fromUtf8(license.readAll()) : QString());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close has the reject role, so the box emits rejected and never accepted; closing then also
    // deletes the dialog.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(560, 420);
    dialog->show();
}
