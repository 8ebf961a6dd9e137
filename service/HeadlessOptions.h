#pragma once

#include "ftp/Limits.h"
#include "ftp/Replies.h"
#include "platform/Machine.h"
#include "service/NetworkLimits.h"
#include "service/ServiceMain.h"

#include <QString>
#include <QStringList>
#include "ftp/SessionGrant.h"

#include <optional>
#include <variant>

// The command line of the headless server.
struct HeadlessOptions {
    NetworkInterface Interface;
    quint16 Port = FTP::Limits::kDefaultControlPort;
    QString UsersFile;                   // empty: the default users file
    std::optional<QString> AnonymousRoot; // set: anonymous logon on, with this root
    FTP::Permissions AnonymousPermissions{FTP::Permissions::Read};
    bool InactivityTimeout = false;
    bool AllowLinksOutsideRoot = false;
    // TLS: offered when both files are named.
    QString TlsCertificate;
    QString TlsKey;
    bool TlsRequired = false;
    bool TlsRequireReuse = true;
    bool TlsAnonymousExempt = false;
    QString Banner = FTP::Text::DefaultBanner;
    QString ConfigFile; // the configuration file read, if any
    NetworkLimits Network;
    QString TransferLog; // empty: no transfer log
};

struct HeadlessCommand {
    enum class Action { Serve, ShowHelp, ShowVersion, Fail } What = Action::Serve;
    HeadlessOptions Options;
    QString Error; // for Fail: one line for standard error
};

// Reads the arguments after the program name ("--headless" may stand among
// them: the daemon takes it too, so that a command line moves between the two).
// The default interface is the first with an IPv4 address other than 0.0.0.0,
// else the machine's first.
// "--config FILE" names a configuration file: one "key = value" a line, the
// keys named as the long options, flags set by yes/no or true/false, whole
// lines of comment after "#". Options on the command line win over it.
// Without --config, defaultConfigFile is read when it exists.
HeadlessCommand ParseHeadlessArguments(const QStringList& arguments, const QList<NetworkInterface>& interfaces,
                                       const QString& defaultConfigFile = {});
// The options one line of a configuration file stands for; the reason when
// the line cannot be taken.
std::variant<QStringList, QString> ConfigLineArguments(const QString& line);

// Whether a text may be the 220 greeting: one line, no control character,
// not empty, at most the limit's length.
bool IsBannerText(const QString& text);

QString HeadlessUsage(Executable executable);
QString ProgramVersion();
