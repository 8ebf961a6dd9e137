#pragma once

#include <QString>
#include <optional>

// One line of standard input, without its line end; none at the end of input.
// When standard input is a terminal, the prompt goes to standard error and
// what is typed is not shown. A line much longer than maxLength characters
// is cut, still longer than maxLength, so that the caller can refuse it.
std::optional<QString> ReadSecretLine(const QString& prompt, qsizetype maxLength);
// Whether standard input is a terminal.
bool InputIsTerminal();
