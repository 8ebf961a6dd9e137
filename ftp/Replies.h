#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Reply codes, their default texts, and every fixed text that a session
// sends or logs.
namespace FTP {

// The line end of replies, command lines and listings.
QString CRLF();

// The default text of a reply code. Only 120 ("RETRYAFTER") and 227 ("IP")
// read the key/value pairs; a later pair replaces an earlier one.
QString FormatCode(qint64 code, const QList<QPair<QString, QString>>& pairs = {});

namespace Text {
// Replies.
inline const QString AnonymousLoginOK = QStringLiteral("Anonymous login OK, send e-mail address as password.");
inline const QString UserNotSet = QStringLiteral("USER not set.");
inline const QString InvalidUserOrPass = QStringLiteral("Invalid USER or PASS.");
inline const QString Goodbye = QStringLiteral("Goodbye.");
inline const QString SystemType = QStringLiteral("UNIX Type: L8");
inline const QString InactivityTimeout = QStringLiteral("Inactivity timeout.");
inline const QString RuntimeException = QStringLiteral("Runtime exception");
inline const QString CommandLineTooLong = QStringLiteral("Command line too long.");
inline const QString NameNotRecognized = QStringLiteral("Name not recognized.");
inline const QString NotADirectory = QStringLiteral("That is not a directory");
inline const QString PermissionDenied = QStringLiteral("Permission denied.");
inline const QString UseDataConnectionFirst =
    QStringLiteral("You must use PASV or PORT to open the data connection before using this command.");
inline const QString TransferComplete = QStringLiteral("Transfer complete.");
inline const QString DefaultBanner = QStringLiteral("Welcome to Corvane!");

// Log lines.
inline const QString RemoteHostConnected = QStringLiteral("Remote host connected from %1 on port %2");
inline const QString RemoteHostClosed = QStringLiteral("Remote host closed the connection.");
inline const QString NowListening = QStringLiteral("Now listening on port %1");
inline const QString SocketError = QStringLiteral("Socket error %1%2");
} // namespace Text

} // namespace FTP
