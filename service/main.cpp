// tavrin-ftpd: the service alone, for machines without a display.

#include "service/ServiceMain.h"

int main(int argc, char* argv[])
{
    ArrangeThreads();
    return RunService(argc, argv, Executable::Daemon);
}
