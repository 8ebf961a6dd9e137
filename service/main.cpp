// tavrin-ftpd: the service alone, for machines without a display.

#include "platform/Machine.h"
#include "service/ServiceMain.h"

int main(int argc, char* argv[])
{
    ArrangeThreads();
    RaiseOpenFilesLimit();
    return RunService(argc, argv, Executable::Daemon);
}
