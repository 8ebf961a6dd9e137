#pragma once

#include "ftp/Limits.h"

#include <QString>

// Every text that the window shows, in one place.
namespace WindowTexts {
inline const QString Title = QStringLiteral("Tavrin FTP Server");

// Listener controls.
inline const QString Listen = QStringLiteral("Listen");
inline const QString Listening = QStringLiteral("Listening...");
inline const QString ListenOn = QStringLiteral("Listen On:");
inline const QString DefaultPort = QString::number(FTP::Limits::kDefaultControlPort);
inline const QString InactivityTimeout = QStringLiteral("Inactivity timeout");
inline const QString NoInterfaceAddress = QStringLiteral("0.0.0.0");

// Log list.
inline const QString Copy = QStringLiteral("Copy");
inline const QString CopyAll = QStringLiteral("Copy All");
inline const QString ClearLog = QStringLiteral("Clear Log");

// Accounts editor.
inline const QString UsernameHeading = QStringLiteral("Username");
inline const QString PasswordHeading = QStringLiteral("Password");
inline const QString RootHeading = QStringLiteral("Root");
inline const QString AddUser = QStringLiteral("Add User");
inline const QString RemoveUser = QStringLiteral("Remove User");
inline const QString NewUserName = QStringLiteral("Set User Name");
inline const QString NewRoot = QStringLiteral("Set Root");
// SECURITY: shown for every password, whatever its length, so the cell tells nothing about it.
inline const QString PasswordMask = QStringLiteral("••••••••");
inline const QString AllowAnonymous = QStringLiteral("Allow Anonymous");
inline const QString AnonymousRootChooserTitle = QStringLiteral("Select anonymous user's root directory");
inline const QString CellTextRefused =
    QStringLiteral("Not changed: the users file cannot keep a TAB or a line break in a user name or root.");

// Menu bar.
inline const QString FileMenu = QStringLiteral("&File");
inline const QString Quit = QStringLiteral("Quit");
inline const QString HelpMenu = QStringLiteral("&Help");
inline const QString About = QStringLiteral("About");
inline const QString LicenseAgreement = QStringLiteral("License Agreement");
} // namespace WindowTexts
