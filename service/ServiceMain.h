#pragma once

#include <QString>

// The two executables that run the service: the window (whose --headless runs
// the service without it) and the daemon, which is built without Qt Gui and
// Widgets so that a machine without a display needs no GUI library.
enum class Executable { Window, Daemon };

QString ExecutableName(Executable executable);

// The daemon's configuration file, read when it exists and no --config is given.
inline const QString kDaemonConfigFile = QStringLiteral("/etc/tavrin-ftpd.conf");

// What both executables set up on their main thread, the event loop's,
// before anything else runs: password checks leave a core to the loop, and
// the loop's thread runs as soon as it wakes.
void ArrangeThreads();
// Once the application object exists: makes the worker threads, which then
// stay for the program's life.
void StartWorkerThreads();
// Needs the application object; both executables agree on the name, which
// decides the per-user configuration folder of the users file.
void NameApplication();

// Runs the service from the command line after the program name; creates the
// application object. Returns the exit status.
int RunService(int argc, char* argv[], Executable executable);
