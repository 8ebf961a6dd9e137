// Takes the README's pictures: opens the window on a scratch users file,
// listens on 127.0.0.1, lets a real client (Python's ftplib) log in and walk
// the folders, then saves what the X screen shows of the window as a PNG.
// Then two more clients connect, one downloading slowly and one idle, and the
// Sessions window is saved as a second PNG while they are connected.
// Run it through tools/window-screenshot.sh, which gives it a virtual X screen.

#include "window/SessionsWindow.h"
#include "window/winServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int Fail(const char* what)
{
    std::fprintf(stderr, "window_screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-ftp"));
    if (application.arguments().size() != 3)
        return Fail("usage: window_screenshot WINDOW.png SESSIONS.png");
    const QString output = application.arguments().at(1);
    const QString sessionsOutput = application.arguments().at(2);

    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("ftp-root"));
    QDir().mkpath(root + QStringLiteral("/reports"));
    const QString usersFile = scratch.filePath(QStringLiteral("Users.txt"));
    // A password in the clear is hashed when the file is loaded.
    if (!WriteFile(root + QStringLiteral("/readme.txt"), "Hello from the FTP root.\n")
        || !WriteFile(root + QStringLiteral("/reports/q4.txt"), "Fourth quarter.\n")
        || !WriteFile(usersFile, QStringLiteral("alice\tsecret\t%1\nbob\tsecret\t%1\n").arg(root).toUtf8()))
        return Fail("cannot write the scratch files");
    QFile big(root + QStringLiteral("/reports/archive.bin"));
    if (!big.open(QIODevice::WriteOnly) || !big.resize(256 * 1024 * 1024))
        return Fail("cannot write the scratch files");
    big.close();

    WindowServices services;
    services.UsersFilePath = [usersFile] { return usersFile; };
    const QString settingsFile = scratch.filePath(QStringLiteral("window.conf"));
    services.SettingsPath = [settingsFile] { return settingsFile; };
    winServer window(services);
    window.show();

    auto* nic = window.findChild<QComboBox*>(QStringLiteral("nic"));
    const int loopback = nic->findText(QStringLiteral("127.0.0.1"));
    if (loopback < 0)
        return Fail("no 127.0.0.1 interface");
    nic->setCurrentIndex(loopback);
    const quint16 port = FreeLoopbackPort();
    window.findChild<QLineEdit*>(QStringLiteral("Port"))->setText(QString::number(port));
    window.findChild<QCheckBox*>(QStringLiteral("InactiveKick"))->setChecked(true);
    window.findChild<QPushButton*>(QStringLiteral("PushButton3"))->click();
    window.findChild<QPushButton*>(QStringLiteral("PushButton1"))->click();
    if (!window.IsListening())
        return Fail("the window does not listen");

    // A real client's session, from another process.
    const QString session = QStringLiteral(
        "import ftplib, sys\n"
        "ftp = ftplib.FTP()\n"
        "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
        "ftp.login('alice', 'secret')\n"
        "ftp.pwd()\n"
        "ftp.retrlines('LIST', lambda line: None)\n"
        "ftp.retrbinary('RETR readme.txt', lambda data: None)\n"
        "ftp.cwd('reports')\n"
        "ftp.sendcmd('SIZE q4.txt')\n"
        "ftp.quit()\n");
    QProcess client;
    client.start(QStringLiteral("python3"), {QStringLiteral("-c"), session, QString::number(port)});
    int status = 1;
    // Two more clients for the Sessions window: a slow download and an idle logon.
    const QString downloader = QStringLiteral(
        "import ftplib, sys, time\n"
        "ftp = ftplib.FTP()\n"
        "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
        "ftp.login('alice', 'secret')\n"
        "ftp.cwd('reports')\n"
        "ftp.retrbinary('RETR archive.bin', lambda block: time.sleep(0.01), blocksize=65536)\n");
    const QString idler = QStringLiteral(
        "import ftplib, sys, time\n"
        "ftp = ftplib.FTP()\n"
        "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
        "ftp.login('bob', 'secret')\n"
        "ftp.nlst()\n"
        "time.sleep(30)\n");
    QProcess downloading;
    QProcess idle;
    const auto grab = [&](QWidget& widget, const QString& file) {
        const QRect frame = widget.frameGeometry();
        return widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(file);
    };
    QObject::connect(&client, &QProcess::finished, &application, [&](int exitCode) {
        if (exitCode != 0) {
            std::fprintf(stderr, "the client failed: %s\n", client.readAllStandardError().constData());
            application.exit(1);
            return;
        }
        // Let the last log lines arrive and the window repaint before the grab.
        QTimer::singleShot(500, &application, [&] {
            if (!grab(window, output)) {
                application.exit(1);
                return;
            }
            downloading.start(QStringLiteral("python3"), {QStringLiteral("-c"), downloader, QString::number(port)});
            idle.start(QStringLiteral("python3"), {QStringLiteral("-c"), idler, QString::number(port)});
            SessionsWindow& sessions = window.ShowSessions();
            sessions.move(window.geometry().topLeft() + QPoint(40, 60));
            // Both logged on and the download under way for a few refreshes.
            auto* poll = new QTimer(&application);
            QObject::connect(poll, &QTimer::timeout, &application, [&, poll] {
                int loggedOn = 0;
                qint64 moved = 0;
                for (const SessionSummary& session : window.Core().Connected().Summaries()) {
                    loggedOn += session.User.isEmpty() ? 0 : 1;
                    moved += session.TransferBytes.value_or(0);
                }
                if (loggedOn < 2 || moved < 4 * 1024 * 1024)
                    return;
                poll->stop();
                QTimer::singleShot(1500, &application, [&] {
                    status = grab(sessions, sessionsOutput) ? 0 : 1;
                    window.Core().KickAll();
                    window.close();
                    application.exit(status);
                });
            });
            poll->start(200);
        });
    });
    QObject::connect(&client, &QProcess::errorOccurred, &application, [&] { application.exit(1); });
    application.exec();
    return status;
}
