#include "HeadlessOptions.h"
#include "HeadlessServer.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int RunHeadless(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-ftp"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
    const HeadlessCommand command = ParseHeadlessArguments(application.arguments().mid(1), NetworkInterfaces());
    switch (command.What) {
    case HeadlessCommand::Action::ShowHelp:
        std::fputs(qPrintable(HeadlessUsage()), stdout);
        return 0;
    case HeadlessCommand::Action::ShowVersion:
        std::puts(qPrintable(ProgramVersion()));
        return 0;
    case HeadlessCommand::Action::Fail:
        std::fprintf(stderr, "tavrin-ftp: %s\n", qPrintable(command.Error));
        return 2;
    case HeadlessCommand::Action::Serve:
        break;
    }
    HeadlessServer server(command.Options);
    server.Start();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    return RunHeadless(argc, argv);
}
