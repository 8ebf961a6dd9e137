// How long the server takes to build the listing of a large folder in each
// form: reading the folder once, the facts of every entry, the lines and
// their bytes. Figures only.
//
//   build/bench/listing_bench [files]   (20000 by default)

#include "FileFacts.h"
#include "ListingFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <ctime>

namespace {

// CPU time of this thread: steadier than wall time on a shared machine.
qint64 ThreadNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    QTemporaryDir folder;
    for (int i = 0; i < files; ++i) {
        QFile file(folder.filePath(QStringLiteral("file-%1.txt").arg(i, 6, 10, QChar(u'0'))));
        file.open(QIODevice::WriteOnly);
    }
    const FileItem item = FileItem::ForPath(folder.path());
    QTextStream out(stdout);
    for (const FTP::ListingMode mode : {FTP::ListingMode::LIST, FTP::ListingMode::NLST, FTP::ListingMode::MLSD}) {
        qint64 best = std::numeric_limits<qint64>::max();
        qint64 bestCpu = best;
        qsizetype bytes = 0;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            const qint64 cpuStart = ThreadNanoseconds();
            QString text;
            for (const FileFacts& entry : FolderEntries(item, mode != FTP::ListingMode::NLST))
                text += FTP::ListingLine(mode, entry, entry.Name);
            bytes = FTP::ListingBytes(text, false).size();
            best = std::min(best, timer.nsecsElapsed());
            bestCpu = std::min(bestCpu, ThreadNanoseconds() - cpuStart);
        }
        const char* name = mode == FTP::ListingMode::LIST ? "LIST" : mode == FTP::ListingMode::NLST ? "NLST" : "MLSD";
        out << name << " of " << files << " entries: " << QString::number(best / 1e6, 'f', 1) << " ms (CPU " << QString::number(bestCpu / 1e6, 'f', 1) << " ms), " << bytes
            << " bytes (best of 5)\n";
    }
    return 0;
}
