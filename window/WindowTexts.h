/*
 * Holds the window's captions, questions and messages as constants, so that wording is changed
 * here and not in the code that shows it. The callers fill the %1, %2 markers with QString::arg,
 * which goes by number and not by position: a reworded text may move its markers but must keep
 * their numbers. An ampersand picks the Alt key of a caption, and has to differ from the others in
 * the same window or dialog. TrayToolTip is the one function, because its wording depends on a
 * count.
 */
#pragma once

#include "ftp/Limits.h"

#include <QString>

// Every text that the window shows, in one place.
namespace WindowTexts {
inline const QString Title = QStringLiteral("Tavrin FTP Server");

// Listener controls. The ampersand marks the Alt mnemonic; it is not shown.
inline const QString Listen = QStringLiteral("&Listen");
// Replaces Listen on the same button while the server listens. Both mark the L, so Alt+L starts
// and stops alike.
inline const QString Listening = QStringLiteral("&Listening...");
// The label passes its Alt key to the interface list, its buddy. CreateControls measures this
// caption without the ampersand against a label 60 pixels wide, and narrows the font or tightens
// the letters to 90 per cent at most; a much longer caption would be cut off.
inline const QString ListenOn = QStringLiteral("Listen &On:");
// Alt+P is set by a shortcut in AddKeyboardAccess, not by an ampersand here, so the two have to be
// changed together.
inline const QString PortToolTip = QStringLiteral("The port to listen on (Alt+P)");
// States the range that PortFromText accepts. Shown beside the field while typing, and also logged
// when Listen is pressed.
inline const QString PortRefused = QStringLiteral("Not a port: a port is a number from 1 to 65535.");
// %1 is the interface field's text as it stands, logged when ChosenInterface can make no address
// of it.
inline const QString NotAnAddress = QStringLiteral(
    "Not listening: \"%1\" is not an IPv4 or IPv6 address such as 192.168.1.5 or 2001:db8::5. Pick an interface from the list.");
// The row of the interface list that listens on every address of both families.
inline const QString AllInterfaces = QStringLiteral("All interfaces");
// Text, because it fills the Port field; a port remembered in the settings replaces it.
inline const QString DefaultPort = QString::number(FTP::Limits::kDefaultControlPort);
inline const QString InactivityTimeout = QStringLiteral("&Inactivity timeout");
inline const QString AllowLinksOutsideRoot = QStringLiteral("Follow Links Outside Roots");
// A marker, not a choice: nic_Opening gives a row with this address no data and then removes it,
// so the list does not offer it.
inline const QString NoInterfaceAddress = QStringLiteral("0.0.0.0");
// The address behind the AllInterfaces row. ChosenInterface finds the row by its caption and
// returns this address with it.
inline const QString EveryAddress = QStringLiteral("::");

// Log list.
inline const QString Copy = QStringLiteral("Copy");
inline const QString CopyAll = QStringLiteral("Copy All");
inline const QString ClearLog = QStringLiteral("Clear Log");
inline const QString SearchLog = QStringLiteral("Show only lines holding... (Ctrl+F)");
// The session column of a line that no session logged (the listener's, the window's).
inline const QString NoSessionMark = QStringLiteral("-");


// Accounts editor.
inline const QString UsernameHeading = QStringLiteral("Username");
inline const QString PasswordHeading = QStringLiteral("Password");
inline const QString RootHeading = QStringLiteral("Root");
inline const QString AddUser = QStringLiteral("&Add User");
inline const QString RemoveUser = QStringLiteral("&Remove User");
// Hints drawn in grey in the empty cells of a row; never data.
inline const QString NewRoot = QStringLiteral("Set Root");
// The promise in the second sentence is kept by RemoveUserConfirmed, which revokes the logons once
// the row is gone.
inline const QString ConfirmRemoveUser =
    QStringLiteral("Remove the account \"%1\"? Clients logged on with it are disconnected at once.");
inline const QString UserNameTaken = QStringLiteral(
    "Not changed: there is already an account named \"%1\". User names are told apart without regard to letter case.");
// SECURITY: shown for every password, whatever its length, so the cell tells nothing about it.
inline const QString PasswordMask = QStringLiteral("••••••••");
// Marks the N because AddUser has the A in the same window. A key claimed twice only moves the
// focus instead of pressing the button.
inline const QString AllowAnonymous = QStringLiteral("Allow A&nonymous");
// %1 the folder, %2 what visitors may do there.
inline const QString AnonymousWarning = QStringLiteral(
    "Anonymous logon will be on: anyone who can reach this server can log on as \"anonymous\" with any password and "
    "%2 in %1.");
// This and the next two are pieces for %2 of AnonymousWarning. The later ones begin with a comma
// so that they can be joined on: reading and uploading gives "list and download files, upload
// files and make folders".
inline const QString AnonymousReads = QStringLiteral("list and download files");
inline const QString AnonymousUploads = QStringLiteral(", upload files and make folders");
inline const QString AnonymousDeletes = QStringLiteral(", delete and rename files and folders");
// Begins with a space because it is a sentence to follow another.
inline const QString AnonymousReadsOnly = QStringLiteral(" Visitors may not upload, delete or rename anything.");
inline const QString AnonymousDialogTitle = QStringLiteral("Allow Anonymous");
inline const QString AnonymousMayUpload = QStringLiteral("Visitors may &upload");
inline const QString AnonymousMayDelete = QStringLiteral("Visitors may &delete and rename");
inline const QString PermissionsHeading = QStringLiteral("Permissions");
// The Permissions column's choices; other letter sets are shown as their letters.
inline const QString ReadOnly = QStringLiteral("read only");
inline const QString ReadAndUpload = QStringLiteral("read and upload");
inline const QString FullAccess = QStringLiteral("full");
inline const QString RootMissing = QStringLiteral("Not changed: there is no folder %1.");
inline const QString UnnamedRowToolTip =
    QStringLiteral("This account has no user name: it is not saved until it has one.");
// %1 counts from 1 as the operator does: LogRowsThatCannotLogOn passes row + 1, so row 0 is told
// as "Row 1".
inline const QString UnnamedRowNotSaved =
    QStringLiteral("Row %1 has no user name: it is not saved until it has one.");
// Logged for a named account with neither a stored hash nor one being made. LogRowsThatCannotLogOn
// compares finished lines to avoid repeating itself, so the name must stay in the text to tell
// accounts apart.
inline const QString NoPasswordCannotLogOn =
    QStringLiteral("The account \"%1\" has no password: it cannot log on until it is given one.");

// Where the accounts are kept.
inline const QString UsersFileItem = QStringLiteral("Users File...");
// Serves as the menu item's status tip too; LockUsersFile sets both each time it takes on a file.
inline const QString UsersFileToolTip = QStringLiteral("The accounts are kept in %1");
inline const QString UsersFileChooserTitle = QStringLiteral("Users File (now %1)");
inline const QString AccountsKeptIn = QStringLiteral("Accounts are kept in %1");
// Shown only when the lock is refused and its holder is known. %2 is the holder's process number,
// by which the operator can find the other window.
inline const QString UsersFileInUse = QStringLiteral(
    "The users file %1 is open in another window of this program (process %2). Use that window, or close it first.");
// %1 is the file and %2 the reason. Shown for the first failure only, until a save succeeds or
// another file is chosen; the log gets the reason each time.
inline const QString AccountsNotSaved = QStringLiteral(
    "The accounts could not be saved in %1.\n\n%2\n\nThey are kept in this window until they can be: make the "
    "folder writable, or choose another file under File > Users File.");
// %1 is the present file and %2 the one to open. Asked only if there are unsaved edits and the new
// file exists; a file that does not exist yet is switched to without asking, and the accounts are
// then saved.
inline const QString DropUnsavedAccounts =
    QStringLiteral("The accounts shown are not saved in %1. Open %2 and leave them unsaved?");
inline const QString AnonymousRootChooserTitle = QStringLiteral("Select anonymous user's root directory");
// Goes to the log, whereas a name already taken or a missing root opens a message.
inline const QString CellTextRefused =
    QStringLiteral("Not changed: the users file cannot keep a TAB or a line break in a user name or root.");

// Closing.
inline const QString SaveFailedQuestion =
    QStringLiteral("The accounts are not saved yet. Try again, save them to another file, or quit without saving them?");
// Trying again simply closes the window once more, and closing is what saves.
inline const QString TryAgain = QStringLiteral("Try Again");
// Once the save succeeds, the file chosen becomes the users file, for the next start as well.
inline const QString SaveElsewhere = QStringLiteral("Save Elsewhere...");
// Sets a flag that makes the next close skip the saving; otherwise the same failure would hold the
// window open again.
inline const QString QuitWithoutSaving = QStringLiteral("Quit Without Saving");
inline const QString SaveElsewhereTitle = QStringLiteral("Save the accounts to");

// TLS settings.
inline const QString TlsSettingsTitle = QStringLiteral("TLS Settings");
inline const QString TlsCertificateFile = QStringLiteral("&Certificate (PEM):");
inline const QString TlsKeyFile = QStringLiteral("Private &key (PEM):");
inline const QString Browse = QStringLiteral("Browse...");
inline const QString TlsCertificateChooserTitle = QStringLiteral("Choose the certificate (PEM)");
inline const QString TlsKeyChooserTitle = QStringLiteral("Choose the private key (PEM)");
inline const QString CreateSelfSigned = QStringLiteral("Create a &Self-Signed Certificate");
inline const QString SelfSignedNotCreated = QStringLiteral("No certificate created: %1");
inline const QString TlsSha1Fingerprint = QStringLiteral("SHA-1 fingerprint (shown by some clients): %1");
inline const QString TlsAddressNotNamed = QStringLiteral(
    "The certificate does not name %1, the address chosen to listen on: clients that check names will refuse it.");
inline const QString TlsRequired = QStringLiteral("&Require TLS for logons and data connections");
inline const QString TlsAnonymousExempt = QStringLiteral("Let &anonymous logons go without TLS");
// Marks the E because TlsRequired has the R in the same group of settings.
inline const QString TlsRequireReuse =
    QStringLiteral("Data connections must r&esume the control connection's TLS session");
// Matches TlsChoice::IsOn, which is false only with both paths empty. One path alone counts as TLS
// set up.
inline const QString TlsOff = QStringLiteral("No certificate: the server speaks plain FTP only.");
// Choosing settings only stores them in the window; OfferChosenTls hands them to the server at the
// next Listen.
inline const QString TlsAppliesAtListen =
    QStringLiteral("Leave both files empty to serve plain FTP only. The settings take effect when Listen is pressed.");
inline const QString TlsFixedWhileListening = QStringLiteral("Stop listening to change these settings.");
// %1 is the reason UseTls gave, which is logged by itself as well. The menu path in the text has
// to follow the captions of FileMenu and TlsSettings.
inline const QString NotListeningTlsUnusable =
    QStringLiteral("Not listening: TLS is set up but cannot be offered.\n\n%1\n\nChoose other files under File > "
                   "TLS Settings, or leave both empty to serve plain FTP.");

// Network settings.
inline const QString NetworkSettingsTitle = QStringLiteral("Network Settings");
inline const QString PassiveGroup = QStringLiteral("Passive data connections");
inline const QString PassiveAddress = QStringLiteral("&Address for outside clients:");
inline const QString PassiveAddressHint = QStringLiteral("the local address");
inline const QString PassivePorts = QStringLiteral("&Ports:");
inline const QString PortRangeTo = QStringLiteral("to");
inline const QString LimitsGroup = QStringLiteral("Limits");
inline const QString SessionsInAll = QStringLiteral("&Sessions in all:");
// Marks the first D of "address" because A and S belong to PassiveAddress and SessionsInAll.
inline const QString SessionsPerAddress = QStringLiteral("Sessions per a&ddress:");
inline const QString IdleTime = QStringLiteral("&Idle time before a session ends:");
// The space belongs to the unit: 300 followed by this text reads "300 s".
inline const QString IdleTimeUnit = QStringLiteral(" s");
inline const QString PassiveAddressRefused =
    QStringLiteral("The address for outside clients must be an IPv4 address or a host name, or empty.");
// Equal ports are within this wording: 50000 to 50000 is a range of one port.
inline const QString PassivePortsRefused = QStringLiteral("The first port must not be above the last.");
// The stored limits reach the server in PushButton3_Pressed, just before it starts listening.
inline const QString NetworkAppliesAtListen = QStringLiteral(
    "Clients from outside the local networks are told the address above; leave it empty when they reach this "
    "machine directly. The settings take effect when Listen is pressed.");
inline const QString NetworkFixedWhileListening = QStringLiteral("Stop listening to change these settings.");

// Status bar.
inline const QString ConnectAt = QStringLiteral("Clients connect to %1");
inline const QString ConnectAddress = QStringLiteral("ftp://%1:%2/");
// Also the first line of the tray icon's tooltip while the server is stopped.
inline const QString NotListening = QStringLiteral("Not listening: press Listen to let clients connect.");
inline const QString CopyAddress = QStringLiteral("Copy");
// One of three notes on protection, with the two below. While the server is stopped,
// ShowListenerState picks by the chosen settings, so the note tells what the next Listen would
// give.
inline const QString PlainFtpWarning =
    QStringLiteral("Plain FTP: passwords and files cross the network readable by anyone on the way.");
inline const QString TlsOfferedWarning = QStringLiteral(
    "TLS offered, not required: clients that do not ask for it send passwords and files readable by anyone.");
inline const QString TlsRequiredNote = QStringLiteral("TLS required: passwords and files cross the network encrypted.");

// Sessions window.
inline const QString SessionsTitle = QStringLiteral("Sessions");
// The order here is the order of the columns; the array takes its length from the list.
inline const QString SessionHeadings[] = {QStringLiteral("Session"),         QStringLiteral("Client"),
                                          QStringLiteral("User"),            QStringLiteral("Permissions"),
                                          QStringLiteral("Connected Since"),
                                          QStringLiteral("Last Command"),    QStringLiteral("Transfer")};
inline const QString Kick = QStringLiteral("&Kick");
inline const QString KickAll = QStringLiteral("Kick A&ll");
inline const QString TransferRunning = QStringLiteral("%1 at %2/s");
// A download: its file, bytes, size, per cent, rate and the time left at that rate.
inline const QString DownloadRunning = QStringLiteral("%1: %2 of %3 (%4%) at %5/s, %6 left");
inline const QString UploadRunning = QStringLiteral("%1: %2");
inline const QString ConfirmKickAll =
    QStringLiteral("End all %1 sessions? Each client is told the server's operator ended it, and is disconnected.");
// Asked only while sessions are connected. A yes is remembered, so the close that follows does not
// ask again.
inline const QString ConfirmQuitWithClients =
    QStringLiteral("%1 clients are connected. Quit and disconnect them? Transfers under way are cut short.");

// Menu bar.
inline const QString FileMenu = QStringLiteral("&File");
inline const QString TlsSettings = QStringLiteral("TLS Settings...");
inline const QString NetworkSettings = QStringLiteral("Network Settings...");
// The greeting's item.
inline const QString Greeting = QStringLiteral("Greeting...");
inline const QString GreetingTitle = QStringLiteral("Greeting");
// 220 is the FTP reply code for a server ready for a new user; the operator types only what comes
// after it.
inline const QString GreetingLabel = QStringLiteral("The text clients are greeted with (after \"220 \"):");
// The limits are spelled out in words here, so they have to be kept in step with what IsBannerText
// accepts. The earlier greeting stays in use.
inline const QString GreetingRefused =
    QStringLiteral("A greeting is one line of at most 512 characters, without control characters; it was not changed.");
inline const QString Quit = QStringLiteral("Quit");
// The transfer log's items.
inline const QString TransferLog = QStringLiteral("Transfer Log...");
// Enabled only while a transfer log is set; choosing it sets an empty path, which means none.
inline const QString TransferLogOff = QStringLiteral("Stop Transfer Log");
inline const QString TransferLogTitle = QStringLiteral("Transfer Log: Append To");
// The log's copy in a file.
inline const QString LogToFile = QStringLiteral("Log to File...");
inline const QString LogToFileOff = QStringLiteral("Stop Logging to File");
inline const QString LogToFileTitle = QStringLiteral("Log to File: Append To");
// %1 is the file and %2 the reason. This text and the next are handed to the log file as a pair in
// winServer's constructor, "not opened" first.
inline const QString LogFileNotOpened = QStringLiteral("Log file %1 not opened: %2");
inline const QString LogFileNotWritten = QStringLiteral("Log file %1 not written: %2");
// Start-up and the tray.
inline const QString ListenAtStart = QStringLiteral("Listen When the Window Opens");
// Disabled where the desktop has no system tray. Quit in the File menu ends the program even when
// this is ticked.
inline const QString CloseToTray = QStringLiteral("Close to Tray");
// The tray icon's tooltip: the listener's state, then the sessions connected.
inline QString TrayToolTip(const QString& listener, qint64 sessions)
{
    // Two whole texts instead of an added "s", so each can be reworded freely; 0 takes the plural.
    // The listener's text goes in first and the count is then put into the result, so that text
    // must arrive with its own markers filled. With 1 session the second line reads "1 session
    // connected".
    return (sessions == 1 ? QStringLiteral("%1\n%2 session connected") : QStringLiteral("%1\n%2 sessions connected"))
        .arg(listener)
        .arg(sessions);
}
// A line of the log's file: the date, then the line as Copy gives it.
inline const QString LogFileLine = QStringLiteral("%1 %2\n");
// The menus share the Alt keys with the window's controls: F, V and H have to stay clear of L, O,
// P, I, A, R and N.
inline const QString ViewMenu = QStringLiteral("&View");
inline const QString Sessions = QStringLiteral("Sessions");
inline const QString HelpMenu = QStringLiteral("&Help");
inline const QString About = QStringLiteral("About");
inline const QString LicenseAgreement = QStringLiteral("License Agreement");
inline const QString AboutText = QStringLiteral("%1 %2\n\nA desktop FTP server: clients log on with the accounts kept "
                                                "here, each inside its own root folder.");
} // namespace WindowTexts
