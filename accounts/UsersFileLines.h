#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The users file as lines of text: what a save writes over a file that
// someone else may have changed since it was read. Pure functions.
namespace UsersFileLines {

// The hash to write for a password the file holds in the clear; none keeps
// the line as it is.
using HashLookup = std::function<std::optional<QString>(const QString& userName, const QString& clearText)>;

// The lines with each clear-text password that `hashFor` knows replaced by its
// hash; every other byte of every line stays, in the same order.
QStringList WithHashes(const QStringList& lines, const HashLookup& hashFor);

// Our lines (`ours`, made from `base`) after someone else turned `base` into
// `theirs`: lines they removed that we kept unchanged go, lines they added
// that we do not hold come after ours, in their order.
QStringList Merged(const QStringList& base, const QStringList& ours, const QStringList& theirs);

} // namespace UsersFileLines
