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
// Shows the operator one line of text without waiting for it to be read.
using MessageShower = std::function<void(QWidget* parent, const QString& text)>;

// The window-modal folder dialog of the desktop.
void ChooseFolderWithDialog(QWidget* parent, const QString& title,
                            std::function<void(std::optional<QString> folder)> answer);
// A message box of its own, so that it stays up after the window that showed
// it has closed; the program ends when it is dismissed.
void ShowMessageBox(QWidget* parent, const QString& text);
