#include "service/HeadlessOptions.h"
#include "service/HeadlessServer.h"
#include "window/winServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <cstring>

namespace {

const char* const kApplicationName = "tavrin-ftp";

void NameApplication()
{
    // The name decides the fallback folder of the users file: both front
    // ends must agree on it.
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(ProgramVersion());
}

// Password checks run on the global thread pool, and each Argon2id check holds
// 19 MiB while it runs: a cap on the pool bounds that memory whatever the core
// count (25 logons at once would otherwise take 19 MiB per core), and leaving a
// core to the event loop keeps its replies prompt while a burst is checked.
void BoundPasswordChecks()
{
    QThreadPool::globalInstance()->setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, 2));
}

// --help and --version are answered by the headless front end, which needs no display.
bool WantsHeadless(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--headless", "--help", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

int RunHeadless(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    NameApplication();
    const HeadlessCommand command = ParseHeadlessArguments(application.arguments().mid(1), NetworkInterfaces());
    switch (command.What) {
    case HeadlessCommand::Action::ShowHelp:
        std::fputs(qPrintable(HeadlessUsage()), stdout);
        return 0;
    case HeadlessCommand::Action::ShowVersion:
        std::puts(qPrintable(ProgramVersion()));
        return 0;
    case HeadlessCommand::Action::Fail:
        std::fprintf(stderr, "%s: %s\n", kApplicationName, qPrintable(command.Error));
        return 2;
    case HeadlessCommand::Action::Serve:
        break;
    }
    HeadlessServer server(command.Options);
    if (!server.Start())
        return 2;
    return application.exec();
}

int RunWindow(int argc, char* argv[])
{
    QApplication application(argc, argv);
    NameApplication();
    // QApplication has taken its own options (-platform and the like) out.
    if (const QStringList rest = application.arguments().mid(1); !rest.isEmpty()) {
        std::fprintf(stderr, "%s: the window takes no options; %s needs --headless (see --help)\n", kApplicationName,
                     qPrintable(rest.first()));
        return 2;
    }
    winServer window;
    window.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    BoundPasswordChecks();
    return WantsHeadless(argc, argv) ? RunHeadless(argc, argv) : RunWindow(argc, argv);
}
