/*
 * Keeps the window's choices in an INI file between runs, using QSettings. Load and Save go
 * through the same key constants, so what one writes the other finds, and a missing key falls back
 * to a value that suits a first run. The network limits take a path of their own, LoadNetwork and
 * SaveNetwork, because they are accepted or refused as a set. winServer loads once while it is
 * constructed, and saves when it closes, hides to the tray or switches to another users file.
 */
#include "window/WindowSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
// The part before the slash becomes the INI section: "listener/port" is stored as port under
// [listener]. A renamed key no longer finds the value stored under the old name, and Load quietly
// uses the fallback.
const QString kInterface = QStringLiteral("listener/interface");
const QString kPort = QStringLiteral("listener/port");
const QString kInactivityTimeout = QStringLiteral("listener/inactivityTimeout");
const QString kAllowLinksOutsideRoot = QStringLiteral("sessions/allowLinksOutsideRoot");
const QString kGeometry = QStringLiteral("window/geometry");
const QString kTlsCertificate = QStringLiteral("tls/certificateFile");
const QString kTlsKey = QStringLiteral("tls/keyFile");
const QString kTlsRequired = QStringLiteral("tls/required");
const QString kTlsAnonymousExempt = QStringLiteral("tls/anonymousExempt");
const QString kTlsRequireReuse = QStringLiteral("tls/requireSessionReuse");
const QString kTransferLog = QStringLiteral("log/transferLog");
const QString kLogFile = QStringLiteral("log/logFile");
const QString kListenAtStart = QStringLiteral("listener/listenAtStart");
const QString kListeningAtClose = QStringLiteral("listener/listeningAtClose");
const QString kCloseToTray = QStringLiteral("window/closeToTray");
const QString kBanner = QStringLiteral("greeting/banner");
const QString kUsersFile = QStringLiteral("accounts/usersFile");
const QString kAnonymousPermissions = QStringLiteral("accounts/anonymousPermissions");

const QString kPassiveAddress = QStringLiteral("network/passiveAddress");
const QString kPassivePortLow = QStringLiteral("network/passivePortLow");
const QString kPassivePortHigh = QStringLiteral("network/passivePortHigh");
const QString kMaximumSessions = QStringLiteral("network/maximumSessions");
const QString kMaximumPerAddress = QStringLiteral("network/maximumPerAddress");
const QString kIdleSeconds = QStringLiteral("network/idleSeconds");

// All or nothing: one refused value discards the others too, so a bad port range also drops a good
// PassiveAddress. Mixing stored values with defaults could give a set that nobody chose.
NetworkLimits LoadNetwork(const QSettings& file)
{
    const NetworkLimits defaults;
    NetworkLimits limits;
    // No fallback is given, so a missing key gives an empty address.
    limits.PassiveAddress = file.value(kPassiveAddress).toString();
    // Checked before they are narrowed to ports: 70000 must not become 4464.
    const uint low = file.value(kPassivePortLow, defaults.PassivePortLow).toUInt();
    // Text that is no number converts to 0, not to the default: "abc" reaches the range check as
    // 0.
    const uint high = file.value(kPassivePortHigh, defaults.PassivePortHigh).toUInt();
    if (!NetworkLimits::IsPassivePortRange(low, high))
        return defaults;
    limits.PassivePortLow = quint16(low);
    limits.PassivePortHigh = quint16(high);
    limits.MaximumSessions = file.value(kMaximumSessions, defaults.MaximumSessions).toInt();
    limits.MaximumPerAddress = file.value(kMaximumPerAddress, defaults.MaximumPerAddress).toInt();
    limits.IdleSeconds = file.value(kIdleSeconds, defaults.IdleSeconds).toInt();
    // Judged only once every field is filled in, since IsValid looks at the whole set.
    return limits.IsValid() ? limits : defaults;
}

// Writes without checking; LoadNetwork applies the rules when the values come back.
void SaveNetwork(QSettings& file, const NetworkLimits& limits)
{
    file.setValue(kPassiveAddress, limits.PassiveAddress);
    file.setValue(kPassivePortLow, limits.PassivePortLow);
    file.setValue(kPassivePortHigh, limits.PassivePortHigh);
    file.setValue(kMaximumSessions, limits.MaximumSessions);
    file.setValue(kMaximumPerAddress, limits.MaximumPerAddress);
    file.setValue(kIdleSeconds, limits.IdleSeconds);
}
} // namespace

// A path with no file behaves like an empty file, so the first run gets the fallbacks below and no
// error.
WindowSettings WindowSettings::Load(const QString& path)
{
    // IniFormat gives the same kind of file on every platform; the native format would mean the
    // registry on Windows.
    const QSettings file(path, QSettings::IniFormat);
    WindowSettings settings;
    settings.Interface = file.value(kInterface).toString();
    // Kept as the text typed, not as a number: PortFromText judges it when Listen is pressed.
    settings.Port = file.value(kPort).toString();
    // The fallbacks of the switches repeat the initialisers in WindowSettings and TlsChoice;
    // change both together.
    settings.InactivityTimeout = file.value(kInactivityTimeout, false).toBool();
    settings.AllowLinksOutsideRoot = file.value(kAllowLinksOutsideRoot, false).toBool();
    settings.Geometry = file.value(kGeometry).toByteArray();
    settings.Tls.CertificateFile = file.value(kTlsCertificate).toString();
    settings.Tls.KeyFile = file.value(kTlsKey).toString();
    settings.Tls.Required = file.value(kTlsRequired, false).toBool();
    settings.Tls.AnonymousExempt = file.value(kTlsAnonymousExempt, false).toBool();
    // The one switch that falls back to true: a file without this key keeps the stricter rule.
    settings.Tls.RequireReuse = file.value(kTlsRequireReuse, true).toBool();
    settings.Network = LoadNetwork(file);
    settings.TransferLog = file.value(kTransferLog).toString();
    settings.LogFile = file.value(kLogFile).toString();
    settings.ListenAtStart = file.value(kListenAtStart, false).toBool();
    settings.ListeningAtClose = file.value(kListeningAtClose, false).toBool();
    settings.CloseToTray = file.value(kCloseToTray, false).toBool();
    // Taken unchecked; RestoreSettings uses it only if IsBannerText accepts it.
    settings.Banner = file.value(kBanner).toString();
    settings.UsersFile = file.value(kUsersFile).toString();
    // SECURITY: anything but letters that read as permissions leaves visitors read-only.
    if (const std::optional<FTP::Permissions> allowed = FTP::Permissions::FromLetters(file.value(kAnonymousPermissions).toString()))
        settings.AnonymousPermissions = *allowed;
    return settings;
}

void WindowSettings::Save(const QString& path) const
{
    // Keys already in the file that are not set below stay in it. The values reach the disk at the
    // latest when this object is destroyed on return.
    QSettings file(path, QSettings::IniFormat);
    file.setValue(kInterface, Interface);
    file.setValue(kPort, Port);
    file.setValue(kInactivityTimeout, InactivityTimeout);
    file.setValue(kAllowLinksOutsideRoot, AllowLinksOutsideRoot);
    file.setValue(kGeometry, Geometry);
    file.setValue(kTlsCertificate, Tls.CertificateFile);
    file.setValue(kTlsKey, Tls.KeyFile);
    file.setValue(kTlsRequired, Tls.Required);
    file.setValue(kTlsAnonymousExempt, Tls.AnonymousExempt);
    file.setValue(kTlsRequireReuse, Tls.RequireReuse);
    SaveNetwork(file, Network);
    file.setValue(kTransferLog, TransferLog);
    file.setValue(kLogFile, LogFile);
    file.setValue(kListenAtStart, ListenAtStart);
    file.setValue(kListeningAtClose, ListeningAtClose);
    file.setValue(kCloseToTray, CloseToTray);
    file.setValue(kBanner, Banner);
    file.setValue(kUsersFile, UsersFile);
    // Stored as letters, the form that FromLetters reads back in Load.
    file.setValue(kAnonymousPermissions, AnonymousPermissions.Letters());
}

QString DefaultWindowSettingsPath()
{
    // Qt builds this folder from the application's name, so the name has to be set before the
    // first call.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/window.conf");
}
