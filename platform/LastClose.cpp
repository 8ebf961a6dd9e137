#include "platform/LastClose.h"

#include "platform/Machine.h"

#include <QThreadPool>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Freeing memory and blocks yields to the program's other work.
constexpr int kNiceLevelsBelowTheProgram = 10;

QThreadPool& ClosingThread()
{
    // Never destroyed: a close still waiting at exit is the kernel's to do.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

// Once for each thread the pool makes.
void YieldToTheProgram()
{
    thread_local bool yields = false;
    if (!std::exchange(yields, true))
        SetThreadRole(ThreadRole::Bulk, kNiceLevelsBelowTheProgram);
}

} // namespace

int LastClose::Hold(const QByteArray& nativePath)
{
    return ::open(nativePath.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void LastClose::Release(int descriptor)
{
    if (descriptor < 0)
        return;
    ClosingThread().start([descriptor] {
        YieldToTheProgram();
        ::close(descriptor);
    });
}
