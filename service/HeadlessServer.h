#pragma once

#include "service/HeadlessOptions.h"
#include "service/ServerCore.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// The server without a window: the same listener, session factory and
// account table, with log lines on standard output. SIGINT and SIGTERM stop
// listening, save the users file and end the event loop with status 0, or 1
// (the reason on standard error) when the users file could not be saved.
class HeadlessServer : public QObject {
    Q_OBJECT
public:
    explicit HeadlessServer(const HeadlessOptions& options, QObject* parent = nullptr);
    ~HeadlessServer() override;

    // Loads the users file and the TLS certificate, and starts listening;
    // false (with the reason on standard error) when the certificate cannot be used.
    bool Start();
    // Stops listening and saves the users file (unless its last load was
    // incomplete); false, with the reason on standard error, when saving failed.
    bool Stop();

private:
    void Loggit(const QString& text);
    void WatchTerminationSignals();

    HeadlessOptions mOptions;
    QString mUsersFile;
    ServerCore mCore;
    std::unique_ptr<QSocketNotifier> mSignalNotifier;
};
