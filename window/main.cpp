#include "platform/Machine.h"
#include "service/ServiceMain.h"
#include "window/winServer.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered by the service, which needs no display.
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

int RunWindow(int argc, char* argv[])
{
    QApplication application(argc, argv);
    NameApplication();
    // QApplication has taken its own options (-platform and the like) out.
    if (const QStringList rest = application.arguments().mid(1); !rest.isEmpty()) {
        std::fprintf(stderr, "%s: the window takes no options; %s needs --headless (see --help)\n",
                     qPrintable(ExecutableName(Executable::Window)), qPrintable(rest.first()));
        return 2;
    }
    StartWorkerThreads();
    winServer window;
    // Another window holds the users file: its message, naming that window's
    // process, is all this one shows, and dismissing it ends the program.
    if (window.HoldsUsersFile())
        window.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    ArrangeThreads();
    RaiseOpenFilesLimit();
    return WantsHeadless(argc, argv) ? RunService(argc, argv, Executable::Window) : RunWindow(argc, argv);
}
