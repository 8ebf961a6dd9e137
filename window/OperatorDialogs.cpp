#include "window/OperatorDialogs.h"

#include "service/HeadlessOptions.h"
#include "window/WindowTexts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every dialog here: deleted when closed, shown with open(), never exec(), so
// that the sessions keep being served while the operator reads or chooses.
template <typename Dialog>
Dialog* Transient(Dialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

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

void ShowMessageBox(QWidget*, const QString& text)
{
    Transient(new QMessageBox(QMessageBox::Warning, WindowTexts::Title, text, QMessageBox::Ok))->show();
}

void ConfirmWithMessageBox(QWidget* parent, const QString& question, std::function<void(bool yes)> answer)
{
    auto* box = Transient(new QMessageBox(QMessageBox::Question, WindowTexts::Title, question,
                                          QMessageBox::Yes | QMessageBox::No, parent));
    box->setDefaultButton(QMessageBox::No);
    QObject::connect(box, &QDialog::finished, box, [box, answer = std::move(answer)] {
        answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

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
    QObject::connect(box, &QDialog::finished, box, [box, choices, answer = std::move(answer)] {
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
    QFile license(QStringLiteral(":/LICENSE"));
    text->setPlainText(license.open(QIODevice::ReadOnly) ? QString::fromUtf8(license.readAll()) : QString());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(560, 420);
    dialog->show();
}
