#pragma once

#include <QString>
#include <stdexcept>

// A failure of the file layer. The message is the text that command replies
// quote behind their own prefix ("System error: ", "Error opening file: ").
class IOError : public std::runtime_error {
public:
    explicit IOError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};
