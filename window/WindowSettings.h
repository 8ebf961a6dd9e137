#pragma once

#include <QByteArray>
#include <QString>

// What the window remembers between runs, in the per-user configuration
// folder. Not the accounts (the users file keeps them) and not the anonymous
// setting, which every run starts without.
struct WindowSettings {
    QString Interface; // the IPv4 address picked
    QString Port;
    bool InactivityTimeout = false;
    QByteArray Geometry; // as QWidget::saveGeometry gives it

    // Nothing remembered yet gives empty texts and no geometry.
    static WindowSettings Load(const QString& path);
    void Save(const QString& path) const;
};

// "window.conf" in the application's per-user configuration folder.
QString DefaultWindowSettingsPath();
