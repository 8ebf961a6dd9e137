#include "platform/LastClose.h"

#include "platform/Machine.h"

#include <QThreadPool>
#include <fcntl.h>
#include <unistd.h>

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
        static thread_local const bool yields = (SetThreadRole(ThreadRole::Bulk, kNiceLevelsBelowTheProgram), true);
        Q_UNUSED(yields);
        ::close(descriptor);
    });
}
