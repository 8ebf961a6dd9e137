#pragma once

#include <QString>
#include <optional>

namespace FTP {

// The offset of a REST argument: a whole number, optionally signed (a negative
// one means no offset); none for anything else, including numbers that do not
// fit 64 bits.
std::optional<qint64> ParseRestOffset(const QString& argument);

} // namespace FTP
