// One fuzz entry over the parts of the engine that take a client's bytes. The
// first byte picks the target; each target checks the invariants the rest of
// the server relies on and aborts when one breaks.

#include "tools/fuzz/FuzzProtocol.h"

#include "ftp/Arguments.h"
#include "ftp/DataEndpoint.h"
#include "ftp/LineFramer.h"
#include "ftp/Limits.h"
#include "ftp/Server.h"
#include "ftp/VirtualPath.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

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

// Path resolution: whatever the path, the result lies inside the root.
void FuzzPaths(const QByteArray& bytes)
{
    static FTP::Server* session = [] {
        auto* server = new FTP::Server;
        server->SetRootDirectory(FileItem::ForPath(ScratchRoot()));
        return server;
    }();
    const QString path = QString::fromUtf8(bytes);
    for (const bool allowMissing : {false, true}) {
        const std::optional<FileItem> item = session->FindFile(path, allowMissing);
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
