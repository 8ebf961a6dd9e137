#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

// Reply codes, their default texts, and every fixed text that a session
// sends or logs.
namespace FTP {

// The line end of replies, command lines and listings.
QString CRLF();

// The text with each CR and LF replaced by a space: client text inside a
// reply never ends that reply's line or starts a forged one.
QString OneLine(const QString& text);

// A number's decimal digits, made without an allocation: lines built for
// every command start with one.
class DecimalText {
public:
    explicit DecimalText(quint64 number);
    QStringView View() const { return QStringView(mDigits + mFirst, kMost - mFirst); }

private:
    static constexpr qsizetype kMost = 20;
    char16_t mDigits[kMost];
    qsizetype mFirst = kMost;
};

// A reply's line without its line end: the code, a space and the text, made
// one line (OneLine) and without white space at its end.
QString ReplyLine(qint64 code, QStringView text);
// A line as it goes on the wire: UTF-8, ended by CR LF.
QByteArray WireLine(QStringView line);

// The text with control characters shown as \x01, \x1b, ...: a name in a log
// line cannot drive the operator's terminal or split the line. Replies written
// line by line (STAT, MLST) show names from disk in the same form.
QString EscapedForLog(const QString& text);

// The default text of a reply code. Only 120 ("RETRYAFTER") and 227 ("IP")
// read the key/value pairs; a later pair replaces an earlier one.
QString FormatCode(qint64 code, const QList<QPair<QString, QString>>& pairs = {});

// The syntax line of "HELP verb" for a verb of the verb table: the verb and
// what it takes, as RFC 959 writes it; the verb alone when it takes nothing.
QString VerbSyntax(const QString& verb);

namespace Text {
// Replies.
inline const QString AnonymousLoginOK = QStringLiteral("Anonymous login OK, send e-mail address as password.");
inline const QString UserNotSet = QStringLiteral("USER not set.");
inline const QString InvalidUserOrPass = QStringLiteral("Invalid USER or PASS.");
inline const QString Goodbye = QStringLiteral("Goodbye.");
inline const QString SystemType = QStringLiteral("UNIX Type: L8");
inline const QString InactivityTimeout = QStringLiteral("Inactivity timeout.");
inline const QString LogonTimeLimit = QStringLiteral("Not logged on in time.");
inline const QString TooManyUsers = QStringLiteral("Too many users are connected, try again later.");
inline const QString TooManyFromAddress = QStringLiteral("Too many connections from your address.");
inline const QString TooManyCommandsBeforeLogon = QStringLiteral("Too many commands without logging on.");
inline const QString TooManyLogonChecks = QStringLiteral("Too many logons waiting; try again later.");
inline const QString ServiceClosing = QStringLiteral("Service closing control connection.");
inline const QString EndedByOperator = QStringLiteral("Session ended by the server's operator.");
inline const QString AccessRevoked = QStringLiteral("Access revoked by the server's operator.");
inline const QString RuntimeException = QStringLiteral("Runtime exception");
inline const QString CommandLineTooLong = QStringLiteral("Command line too long.");
inline const QString NameNotRecognized = QStringLiteral("Name not recognized.");
inline const QString NotADirectory = QStringLiteral("That is not a directory");
inline const QString PermissionDenied = QStringLiteral("Permission denied.");
inline const QString HelpHeader = QStringLiteral("214-The following commands are recognized.");
inline const QString HelpEnd = QStringLiteral("Help OK.");
inline const QString UnknownVerb = QStringLiteral("Unknown command.");
inline const QString UseDataConnectionFirst =
    QStringLiteral("You must use PASV or PORT to open the data connection before using this command.");
// Data connections, listings and transfers.
inline const QString EnteringPassiveMode = QStringLiteral("Entering Passive Mode (%1).");
inline const QString EnteringExtendedPassiveMode = QStringLiteral("Entering Extended Passive Mode (%1)");
inline const QString NetworkProtocolNotSupported = QStringLiteral("Network protocol not supported, use (%1)");
inline const QString EpsvAllAccepted = QStringLiteral("EPSV ALL command successful.");
inline const QString OnlyEpsvAfterEpsvAll = QStringLiteral("Only EPSV is allowed after EPSV ALL.");
inline const QString UseEpsvOnIPv6 = QStringLiteral("PASV cannot name an IPv6 address: use EPSV.");
inline const QString UseEprtOnIPv6 = QStringLiteral("PORT cannot name an IPv6 address: use EPRT.");
inline const QString ExtendedPortAccepted = QStringLiteral("EPRT command successful.");
inline const QString DirectoryDoesNotExist = QStringLiteral("That directory does not exist.");
inline const QString NoSuchEntry = QStringLiteral("No such file or directory.");
inline const QString NotAFolderToList = QStringLiteral("Not a directory.");
inline const QString ListingHeader = QStringLiteral("250- Listing ");
inline const QString End = QStringLiteral("End");
inline const QString IsADirectory = QStringLiteral("That's a directory.");
inline const QString UploadComplete = QStringLiteral("Upload complete");
// What follows a transfer's 226: " (N bytes in S.CC s)".
QString TransferMeasure(qint64 bytes, qint64 microseconds);
inline const QString ErrorOpeningFile = QStringLiteral("Error opening file: ");
inline const QString ErrorCreatingFile = QStringLiteral("Error creating file: ");
inline const QString ErrorCreatingTemporaryFile = QStringLiteral("Error creating temporary file: ");
inline const QString ErrorReadingFile = QStringLiteral("Error reading file: ");
inline const QString ErrorWritingFile = QStringLiteral("Error writing file: ");
inline const QString FileShrank = QStringLiteral("The file shrank while it was being sent.");
inline const QString FileBeingWritten = QStringLiteral("The file is being written by another session.");
inline const QString DefaultBanner = QStringLiteral("Welcome to Corvane!");

// File management.
inline const QString SystemErrorPrefix = QStringLiteral("System error: ");
inline const QString DeleteOnDirectory = QStringLiteral("The DELE command cannot be used on a directory.");
inline const QString DeleteSuccessful = QStringLiteral("Delete successful.");
inline const QString InvalidDirectoryName = QStringLiteral("Invalid directory name.");
inline const QString NameNotUtf8 = QStringLiteral("File name not allowed: it is not valid UTF-8.");
inline const QString DirectoryAlreadyExists = QStringLiteral("That directory already exists.");
inline const QString FileAlreadyExists = QStringLiteral("A file with that name already exists.");
inline const QString DirectoryCreated = QStringLiteral("%1 The directory was created.");
inline const QString DirectoryNotCreated = QStringLiteral("The directory was NOT created.");
inline const QString ErrorCreatingDirectoryPrefix = QStringLiteral("Error creating directory: ");
inline const QString DirectoryNotEmpty = QStringLiteral("The directory is not empty.");
inline const QString DirectoryDeleted = QStringLiteral("The directory was deleted successfully.");
inline const QString ErrorDeletingDirectoryPrefix = QStringLiteral("Error deleting directory: ");
inline const QString SpecifyFileOrDirectory = QStringLiteral("You must specify a file or directory.");
inline const QString RenamePending =
    QStringLiteral("The rename operation is pending. Proceed by sending the new name.");
inline const QString NoSuchFileOrDirectory = QStringLiteral("No such file or directory exists.");
inline const QString UseRnfrBeforeRnto = QStringLiteral("You must use RNFR before RNTO.");
inline const QString ProvideNewNameWithRnto = QStringLiteral("You must provide a new name with RNTO.");
inline const QString SpecifyNewName = QStringLiteral("You must specify a new name.");
inline const QString RenameSuccessful = QStringLiteral("Rename successful.");
inline const QString NotFound = QStringLiteral("Not found.");
inline const QString RootStays = QStringLiteral("The root folder cannot be removed or renamed.");
inline const QString RootModeStays = QStringLiteral("The mode of the root folder cannot be changed.");
inline const QString LinkIsNotADirectory = QStringLiteral("That is a link, not a directory: DELE removes it.");
inline const QString LinkModeStays = QStringLiteral("The permissions of a link cannot be changed.");
inline const QString ErrorSettingPermissions = QStringLiteral("Error setting permissions.");

// File facts and features.
inline const QString NoModificationTime = QStringLiteral("The file has no modification time.");
inline const QString ErrorAccessingFilePrefix = QStringLiteral("Error accessing file: ");
inline const QString FeaturesHeader = QStringLiteral("211-Features:");
inline const QString ModifyFact = QStringLiteral("Modify=%1; %2");

// Status.
inline const QString ServerStatusHeader = QStringLiteral("211-FTP Server status:");
inline const QString StatusConnectedTo = QStringLiteral(" Connected to ");
inline const QString StatusLoggedInAs = QStringLiteral(" Logged in as ");
inline const QString StatusSessionTimeout = QStringLiteral(" Session timeout in seconds is ");
inline const QString StatusTypeBinary = QStringLiteral(" TYPE: BINARY");
inline const QString StatusOf = QStringLiteral("-Status of ");
inline const QString StatusOfEnd = QStringLiteral(": ");
inline const QString EndOfStatus = QStringLiteral("End of status");
inline const QString TransferStatus = QStringLiteral("Transfer in progress: %1 bytes moved.");
// ABOR.
inline const QString AbortSuccessful = QStringLiteral("ABOR command successful.");
inline const QString NoTransferToAbort = QStringLiteral("No transfer to abort.");

// TLS.
inline const QString ProceedWithTls = QStringLiteral("Proceed with TLS negotiation.");
inline const QString ProtectionBufferSizeZero = QStringLiteral("PBSZ=0");
inline const QString TlsRequired = QStringLiteral("TLS required.");
inline const QString DataMustBeProtected = QStringLiteral("Data connections must be protected.");
inline const QString TlsSessionReuseRequired =
    QStringLiteral("Data connection must resume the TLS session of the control connection.");

// Log lines.
inline const QString RemoteHostConnected = QStringLiteral("Remote host connected from %1 on port %2");
inline const QString RemoteHostClosed = QStringLiteral("Remote host closed the connection.");
inline const QString SocketError = QStringLiteral("Socket error %1%2");
inline const QString TlsEstablished = QStringLiteral("TLS established on the control connection: %1");
inline const QString TlsDataSecured = QStringLiteral("Data connection secured: %1, session %2");
inline const QString TlsSessionResumed = QStringLiteral("resumed");
inline const QString TlsSessionNew = QStringLiteral("new (not resumed)");
inline const QString TlsFailedSuffix = QStringLiteral(": TLS failed: %1");
inline const QString TooManyLogonFailures = QStringLiteral("Logon failed %1 times within a minute from %2.");
inline const QString NameLeftOut = QStringLiteral("Left out of a listing: a name with CR or LF in it: %1");
inline const QString PartialUploadKept = QStringLiteral("Upload of %1 did not complete: the partial file keeps its name, %2 bytes.");
inline const QString ReplacementDiscarded =
    QStringLiteral("Upload of %1 did not complete after %2 bytes: the file was left as it was.");
inline const QString ProxyHeaderRefused = QStringLiteral("Connection from load balancer %1 closed: %2.");
inline const QString ProxyHeaderInvalid = QStringLiteral("no valid PROXY header");
inline const QString ProxyHeaderLate = QStringLiteral("no whole PROXY header within %1 ms");
inline const QString ProxyHeaderCut = QStringLiteral("it ended before its PROXY header did");
inline const QString DataConnectionRefused = QStringLiteral("Data connection refused from %1: not the client's address.");
} // namespace Text

} // namespace FTP
