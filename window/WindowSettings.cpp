#include "window/WindowSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kInterface = QStringLiteral("listener/interface");
const QString kPort = QStringLiteral("listener/port");
const QString kInactivityTimeout = QStringLiteral("listener/inactivityTimeout");
const QString kGeometry = QStringLiteral("window/geometry");
} // namespace

WindowSettings WindowSettings::Load(const QString& path)
{
    const QSettings file(path, QSettings::IniFormat);
    WindowSettings settings;
    settings.Interface = file.value(kInterface).toString();
    settings.Port = file.value(kPort).toString();
    settings.InactivityTimeout = file.value(kInactivityTimeout, false).toBool();
    settings.Geometry = file.value(kGeometry).toByteArray();
    return settings;
}

void WindowSettings::Save(const QString& path) const
{
    QSettings file(path, QSettings::IniFormat);
    file.setValue(kInterface, Interface);
    file.setValue(kPort, Port);
    file.setValue(kInactivityTimeout, InactivityTimeout);
    file.setValue(kGeometry, Geometry);
}

QString DefaultWindowSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/window.conf");
}
