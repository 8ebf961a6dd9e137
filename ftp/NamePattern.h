#pragma once

#include <QString>

#include <optional>

// The name patterns of LIST and NLST, as a shell's globbing reads them within
// one folder: "*" any run of characters, "?" one character, "[...]" one of a
// set ("[a-c]" a range, "[!x]" or "[^x]" anything but). A "[" that is never
// closed stands for itself. As in a shell, a leading "." is matched only by a
// pattern that begins with one, so "*" leaves hidden entries out.
namespace FTP {

bool HasPattern(const QString& name);

bool MatchesPattern(const QString& pattern, const QString& name);

// A LIST or NLST path whose last name is a pattern: the folder part as sent
// ("" for the working folder, otherwise ending in "/") and the pattern. None
// when the last name is no pattern; a folder part is always taken literally.
struct PathPattern {
    QString Folder;
    QString Pattern;
};
std::optional<PathPattern> SplitPathPattern(const QString& path);

} // namespace FTP
