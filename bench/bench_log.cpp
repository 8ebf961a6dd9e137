// How the log list copes with a long log: appends 200,000 lines through
// Loggit in bursts, one burst per turn of the event loop, with the list shown,
// and reports what an operator would feel: the cost of one line, the longest
// stall of the event loop (a burst plus the scrolling and repainting it
// causes), whether the last turns cost more than the first ones, and memory.
// For comparison it runs the same bursts through Qt's stock list view over
// the same model, which lays out every row again after each change.
//
// Usage: bench_log [lines] [lines-per-burst]   (default 200000 100)
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "window/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1))];
}

// Lines like a busy server's: replies and commands of many sessions.
QString SampleLine(int n)
{
    switch (n % 4) {
    case 0: return QStringLiteral("Remote host connected from 127.0.0.1 on port %1").arg(40000 + n % 20000);
    case 1: return QStringLiteral("220 Welcome to Corvane!");
    case 2: return QStringLiteral("RETR /pub/releases/archive-%1.tar.gz").arg(n);
    default: return QStringLiteral("226 Transfer complete.");
    }
}

class PaintWatcher : public QObject {
public:
    bool Painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        Painted = Painted || event->type() == QEvent::Paint;
        return false;
    }
};

struct Figures {
    double TotalMs = 0;
    double AppendUsPerLine = 0;
    std::vector<double> TurnGapsMs; // from one turn of the event loop to the next
    double OneMoreLineMs = 0;
    bool AtEnd = false;
};

// Appends `total` lines, `burst` per turn of the event loop, then one more
// line on the full log, timing the turn that scrolls to it and repaints.
Figures RunBursts(QAbstractItemView& view, const std::function<void(const QString&)>& append, int total, int burst)
{
    Figures figures;
    QElapsedTimer clock;
    double appendMs = 0;
    int appended = 0;
    qint64 previousTurn = -1;
    QStringList lines;
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (previousTurn >= 0)
            figures.TurnGapsMs.push_back(double(now - previousTurn) / 1e6);
        previousTurn = now;
        if (appended >= total) {
            turn.stop();
            loop.quit();
            return;
        }
        lines.clear();
        for (int i = 0; i < std::min(burst, total - appended); ++i)
            lines << SampleLine(appended + i);
        const qint64 start = clock.nsecsElapsed();
        for (const QString& line : std::as_const(lines))
            append(line);
        appendMs += double(clock.nsecsElapsed() - start) / 1e6;
        appended += int(lines.size());
    });
    clock.start();
    turn.start();
    loop.exec();
    figures.TotalMs = double(clock.nsecsElapsed()) / 1e6;
    figures.AppendUsPerLine = appendMs * 1000 / total;

    // Until the list has painted the line.
    PaintWatcher painted;
    view.viewport()->installEventFilter(&painted);
    QElapsedTimer single;
    single.start();
    append(QStringLiteral("226 Transfer complete."));
    while (!painted.Painted && single.elapsed() < 5000)
        QCoreApplication::processEvents();
    figures.OneMoreLineMs = double(single.nsecsElapsed()) / 1e6;
    figures.AtEnd = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
    return figures;
}

void Report(const char* title, const Figures& figures)
{
    const std::vector<double>& gaps = figures.TurnGapsMs;
    const size_t tenth = std::max<size_t>(1, gaps.size() / 10);
    std::printf("%s\n", title);
    std::printf("  total time                      %9.1f ms\n", figures.TotalMs);
    std::printf("  one line appended               %9.3f us (mean)\n", figures.AppendUsPerLine);
    const auto longest = std::max_element(gaps.begin(), gaps.end());
    std::printf("  turn of the event loop          %9.3f ms median, %.3f ms p99, %.3f ms longest (turn %lld)\n",
                Percentile(gaps, 0.5), Percentile(gaps, 0.99), *longest, static_cast<long long>(longest - gaps.begin()));
    std::printf("  first tenth of the turns        %9.3f ms median\n",
                Percentile(std::vector<double>(gaps.begin(), gaps.begin() + tenth), 0.5));
    std::printf("  last tenth of the turns         %9.3f ms median\n",
                Percentile(std::vector<double>(gaps.end() - tenth, gaps.end()), 0.5));
    std::printf("  one more line on the full log   %9.3f ms (append, scroll, paint)%s\n", figures.OneMoreLineMs,
                figures.AtEnd ? "" : "  [NOT scrolled to the end]");
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int total = arguments.size() > 1 ? arguments.at(1).toInt() : 200000;
    const int burst = arguments.size() > 2 ? arguments.at(2).toInt() : 100;
    std::printf("%d lines in bursts of %d, one burst per turn of the event loop\n\n", total, burst);

    {
        LogView log;
        log.resize(816, 403);
        log.show();
        QCoreApplication::processEvents();
        const long rssBefore = ResidentKilobytes();
        const Figures figures = RunBursts(log, [&](const QString& line) { log.Loggit(line); }, total, burst);
        const long rssAfter = ResidentKilobytes();
        Report("Listbox1 (LogView):", figures);

        QElapsedTimer copying;
        copying.start();
        const qsizetype copied = log.Lines().AllText().size();
        std::printf("  Copy All text (%lld characters) %7.1f ms\n", static_cast<long long>(copied),
                    double(copying.nsecsElapsed()) / 1e6);
        std::printf("  resident memory                 %9ld kB before, %ld kB after (%.0f bytes per line)\n\n",
                    rssBefore, rssAfter, double(rssAfter - rssBefore) * 1024 / total);
    }
    {
        LogModel model;
        QListView stock;
        stock.setUniformItemSizes(true);
        stock.setModel(&model);
        stock.resize(816, 403);
        stock.show();
        QCoreApplication::processEvents();
        bool scrollPending = false;
        const Figures figures = RunBursts(
            stock,
            [&](const QString& line) {
                model.Append(line, 0, QTime::currentTime(), false);
                if (!scrollPending) {
                    scrollPending = true;
                    QMetaObject::invokeMethod(
                        &stock,
                        [&] {
                            scrollPending = false;
                            stock.scrollToBottom();
                        },
                        Qt::QueuedConnection);
                }
            },
            total, burst);
        Report("For comparison, QListView (uniform item sizes) over the same model, same coalesced scrolling:", figures);
    }
    return 0;
}
