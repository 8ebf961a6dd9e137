#include "window/OperatorDialogs.h"

#include "window/WindowTexts.h"

#include <QFileDialog>
#include <QMessageBox>

void ChooseFolderWithDialog(QWidget* parent, const QString& title,
                            std::function<void(std::optional<QString> folder)> answer)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // finished comes once whichever way the dialog ends; open(), not exec(),
    // so the sessions keep being served while the operator chooses.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
}

void ShowMessageBox(QWidget*, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, WindowTexts::Title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
