#include "ftp/LineFramer.h"

#include <QString>

#include <utility>

namespace FTP {

namespace {
constexpr qsizetype kDiscardChunk = 64 * 1024;
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
} // namespace

// Copied, not shared: a socket's read may hand over a block far larger than
// its bytes, which an idle session would then keep.
void LineFramer::Append(const QByteArray& bytes) { mBuffer.append(bytes.constData(), bytes.size()); }

// An emptied buffer lets its block go: an idle session holds none.
void LineFramer::Drop(qsizetype count)
{
    mBuffer.remove(0, count);
    if (mBuffer.isEmpty())
        mBuffer.clear();
}

LineFramer::Next LineFramer::TakeNext()
{
    if (mDiscarding) {
        const qsizetype lf = mBuffer.indexOf('\n');
        if (lf < 0) {
            mBuffer.clear();
            return {Kind::NeedMore, {}};
        }
        Drop(lf + 1);
        mDiscarding = false;
    }
    // Clients that end lines with LF alone are taken at their word, as peers
    // take them; the CR before an LF is part of the line end, one elsewhere
    // part of the line.
    const qsizetype lf = mBuffer.indexOf('\n');
    if (lf >= 0) {
        const qsizetype end = lf > 0 && mBuffer[lf - 1] == '\r' ? lf - 1 : lf;
        if (end > mMaximum) {
            Drop(lf + 1);
            return {Kind::TooLong, {}};
        }
        // The usual case, a buffer that holds one whole line ended by CR LF,
        // is that line as it is.
        if (lf + 1 == mBuffer.size() && end + 1 == lf)
            return {Kind::Line, std::exchange(mBuffer, QByteArray())};
        Next next{Kind::Line, mBuffer.left(end) + kLineEnd};
        Drop(lf + 1);
        return next;
    }
    const qsizetype content = mBuffer.size() - (mBuffer.endsWith('\r') ? 1 : 0);
    if (content > mMaximum) {
        mDiscarding = true;
        mBuffer.clear();
        return {Kind::TooLong, {}};
    }
    return {Kind::NeedMore, {}};
}

qsizetype LineFramer::Room() const
{
    return mDiscarding ? kDiscardChunk : mMaximum + 2 - mBuffer.size();
}

QByteArray LineFramer::TakeRemainder()
{
    mDiscarding = false;
    return std::exchange(mBuffer, QByteArray());
}

QByteArray WithoutTelnetCommands(const QByteArray& line)
{
    constexpr char kIAC = char(0xFF);
    constexpr quint8 kFirstCommand = 0xF0;    // SE
    constexpr quint8 kFirstWithOption = 0xFB; // WILL, WONT, DO, DONT
    if (!line.contains(kIAC))
        return line;
    QByteArray kept;
    kept.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const bool last = i + 1 == line.size();
        const quint8 next = last ? 0 : quint8(line[i + 1]);
        if (line[i] != kIAC || (!last && next < kFirstCommand)) {
            kept.append(line[i]);
            continue;
        }
        if (next == quint8(kIAC))
            kept.append(kIAC);
        else if (next >= kFirstWithOption)
            ++i;
        ++i;
    }
    return kept;
}

CommandLine ParseCommandLine(const QString& line)
{
    // SECURITY: the argument is kept byte for byte: "DELE x " names another
    // file than "DELE x", and "PASS secret\t" another password than "secret".
    const qsizetype space = line.indexOf(u' ');
    if (space > 0)
        return {line.left(space).trimmed(), line.mid(space + 1)};
    return {line.trimmed(), QString()};
}

} // namespace FTP
