/*
 * Turns reply codes and texts into the lines a client receives. FormatCode gives the text for a
 * code, ReplyLine joins code and text into one line without a line end, and WireLine encodes a
 * line as UTF-8 and adds CR LF. VerbSyntax and TransferMeasure produce further pieces of text, and
 * EscapedForLog makes control characters visible. The functions share only constant tables, so no
 * call depends on an earlier one.
 */
#include "ftp/Replies.h"

#include <QHash>
#include <QStringBuilder>
#include <QStringEncoder>

#include <algorithm>

namespace FTP {

QString CRLF() { return QStringLiteral("\r\n"); }

// Each CR and each LF becomes its own space, so a CR LF pair leaves two. Without this, a break
// inside the text would end the reply line early for the client.
QString OneLine(const QString& text)
{
    QString line = text;
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line;
}

// Digits come out lowest first, so they are stored from the back: mFirst steps down before each
// store and ends on the leading digit. For 226 the stores are 6, 2, 2. The test comes after the
// body, so that 0 still yields one digit.
DecimalText::DecimalText(quint64 number)
{
    do {
        mDigits[--mFirst] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number);
}

QString ReplyLine(qint64 code, QStringView text)
{
    // Reply codes are three digits, never negative.
    QString line = DecimalText(quint64(code)).View() % u' ' % text;
    // As OneLine, then trimmed at its end (a code never starts with a space).
    if (line.contains(u'\r') || line.contains(u'\n'))
        line = OneLine(line);
    // An empty text leaves "200 " here, which is cut to "200"; a line break at the end of the text
    // has become spaces by now and goes too.
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    return line;
}

// Encoded into one block sized for the line end as well.
QByteArray WireLine(QStringView line)
{
    // A CR or LF inside the line passes through unchanged; ReplyLine is where they are replaced.
    QStringEncoder utf8(QStringEncoder::Utf8);
    // requiredSpace is an upper bound for the encoded size, not the size itself, so the block
    // usually has unused bytes at its end until the truncate below. The 2 is for CR LF, which is
    // written without a further check.
    QByteArray bytes(utf8.requiredSpace(line.size()) + 2, Qt::Uninitialized);
    char* end = utf8.appendToBuffer(bytes.data(), line);
    *end++ = '\r';
    *end++ = '\n';
    bytes.truncate(end - bytes.constData());
    return bytes;
}

QString EscapedForLog(const QString& text)
{
    // The C0 controls, DEL and the C1 controls. All lie below 0xa0, so two hex digits always
    // suffice: LF becomes \x0a.
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0); };
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString escaped;
    // An escape puts four characters in place of one, so the 16 spare ones cover five escapes
    // before the string has to grow.
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (isControl(c))
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            escaped += c;
    }
    return escaped;
}

namespace {

// UTF-16 already: the reply of every command without a text of its own
// refers to its row, with no conversion and no copy.
struct DefaultText {
    qint64 Code;
    QStringView Text;
};

// Codes 120 and 227 have no row, since FormatCode builds their texts from values before it
// searches here.
constexpr DefaultText kDefaultTexts[] = {
    {110, u"Restart marker reply"},
    {125, u"The data connection is already open; beginning transfer."},
    {150, u"Command acknowledged; about to open the data connection."},
    {200, u"Command successful."},
    {202, u"Command not implemented: it is superfluous at this site."},
    {211, u"System status, or system help reply."},
    {212, u"Directory status."},
    {213, u"File status."},
    {214, u"Help message."},
    {215, u"NAME system type."},
    {220, u"The service is ready for new users."},
    {221, u"The service is closing the control connection; this session will now end. Goodbye."},
    {225, u"The data connection is open and no transfer is currently in progress."},
    {226, u"The service has closed the data connection."},
    {228, u"Entering long passive mode."},
    {229, u"Extended passive mode entered."},
    {230, u"User logged in successfully, proceed."},
    {234, u"Security data exchange complete."},
    {250, u"The requested file action was successful."},
    {257, u"The requested directory action was successful."},
    {331, u"Username received. Proceed by sending the password."},
    {332, u"You need an account to log into this site."},
    {350, u"The requested file action is pending and requires further information to complete."},
    {421, u"The service is not available at this time; this session will now end. Goodbye."},
    {425, u"The service was unable to open the data connection."},
    {426, u"The data connection has been closed and the transfer has been aborted."},
    {450, u"Requested file action not taken."},
    {451, u"Requested action aborted. Local error in processing."},
    {452, u"Requested action not taken."},
    {500, u"Command not recognized."},
    {501, u"Syntax error in parameters or arguments."},
    {502, u"Command not implemented."},
    {503, u"Bad sequence of commands."},
    {504, u"Command not implemented for that parameter."},
    {521, u"Supported address families are <af1, .., afn>"},
    {522, u"Protocol not supported."},
    {530, u"You are not logged in."},
    {532, u"You need account for storing files."},
    {550, u"Requested action not taken."},
    {551, u"Requested action aborted. Page type unknown."},
    {552, u"Requested file action aborted."},
    {553, u"Requested action not taken."},
    {554, u"Requested action not taken: invalid REST parameter."},
    {555, u"Requested action not taken: type or stru mismatch."},
};

// In Arguments, "<sp>" stands for a space, square brackets enclose what may be left out, and "|"
// separates choices.
struct Syntax {
    const char* Verb;
    const char* Arguments;
};

constexpr Syntax kSyntaxes[] = {
    {"ACCT", "<sp> account-information"},
    {"ALLO", "<sp> decimal-integer"},
    {"APPE", "<sp> pathname"},
    {"AUTH", "<sp> TLS"},
    {"CWD", "<sp> pathname"},
    {"XCWD", "<sp> pathname"},
    {"DELE", "<sp> pathname"},
    {"HELP", "[<sp> verb]"},
    {"LIST", "[<sp> pathname]"},
    {"NLST", "[<sp> pathname]"},
    {"MLSD", "[<sp> pathname]"},
    {"MLST", "[<sp> pathname]"},
    {"MDTM", "<sp> pathname"},
    {"MFMT", "<sp> YYYYMMDDHHMMSS <sp> pathname"},
    {"MKD", "<sp> pathname"},
    {"XMKD", "<sp> pathname"},
    {"MODE", "<sp> S"},
    {"OPTS", "<sp> UTF8 <sp> ON|OFF"},
    {"PASS", "<sp> password"},
    {"PBSZ", "<sp> 0"},
    {"PORT", "<sp> h1,h2,h3,h4,p1,p2"},
    {"PROT", "<sp> C|P"},
    {"REST", "<sp> offset"},
    {"RETR", "<sp> pathname"},
    {"RMD", "<sp> pathname"},
    {"XRMD", "<sp> pathname"},
    {"RNFR", "<sp> pathname"},
    {"RNTO", "<sp> pathname"},
    {"SITE", "<sp> string"},
    {"SIZE", "<sp> pathname"},
    {"SMNT", "<sp> pathname"},
    {"STAT", "[<sp> pathname]"},
    {"STOR", "<sp> pathname"},
    {"STRU", "<sp> F"},
    {"TYPE", "<sp> A|I"},
    {"USER", "<sp> username"},
};

} // namespace

// The comparison is case-sensitive and the table is in capitals, so "RETR" gives "Syntax: RETR
// <sp> pathname" while "retr" falls through to the last line and gives "Syntax: retr". A verb
// without a row is likewise returned alone.
QString VerbSyntax(const QString& verb)
{
    for (const Syntax& entry : kSyntaxes) {
        if (verb == QLatin1String(entry.Verb))
            return QStringLiteral("Syntax: %1 %2").arg(verb, QString::fromLatin1(entry.Arguments));
    }
    return QStringLiteral("Syntax: ") + verb;
}

QString FormatCode(qint64 code, const QList<QPair<QString, QString>>& pairs)
{
    // When a key occurs twice in pairs, the later value replaces the earlier one. Only codes 120
    // and 227 read these values.
    QHash<QString, QString> values;
    for (const auto& [key, value] : pairs)
        values.insert(key, value);
    switch (code) {
    case 120:
        return QStringLiteral("Service ready in ") + values.value(QStringLiteral("RETRYAFTER"), QStringLiteral("10")) +
               QStringLiteral(" minutes.");
    case 227:
        return QStringLiteral("Entering passive mode <") +
               values.value(QStringLiteral("IP"), QStringLiteral("<h1,h2,h3,h4,p1,p2>")) + QStringLiteral(">.");
    default:
        break;
    }
    for (const DefaultText& entry : kDefaultTexts) {
        // The string refers to the literal's characters without copying them, which holds because
        // a literal lives as long as the program.
        if (entry.Code == code)
            return QString::fromRawData(entry.Text.data(), entry.Text.size());
    }
    return QStringLiteral("Unknown.");
}

QString Text::TransferMeasure(qint64 bytes, qint64 microseconds)
{
    // Rounds to the nearest hundredth of a second, a negative time counting as 0. 1045000
    // microseconds become 1050000 / 10000 = 105 hundredths: 1 whole second, and 100 + 5 = 105
    // below, whose last two digits keep the zero in "1.05".
    const quint64 hundredths = (quint64(qMax<qint64>(microseconds, 0)) + 5000) / 10000;
    // Two digits after the point: those of a hundred and the hundredths, less the leading one.
    const DecimalText fraction(100 + hundredths % 100);
    // The % operators only build an expression; it becomes a QString within this statement, while
    // the DecimalText temporaries still exist. Keeping the expression in an auto variable would
    // outlive them.
    return u" (" % DecimalText(quint64(qMax<qint64>(bytes, 0))).View() % u" bytes in "
           % DecimalText(hundredths / 100).View() % u'.' % fraction.View().sliced(1) % u" s)";
}

} // namespace FTP
