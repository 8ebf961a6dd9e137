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
// Data connections, listings and transfers.
inline const QString EnteringPassiveMode = QStringLiteral("Entering Passive Mode (%1).");
inline const QString DirectoryDoesNotExist = QStringLiteral("That directory does not exist.");
inline const QString ListingHeader = QStringLiteral("250- Listing ");
inline const QString ListingEnd = QStringLiteral("End");
inline const QString IsADirectory = QStringLiteral("That's a directory.");
inline const QString FilenameTaken = QStringLiteral("Filename taken.");
inline const QString UploadComplete = QStringLiteral("Upload complete");
inline const QString ErrorOpeningFile = QStringLiteral("Error opening file: ");
inline const QString ErrorCreatingFile = QStringLiteral("Error creating file: ");
inline const QString ErrorCreatingTemporaryFile = QStringLiteral("Error creating temporary file: ");
inline const QString ErrorReadingFile = QStringLiteral("Error reading file: ");
inline const QString ErrorWritingFile = QStringLiteral("Error writing file: ");
inline const QString DefaultBanner = QStringLiteral("Welcome to Corvane!");

// Log lines.
inline const QString RemoteHostConnected = QStringLiteral("Remote host connected from %1 on port %2");
inline const QString RemoteHostClosed = QStringLiteral("Remote host closed the connection.");
inline const QString NowListening = QStringLiteral("Now listening on port %1");
inline const QString SocketError = QStringLiteral("Socket error %1%2");
inline const QString DataConnectionRefused = QStringLiteral("Data connection refused from %1: not the client's address.");
} // namespace Text

} // namespace FTP
