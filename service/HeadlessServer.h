#pragma once

#include "service/HeadlessOptions.h"
#include "service/LogBatch.h"
#include "service/ServerCore.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

// The server without a window: the same listener, session factory and
// account table, with log lines on standard output. SIGINT and SIGTERM stop
// listening, save the users file and end the event loop with status 0, or 1
// (the reason on standard error) when the users file could not be saved.
// SIGHUP reloads what the operator may have changed (see Reload). The service
// manager that started the process, if any, hears when it is ready, reloading
// and stopping.
class HeadlessServer : public QObject {
    Q_OBJECT
public:
    explicit HeadlessServer(const HeadlessOptions& options, QObject* parent = nullptr);
    ~HeadlessServer() override;

    // Loads the users file and the TLS certificate, and starts listening;
    // false (with the reason on standard error) when the certificate cannot be used.
    bool Start();
    // Stops listening and writes the hashes of passwords the users file holds
    // in the clear into it (unless its last load was incomplete); false, with
    // the reason on standard error, when saving failed.
    bool Stop();
    // Reads again what the operator changes while the server runs: the users
    // file (which a change of it reloads as well), then the settings.
    void Reload();

    // What the settings are now (the command line and configuration file read
    // again); SIGHUP applies them.
    std::function<HeadlessCommand()> ReadSettings;

private:
    void Loggit(const QString& text);
    void LogSessionLine(const FTP::Server& session, const QString& text);
    void WatchSignals();
    // Applies what can change while sessions run (TLS certificate and policy,
    // greeting, limits, session rules) to the sessions made from now on, and
    // logs what needs a restart.
    void ReloadSettings();
    void ApplySessionSettings(const HeadlessOptions& options);

    HeadlessOptions mOptions;
    QString mUsersFile;
    // Before the core: lines it logs while it goes are still written.
    LogBatch mLog;
    ServerCore mCore;
    std::unique_ptr<QSocketNotifier> mSignalNotifier;
};
