#pragma once

#include "ftp/SessionGrant.h"
#include "service/NetworkLimits.h"

#include <QByteArray>
#include <QString>

// The TLS that Listen offers. Only where the files are: never what they hold.
struct TlsChoice {
    QString CertificateFile; // PEM
    QString KeyFile;         // PEM
    bool Required = false;
    bool AnonymousExempt = false;
    bool RequireReuse = true;

    // With no file named the server speaks plain FTP only.
    bool IsOn() const { return !CertificateFile.isEmpty() || !KeyFile.isEmpty(); }
    bool operator==(const TlsChoice&) const = default;
};

// What the window remembers between runs, in the per-user configuration
// folder. Not the accounts (the users file keeps them) and not whether
// anonymous logon is on, which every run starts without.
struct WindowSettings {
    QString Interface; // the IPv4 address picked
    QString Port;
    bool InactivityTimeout = false;
    bool AllowLinksOutsideRoot = false;
    QByteArray Geometry; // as QWidget::saveGeometry gives it
    TlsChoice Tls;
    // File > Network Settings; what the file holds that the rules refuse
    // gives the defaults.
    NetworkLimits Network;
    QString TransferLog; // empty: none
    QString LogFile;     // the log's copy; empty: none
    bool ListenAtStart = false;
    // The window was listening when it last closed: it listens again when it opens.
    bool ListeningAtClose = false;
    bool CloseToTray = false;
    QString Banner;      // empty, or refused by the greeting's rules: the default
    QString UsersFile;   // chosen by the operator; empty: the default place
    // What anonymous visitors may do once anonymous logon is on.
    FTP::Permissions AnonymousPermissions{FTP::Permissions::Read};

    // Nothing remembered yet gives empty texts and no geometry.
    static WindowSettings Load(const QString& path);
    void Save(const QString& path) const;
};

// "window.conf" in the application's per-user configuration folder.
QString DefaultWindowSettingsPath();
