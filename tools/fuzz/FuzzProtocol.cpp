// One fuzz entry over the parts of the engine that take a client's bytes. The
// first byte picks the target; each target checks the invariants the rest of
// the server relies on and aborts when one breaks.

#include "tools/fuzz/FuzzProtocol.h"

#include "accounts/AccountTable.h"
#include "accounts/LogonService.h"
#include "ftp/Arguments.h"
#include "ftp/DataEndpoint.h"
#include "ftp/LineFramer.h"
#include "ftp/Limits.h"
#include "ftp/Server.h"
#include "ftp/VirtualPath.h"
#include "platform/ListenerSocket.h"
#include "service/SessionFactory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Loopback and the anonymous rule answer within milliseconds; past this the
// setup itself is broken.
constexpr int kLogonMilliseconds = 10000;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Framing: whatever arrives, lines end in CR LF, never exceed the cap, and
// the framer never asks for more than it can hold.
void FuzzFraming(const QByteArray& bytes)
{
    FTP::LineFramer framer(FTP::Limits::kMaximumCommandLine);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype room = framer.Room();
        Require(room > 0 && room <= 64 * 1024);
        // Chunk sizes come from the data itself so splits vary.
        const qsizetype chunk = qMin(room, qMax<qsizetype>(1, quint8(bytes[offset]) * 37));
        framer.Append(bytes.mid(offset, chunk));
        offset += chunk;
        for (;;) {
            const FTP::LineFramer::Next next = framer.TakeNext();
            if (next.Kind == FTP::LineFramer::Kind::NeedMore)
                break;
            if (next.Kind == FTP::LineFramer::Kind::Line) {
                Require(next.Line.endsWith("\r\n"));
                Require(next.Line.size() <= FTP::Limits::kMaximumCommandLine + 2);
                const QString text = QString::fromUtf8(next.Line.chopped(2));
                const FTP::CommandLine command = FTP::ParseCommandLine(text);
                Require(command.Verb == command.Verb.trimmed());
                // The argument is the end of the line as sent, after one space.
                Require(text.endsWith(command.Argument));
                Require(command.Argument.isEmpty() || text.chopped(command.Argument.size()).endsWith(u' '));
            }
        }
    }
}

// A scratch root with a few folders, made once per process.
const QString& ScratchRoot()
{
    static QTemporaryDir base;
    static const QString root = [] {
        const QString path = base.filePath(QStringLiteral("root"));
        for (const char* folder : {"root/a/b", "root/c", "rootx", "ROOT"})
            QDir().mkpath(base.filePath(QString::fromUtf8(folder)));
        return path;
    }();
    return root;
}

// The session's sockets and timers need an event dispatcher; libFuzzer's own
// driver makes no application.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz_protocol";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// A session that has logged on anonymously with the scratch root, made and
// granted its root as the executables do it: a listener on 127.0.0.1 keeping
// the factory's sessions ready, the logon service's anonymous rule, and a
// client sending USER and PASS.
FTP::Server& LoggedOnSession()
{
    EnsureApplication();
    // Kept to the process's end, never destroyed: the replay test's
    // application goes before the statics do.
    static auto* accounts = new AccountTable;
    static auto* logon = new LogonService(*accounts);
    static auto* factory = new SessionFactory(*logon, [](FTP::Server&, const QString&) {});
    static auto* listener = new ListenerSocket;
    static auto* client = new QTcpSocket;
    static FTP::Server* session = nullptr;
    if (session && session->IsLoggedOn())
        return *session;
    logon->SetAnonRoot(ScratchRoot());
    logon->SetAnonymousAllowed(true);
    listener->SetInterface(NetworkInterface{QStringLiteral("lo"), QStringLiteral("127.0.0.1")});
    listener->AddSocket = [] { return factory->NewSession(listener->Interface()); };
    listener->Accepted = [](EventSocket& socket) {
        session = static_cast<FTP::Server*>(&socket);
        factory->GivePolicy(*session);
    };
    listener->StartListening();
    Require(listener->IsListening());
    client->connectToHost(QHostAddress::LocalHost, listener->ListeningPort());
    client->write("USER anonymous\r\nPASS fuzz@\r\n");
    QDeadlineTimer deadline(kLogonMilliseconds);
    while (!(session && session->IsLoggedOn()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Require(session && session->IsLoggedOn());
    return *session;
}

// Path resolution: whatever the path, the result lies inside the root.
void FuzzPaths(const QByteArray& bytes)
{
    FTP::Server& session = LoggedOnSession();
    const QString path = QString::fromUtf8(bytes);
    for (const bool allowMissing : {false, true}) {
        const std::optional<FileItem> item = session.FindFile(path, allowMissing);
        if (item)
            Require(FTP::IsWithinRoot(item->AbsolutePath(), ScratchRoot()));
    }
}

// PORT arguments: whatever the text, an endpoint it yields reads back the same.
void FuzzDataAddress(const QByteArray& bytes)
{
    if (const std::optional<FTP::DataEndpoint> endpoint = FTP::ParsePortArgument(QString::fromUtf8(bytes)))
        Require(FTP::ParsePortArgument(FTP::PassiveModeText(*endpoint)) == endpoint);
}

// REST offsets: a number is accepted exactly when it reads back as the text.
void FuzzRestOffset(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<qint64> offset = FTP::ParseRestOffset(text)) {
        QString written = text.trimmed();
        if (written.startsWith(u'+'))
            written.remove(0, 1);
        Require(written.toLongLong() == *offset);
    }
}

} // namespace

int FuzzOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        FuzzFraming(bytes);
        break;
    case 1:
        FuzzPaths(bytes);
        break;
    case 2:
        FuzzDataAddress(bytes);
        break;
    default:
        FuzzRestOffset(bytes);
        break;
    }
    return 0;
}
