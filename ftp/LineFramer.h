#pragma once

#include <QByteArray>
#include <QString>

namespace FTP {

// Cuts a byte stream into command lines ended by CR LF or by LF alone. A line
// longer than the maximum is reported once as TooLong and its bytes are
// dropped up to the next line end, so the buffer never holds more than one
// maximal line.
class LineFramer {
public:
    enum class Kind { Line, TooLong, NeedMore };
    struct Next {
        LineFramer::Kind Kind;
        QByteArray Line; // for Kind::Line: ended by CR LF, whichever end it came with
    };

    explicit LineFramer(qsizetype maximumLineLength) : mMaximum(maximumLineLength) {}

    void Append(const QByteArray& bytes);
    Next TakeNext();
    // How many bytes may be appended before the next TakeNext.
    qsizetype Room() const;
    // Everything not yet taken as a line, the framer emptied: the bytes that
    // followed the last line taken belong to whatever the stream carries next.
    QByteArray TakeRemainder();

private:
    void Drop(qsizetype count);

    qsizetype mMaximum;
    QByteArray mBuffer;
    bool mDiscarding = false;
};

// A command line (its CR LF removed) without the Telnet commands that
// clients put before ABOR (IP, then the Synch's DM, RFC 959 4.1.3) or anywhere
// else: IAC and the command after it go (with its option byte for WILL, WONT,
// DO and DONT), and IAC IAC stands for one 0xFF byte. An IAC before any other
// byte is no Telnet command and stays: such a line is not UTF-8, and is
// refused as any other such line is.
QByteArray WithoutTelnetCommands(const QByteArray& line);

// A command line (its CR LF removed) split into its verb and argument: the
// verb is the text before the first space, trimmed, and the argument all
// that follows that one space, as sent. A line without a space, or one that
// begins with a space, is all verb.
struct CommandLine {
    QString Verb;
    QString Argument;
};
CommandLine ParseCommandLine(const QString& line);

} // namespace FTP
