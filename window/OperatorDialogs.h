#pragma once

#include <QString>

#include <functional>
#include <optional>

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
// A message box of its own, so that it stays up after the window that showed
// it has closed; the program ends when it is dismissed.
void ShowMessageBox(QWidget* parent, const QString& text);
void ConfirmWithMessageBox(QWidget* parent, const QString& question, std::function<void(bool yes)> answer);
void AskAfterFailedSaveWithMessageBox(QWidget* parent, const QString& failure,
                                      std::function<void(SaveFailureChoice)> answer);
// Name, version and what the program is; the license text. Neither blocks.
void ShowAbout(QWidget* parent);
void ShowLicense(QWidget* parent);
