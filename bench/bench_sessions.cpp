// What the Sessions window costs the server: the window listens on
// 127.0.0.1, 20 curl processes each download a 256 MiB file (rate-limited, so
// that all 20 transfers run for the whole measurement), and the event loop's
// turns are timed as bench_log times them, first with the Sessions window
// closed, then open (following the sessions twice a second).
//
// Usage: bench_sessions [seconds-per-phase]   (default 5)
// Needs curl. Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "window/SessionsWindow.h"
#include "window/winServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kClients = 20;

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1))];
}

// The gaps between turns of the event loop over `seconds`.
std::vector<double> TurnGaps(int seconds)
{
    std::vector<double> gaps;
    QElapsedTimer clock;
    qint64 previous = -1;
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (previous >= 0)
            gaps.push_back(double(now - previous) / 1e6);
        previous = now;
        if (now > qint64(seconds) * 1000000000) {
            turn.stop();
            loop.quit();
        }
    });
    clock.start();
    turn.start();
    loop.exec();
    return gaps;
}

void Report(const char* title, const std::vector<double>& gaps)
{
    std::printf("%s\n  turns %zu; turn of the event loop %.3f ms median, %.3f ms p99, %.3f ms longest\n", title,
                gaps.size(), Percentile(gaps, 0.5), Percentile(gaps, 0.99),
                gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = application.arguments().size() > 1 ? application.arguments().at(1).toInt() : 5;

    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    QFile big(root + QStringLiteral("/big.bin"));
    if (!big.open(QIODevice::WriteOnly) || !big.resize(256 * 1024 * 1024))
        return 1;
    big.close();
    QFile users(scratch.filePath(QStringLiteral("Users.txt")));
    if (!users.open(QIODevice::WriteOnly) || users.write(QStringLiteral("bench\tbench\t%1\n").arg(root).toUtf8()) < 0)
        return 1;
    users.close();

    WindowServices services;
    services.UsersFilePath = [&] { return users.fileName(); };
    services.SettingsPath = [&] { return scratch.filePath(QStringLiteral("window.conf")); };
    winServer window(services);
    window.show();
    const quint16 port = FreeLoopbackPort();
    window.findChild<QComboBox*>(QStringLiteral("nic"))->setEditText(QStringLiteral("127.0.0.1"));
    window.findChild<QLineEdit*>(QStringLiteral("Port"))->setText(QString::number(port));
    window.findChild<QPushButton*>(QStringLiteral("PushButton3"))->click();
    if (!window.IsListening())
        return 1;

    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<QProcess>();
        client->start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--limit-rate"), QStringLiteral("4M"),
                                              QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("ftp://bench:bench@127.0.0.1:%1/big.bin").arg(port)});
        clients.push_back(std::move(client));
    }
    // Until every client is logged on and downloading.
    const auto running = [&] {
        int transfers = 0;
        for (const SessionSummary& session : window.Core().Connected().Summaries())
            transfers += session.TransferBytes ? 1 : 0;
        return transfers;
    };
    QElapsedTimer settling;
    settling.start();
    while (running() < kClients && settling.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%d clients downloading through the window's server (%d transfers running)\n\n", kClients, running());

    Report("Sessions window closed:", TurnGaps(seconds));
    SessionsWindow& sessions = window.ShowSessions();
    Report("Sessions window open:", TurnGaps(seconds));
    std::printf("  rows shown: %d; transfers still running: %d\n", sessions.Rows().rowCount(), running());
    // One refresh on its own: what each of the two a second adds to a turn.
    std::vector<double> refreshes;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer one;
        one.start();
        sessions.Refresh();
        refreshes.push_back(double(one.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    std::printf("  one refresh of the list (20 rows) %.3f ms median, %.3f ms longest\n", Percentile(refreshes, 0.5),
                *std::max_element(refreshes.begin(), refreshes.end()));

    for (auto& client : clients)
        client->kill();
    for (auto& client : clients)
        client->waitForFinished(5000);
    window.Core().StopListening();
    return 0;
}
