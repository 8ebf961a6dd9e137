#include "ftp/ListingFormat.h"

#include "ftp/Replies.h"

namespace FTP {

ListingMode ListingModeFor(const QString& verb)
{
    static const struct {
        const char* Verb;
        ListingMode Mode;
    } kModes[] = {{"LIST", ListingMode::LIST}, {"NLST", ListingMode::NLST}, {"MLSD", ListingMode::MLSD}, {"MLST", ListingMode::MLST}};
    for (const auto& entry : kModes) {
        if (verb.compare(QLatin1String(entry.Verb), Qt::CaseInsensitive) == 0)
            return entry.Mode;
    }
    return ListingMode::None;
}

// Sized once and appended to in place: a LIST formats one of these per entry,
// and regrowing temporaries part by part (and parsing an arg() pattern) was
// half of the instructions a LIST of a large folder took.
QString ListFacts(const FileFacts& facts, const QString& name)
{
    QString line;
    line.reserve(48 + name.size());
    if (facts.IsReadable)
        line += QLatin1String("r,");
    if (facts.IsFolder) {
        line += QLatin1String("/,");
    } else {
        line += u's';
        line += QString::number(facts.Length);
        line += u',';
    }
    line += u'm';
    line += QString::number(facts.Modified.toSecsSinceEpoch());
    line += QLatin1String(",UP");
    line += QString::number(facts.Permissions).rightJustified(3, u'0'); // never negative: mode bits
    line += QLatin1String(",\t");
    line += name;
    return line;
}

namespace {

void AppendTwoDigits(QString& line, int number)
{
    const char16_t digits[] = {char16_t(u'0' + number / 10), char16_t(u'0' + number % 10)};
    line += QStringView(digits, 2);
}

// Written digit by digit in place: an MLSD entry has two of these, and
// formatting through QString::arg was half of a large listing's work.
void AppendMachineTime(QString& line, const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    const int year = date.year();
    if (year < 0 || year > 9999) {
        line += QStringLiteral("%1").arg(year, 4, 10, QChar(u'0'));
    } else {
        AppendTwoDigits(line, year / 100);
        AppendTwoDigits(line, year % 100);
    }
    for (const int field : {date.month(), date.day(), clock.hour(), clock.minute(), clock.second()})
        AppendTwoDigits(line, field);
}

} // namespace

QString MachineTime(const QDateTime& time)
{
    QString digits;
    digits.reserve(14);
    AppendMachineTime(digits, time);
    return digits;
}

namespace {

// "rwx" for each of user, group and others, with set-user-id, set-group-id
// and sticky shown in the execute places as ls shows them.
void AppendModeBits(QString& line, bool folder, int mode)
{
    line += folder ? u'd' : u'-';
    static const struct {
        int Read, Write, Execute, Special;
        char16_t WithExecute, WithoutExecute;
    } kTriplets[] = {{0400, 0200, 0100, 04000, u's', u'S'}, {040, 020, 010, 02000, u's', u'S'}, {04, 02, 01, 01000, u't', u'T'}};
    for (const auto& triplet : kTriplets) {
        line += (mode & triplet.Read) ? u'r' : u'-';
        line += (mode & triplet.Write) ? u'w' : u'-';
        const bool execute = mode & triplet.Execute;
        if (mode & triplet.Special)
            line += execute ? triplet.WithExecute : triplet.WithoutExecute;
        else
            line += execute ? u'x' : u'-';
    }
}

// Written digit by digit into place: two of these per entry of a LIST.
void AppendPadded(QString& line, quint64 number, qsizetype width)
{
    char16_t digits[20];
    qsizetype count = 0;
    do {
        digits[count++] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (qsizetype pad = width - count; pad > 0; --pad)
        line += u' ';
    while (count > 0)
        line += QChar(digits[--count]);
}


// As vsftpd and ls: a time older than about six months, or in the future,
// shows its year instead of the time of day.
constexpr qint64 kRecentSeconds = 60 * 60 * 24 * 182;

} // namespace

// Sized once and appended to in place, as ListFacts: one per entry of a LIST.
QString LongListLine(const FileFacts& facts, const QString& name, const QDateTime& now)
{
    // Never from the locale: clients parse English month names.
    static const char16_t* const kMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    const QDateTime modified = facts.Modified.isValid() ? facts.Modified : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const qint64 age = now.toSecsSinceEpoch() - modified.toSecsSinceEpoch();
    const QDate date = modified.date();
    QString line;
    line.reserve(72 + name.size()); // room for the CR LF that ListingLine adds
    AppendModeBits(line, facts.IsFolder, facts.Permissions);
    line += u' ';
    AppendPadded(line, facts.Links, 4);
    // The owner and group are the server's business, not the client's.
    line += QLatin1String(" ftp      ftp      ");
    AppendPadded(line, facts.Length, 8);
    line += u' ';
    line += QStringView(kMonths[date.month() - 1]);
    line += u' ';
    AppendTwoDigits(line, date.day());
    if (age < 0 || age > kRecentSeconds) {
        line += u' ';
        AppendPadded(line, quint64(qMax(0, date.year())), 5);
    } else {
        const QTime clock = modified.time();
        line += u' ';
        AppendTwoDigits(line, clock.hour());
        line += u':';
        AppendTwoDigits(line, clock.minute());
    }
    line += u' ';
    line += name;
    return line;
}

QString ListingLine(ListingMode mode, const FileFacts& facts, const QString& name, const QDateTime& now)
{
    switch (mode) {
    case ListingMode::LIST: {
        QString line = LongListLine(facts, name, now);
        line += u"\r\n";
        return line;
    }
    case ListingMode::NLST:
        return name + CRLF();
    case ListingMode::MLSD:
    case ListingMode::MLST: {
        // RFC 3659: every fact ends in ";", then one space and the name; MLST
        // entry lines inside the 250- reply begin with a space.
        QString line;
        line.reserve(96 + name.size());
        if (mode == ListingMode::MLST)
            line += u' ';
        if (facts.IsFolder) {
            line += QLatin1String("Type=dir;");
        } else {
            line += QLatin1String("Type=file;Size=");
            AppendPadded(line, facts.Length, 0);
            line += u';';
        }
        line += QLatin1String("Modify=");
        AppendMachineTime(line, facts.Modified);
        line += QLatin1String(";Create=");
        AppendMachineTime(line, facts.Created);
        line += QLatin1String("; ");
        line += name;
        line += u"\r\n";
        return line;
    }
    case ListingMode::None:
        break;
    }
    return {};
}

QByteArray ListingBytes(const QString& text, bool utf8)
{
    if (utf8)
        return text.toUtf8();
    // Written through a pointer into bytes sized for the worst case: a call
    // per byte to append() was a third of a large LIST's instructions.
    QByteArray ascii(text.size(), Qt::Uninitialized);
    char* out = ascii.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            *out++ = char(c.unicode());
            continue;
        }
        // One "?" per character, also for one written as a surrogate pair.
        *out++ = '?';
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    ascii.truncate(out - ascii.data());
    return ascii;
}

} // namespace FTP
