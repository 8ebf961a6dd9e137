#include "service/ServiceMain.h"

#include "accounts/AccountTable.h"
#include "platform/DataPlane.h"
#include "platform/EpollDispatcher.h"
#include "platform/FileItem.h"
#include "service/HeadlessOptions.h"
#include "service/HeadlessServer.h"
#include "service/UserCommand.h"

#include <QCoreApplication>
#include <QThread>
#include <QSemaphore>
#include <QThreadPool>

#include <cstdio>
#include <memory>

QString ExecutableName(Executable executable)
{
    return executable == Executable::Window ? QStringLiteral("tavrin-ftp") : QStringLiteral("tavrin-ftpd");
}

// SECURITY: password checks run on the global thread pool, and each Argon2id check holds
// 19 MiB while it runs: a cap on the pool bounds that memory whatever the core
// count (25 logons at once would otherwise take 19 MiB per core), and leaving a
// core to the event loop keeps its replies prompt while a burst is checked.
void ArrangeThreads()
{
    QThreadPool::globalInstance()->setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, 2));
    SetThreadRole(ThreadRole::Prompt);
}

// SECURITY: a thread's event dispatcher needs a descriptor, and Qt ends the
// process when it cannot have one. Every worker thread is made now, while
// descriptors are at hand, and kept: clients that take every descriptor then
// cost a wait in the backlog, never the process.
void StartWorkerThreads()
{
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    // Each task holds its thread until all have started, so that each is
    // given a thread of its own.
    struct Gate {
        QSemaphore Started;
        QSemaphore Go;
    };
    const auto gate = std::make_shared<Gate>();
    const int count = pool.maxThreadCount();
    for (int task = 0; task < count; ++task) {
        pool.start([gate] {
            gate->Started.release();
            gate->Go.acquire();
        });
    }
    gate->Started.acquire(count);
    gate->Go.release(count);
    DataPlane::StartThreads();
}

void NameApplication()
{
    QCoreApplication::setApplicationName(ExecutableName(Executable::Window));
    QCoreApplication::setApplicationVersion(ProgramVersion());
}

int RunService(int argc, char* argv[], Executable executable)
{
    // Without a window nothing needs GLib's main loop. The loop's thread
    // watches its sockets through epoll, whose turn costs what the ready
    // sockets cost, not what every connected one does; other threads that
    // run a Qt loop get Qt's own poll dispatcher, which coalesces wake-ups
    // better than GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication application(argc, argv);
    NameApplication();
    const QByteArray name = ExecutableName(executable).toUtf8();
    const QStringList arguments = application.arguments().mid(1);
    // The daemon shares the users file of the window installed beside it.
    const auto daemonUsersFile = [] {
        return UsersFilePathFor(FileItem::ExecutableFolder(), ExecutableName(Executable::Window));
    };
    if (executable == Executable::Daemon && arguments.value(0) == QStringLiteral("user"))
        return RunUserCommand(arguments.mid(1), daemonUsersFile());
    // The daemon, like the FTP daemons beside it, has a configuration file in
    // /etc that it reads when there is one; the window keeps its own settings.
    const QString defaultConfig = executable == Executable::Daemon ? kDaemonConfigFile : QString();
    const auto readSettings = [&] {
        HeadlessCommand read = ParseHeadlessArguments(arguments, NetworkInterfaces(), defaultConfig);
        if (executable == Executable::Daemon && read.Options.UsersFile.isEmpty())
            read.Options.UsersFile = daemonUsersFile();
        return read;
    };
    const HeadlessCommand command = readSettings();
    switch (command.What) {
    case HeadlessCommand::Action::ShowHelp:
        std::fputs(qPrintable(HeadlessUsage(executable)), stdout);
        return 0;
    case HeadlessCommand::Action::ShowVersion:
        std::puts(qPrintable(ProgramVersion()));
        return 0;
    case HeadlessCommand::Action::Fail:
        std::fprintf(stderr, "%s: %s\n", name.constData(), qPrintable(command.Error));
        return 2;
    case HeadlessCommand::Action::Serve:
        break;
    }
    StartWorkerThreads();
    HeadlessServer server(command.Options);
    server.ReadSettings = readSettings;
    if (!server.Start())
        return 2;
    return application.exec();
}
