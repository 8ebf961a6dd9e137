#include "window/WindowSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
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
} // namespace

WindowSettings WindowSettings::Load(const QString& path)
{
    const QSettings file(path, QSettings::IniFormat);
    WindowSettings settings;
    settings.Interface = file.value(kInterface).toString();
    settings.Port = file.value(kPort).toString();
    settings.InactivityTimeout = file.value(kInactivityTimeout, false).toBool();
    settings.AllowLinksOutsideRoot = file.value(kAllowLinksOutsideRoot, false).toBool();
    settings.Geometry = file.value(kGeometry).toByteArray();
    settings.Tls.CertificateFile = file.value(kTlsCertificate).toString();
    settings.Tls.KeyFile = file.value(kTlsKey).toString();
    settings.Tls.Required = file.value(kTlsRequired, false).toBool();
    settings.Tls.AnonymousExempt = file.value(kTlsAnonymousExempt, false).toBool();
    settings.Tls.RequireReuse = file.value(kTlsRequireReuse, true).toBool();
    settings.TransferLog = file.value(kTransferLog).toString();
    return settings;
}

void WindowSettings::Save(const QString& path) const
{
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
    file.setValue(kTransferLog, TransferLog);
}

QString DefaultWindowSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/window.conf");
}
