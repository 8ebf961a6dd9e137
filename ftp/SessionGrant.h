#pragma once

#include "platform/FileItem.h"

#include <QString>

#include <optional>

namespace FTP {

// What a logged-on session may do to files besides finding its way among
// them: read (listings, downloads, facts), write (new files and folders,
// appending, modes and times) and delete (removing, renaming, replacing).
class Permissions {
public:
    enum Bit : unsigned { None = 0, Read = 1, Write = 2, Delete = 4, All = Read | Write | Delete };

    constexpr Permissions() = default;
    constexpr explicit Permissions(unsigned bits) : mBits(bits & All) {}
    static constexpr Permissions Everything() { return Permissions(All); }

    // "r", "w" and "d", each at most once, in any order, or "-" for none;
    // nothing for any other text.
    static std::optional<Permissions> FromLetters(const QString& letters);
    // The letters in the order "rwd"; "-" for none.
    QString Letters() const;

    constexpr bool Allows(unsigned needed) const { return (mBits & needed) == needed; }
    constexpr bool operator==(const Permissions&) const = default;

private:
    unsigned mBits = None;
};

// What a logon gives its session, delivered with the verdict.
struct SessionGrant {
    // The folder the session sees as "/": a session has a root only once
    // a logon has given it one.
    FileItem Root;
    // The account as the users file names it; "anonymous" for the anonymous rule.
    QString Account;
    bool ByAnonymousRule = false;
    Permissions Allowed = Permissions::Everything();

    bool operator==(const SessionGrant&) const = default;
};

} // namespace FTP
