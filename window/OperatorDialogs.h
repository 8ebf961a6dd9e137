#pragma once

#include "ftp/SessionGrant.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QWidget;

// Asks the operator for a folder without blocking the event loop: `answer`
// runs once, later or at once, with the chosen folder or nothing when the
// operator cancelled. An empty title leaves the chooser's own.
using FolderChooser = std::function<void(QWidget* parent, const QString& title,
                                         std::function<void(std::optional<QString> folder)> answer)>;
// The same for the name of a file to write.
using SaveFileChooser = std::function<void(QWidget* parent, const QString& title,
                                           std::function<void(std::optional<QString> file)> answer)>;
// The same for an existing file to read, the chooser opening in `folder`.
using OpenFileChooser = std::function<void(QWidget* parent, const QString& title, const QString& folder,
                                           std::function<void(std::optional<QString> file)> answer)>;
// Shows the operator one line of text without waiting for it to be read.
using MessageShower = std::function<void(QWidget* parent, const QString& text)>;
// Asks for one line of text, showing `text` to start from, without blocking;
// `answer` runs once, with nothing when the operator cancelled.
using TextAsker = std::function<void(QWidget* parent, const QString& title, const QString& label, const QString& text,
                                     std::function<void(std::optional<QString> text)> answer)>;
// Asks a yes-or-no question without blocking; `answer` runs once.
using Confirmer = std::function<void(QWidget* parent, const QString& question, std::function<void(bool yes)> answer)>;

// Asks for the users file to keep the accounts in, an existing one or a new
// name, starting at the current one; nothing when the operator cancelled.
using UsersFileChooser = std::function<void(QWidget* parent, const QString& title, const QString& current,
                                            std::function<void(std::optional<QString> file)> answer)>;
// Warns before anonymous logon goes on in `root`, offering what visitors may
// do beyond reading (starting from `allowed`); `answer` runs once, with
// nothing when the operator cancelled.
using AnonymousAsker = std::function<void(QWidget* parent, const QString& root, FTP::Permissions allowed,
                                          std::function<void(std::optional<FTP::Permissions>)> answer)>;

// What the operator wants after the accounts could not be saved at closing.
enum class SaveFailureChoice { TryAgain, SaveElsewhere, QuitWithoutSaving, KeepOpen };
using SaveFailureAsker =
    std::function<void(QWidget* parent, const QString& failure, std::function<void(SaveFailureChoice)> answer)>;

// The window-modal folder dialog of the desktop.
void ChooseFolderWithDialog(QWidget* parent, const QString& title,
                            std::function<void(std::optional<QString> folder)> answer);
void ChooseSaveFileWithDialog(QWidget* parent, const QString& title,
                              std::function<void(std::optional<QString> file)> answer);
void AskTextWithDialog(QWidget* parent, const QString& title, const QString& label, const QString& text,
                       std::function<void(std::optional<QString> text)> answer);
void ChooseOpenFileWithDialog(QWidget* parent, const QString& title, const QString& folder,
                              std::function<void(std::optional<QString> file)> answer);
void ChooseUsersFileWithDialog(QWidget* parent, const QString& title, const QString& current,
                               std::function<void(std::optional<QString> file)> answer);
void AskAnonymousWithDialog(QWidget* parent, const QString& root, FTP::Permissions allowed,
                            std::function<void(std::optional<FTP::Permissions>)> answer);
// A message box of its own, so that it stays up after the window that showed
// it has closed; the program ends when it is dismissed.
void ShowMessageBox(QWidget* parent, const QString& text);
void ConfirmWithMessageBox(QWidget* parent, const QString& question, std::function<void(bool yes)> answer);
void AskAfterFailedSaveWithMessageBox(QWidget* parent, const QString& failure,
                                      std::function<void(SaveFailureChoice)> answer);
// Name, version and what the program is; the license text. Neither blocks.
void ShowAbout(QWidget* parent);
void ShowLicense(QWidget* parent);

// The warning before anonymous logon goes on: what anyone may do in which
// folder, and the two things visitors may do beyond reading, unticked unless
// the operator allowed them before. The warning follows the boxes.
class AnonymousDialog : public QDialog {
    Q_OBJECT
public:
    AnonymousDialog(const QString& root, FTP::Permissions allowed, QWidget* parent = nullptr);

    FTP::Permissions Allowed() const;
    QCheckBox* MayUpload = nullptr;
    QCheckBox* MayDelete = nullptr;
    QLabel* Warning = nullptr;

private:
    void ShowWarning();
    QString mRoot;
};

// What anyone may do as "anonymous" in the folder.
QString AnonymousWarningFor(const QString& root, FTP::Permissions allowed);
