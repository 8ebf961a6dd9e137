/*
 * Turns a finished file action into one line of text and appends it to the log file. Record drops
 * the entry when no path is set; otherwise TransferLogLine joins fourteen parts in the fixed order
 * of the format. Text that comes from outside passes through Field, which keeps separators out of
 * it, while numbers and constant letters go in directly.
 */
#include "service/TransferLog.h"

#include "service/ServerCore.h"

#include <QTimeZone>

namespace {

// SECURITY: names come from clients; a CR, LF or TAB written raw would forge
// lines or fields that log analysers believe.
QByteArray Field(const QString& text)
{
    // "a b" becomes "a\x20b", and the line separator U+2028 becomes "\xe2\x80\xa8". The backslash
    // is escaped too, or a name that really contains the text "\x20" would read like an escaped
    // space.
    QByteArray out;
    for (const QChar c : text) {
        const QByteArray bytes = QString(c).toUtf8();
        const bool escaped = c == u' ' || c == u'\\' || c.category() == QChar::Other_Control
                             || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        if (!escaped) {
            out += bytes;
            continue;
        }
        for (const char byte : bytes)
            out += "\\x" + QByteArray::number(uchar(byte), 16).rightJustified(2, '0');
    }
    // An empty field would leave two spaces in a row and shift the fields after it for a reader
    // that splits on spaces.
    return out.isEmpty() ? QByteArrayLiteral("-") : out;
}

// As ctime(3) writes it, in English whatever the locale: "Tue Dec  1 19:50:01 2026".
QByteArray CurrentTime(const QDateTime& when)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The machine's zone is read once: converting to local time through the
    // C library asks the file system for the zone's file on every line.
    static const QTimeZone kLocalZone = QTimeZone::systemTimeZone();
    const QDateTime local = when.toTimeZone(kLocalZone);
    const QDate date = local.date();
    // Qt numbers days from Monday as 1 and months from January as 1, hence the subtraction:
    // December, 12, reads kMonths[11].
    return QByteArray(kDays[date.dayOfWeek() - 1]) + ' ' + kMonths[date.month() - 1] + ' '
           + QByteArray::number(date.day()).rightJustified(2, ' ') + ' '
           + local.time().toString(QStringLiteral("hh:mm:ss")).toLatin1() + ' ' + QByteArray::number(date.year());
}

char Direction(FTP::FileAction::Kind kind)
{
    // Without a default label a compiler can warn when a new kind has no letter here.
    switch (kind) {
    case FTP::FileAction::Kind::Download:
        return 'o';
    case FTP::FileAction::Kind::Upload:
        return 'i';
    case FTP::FileAction::Kind::Delete:
        return 'd';
    case FTP::FileAction::Kind::Rename:
        return 'r';
    case FTP::FileAction::Kind::MakeFolder:
        return 'm';
    case FTP::FileAction::Kind::RemoveFolder:
        return 'x';
    }
    return '?';
}

} // namespace

QByteArray TransferLogLine(const TransferLogEntry& entry)
{
    const FTP::FileAction& action = entry.Action;
    // For a transfer, 1000 ms gives 1999 / 1000 = 1 and 1001 ms gives 2, while 0 ms is raised to 1
    // so that a division by it works. Other actions show 0.
    const bool transfer =
        action.What == FTP::FileAction::Kind::Download || action.What == FTP::FileAction::Kind::Upload;
    // Whole seconds, rounded up: analysers divide the bytes by them.
    const qint64 seconds = transfer ? qMax<qint64>(1, (action.Milliseconds + 999) / 1000) : 0;
    // Joined before escaping, so a space in either name is escaped and the whole stays one field.
    const QString filename =
        action.What == FTP::FileAction::Kind::Rename ? action.Path + QStringLiteral("->") + action.NewPath : action.Path;
    QByteArrayList fields = {CurrentTime(entry.When),
                             QByteArray::number(seconds),
                             Field(entry.RemoteHost),
                             QByteArray::number(action.Bytes),
                             Field(filename),
                             "b",
                             "_",
                             QByteArray(1, Direction(action.What)),
                             entry.Anonymous ? "a" : "r",
                             Field(entry.User),
                             "ftp",
                             "0",
                             "*",
                             action.Complete ? "c" : "i"};
    return fields.join(' ') + '\n';
}

TransferLog::TransferLog(Loggit errors)
    : mFile({ServerTexts::TransferLogNotOpened, ServerTexts::TransferLogNotWritten}, std::move(errors))
{
}

void TransferLog::Record(const TransferLogEntry& entry)
{
    if (!IsKept())
        return;
    mFile.Append(TransferLogLine(entry));
}
