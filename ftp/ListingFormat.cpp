#include "ftp/ListingFormat.h"

#include "ftp/Replies.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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

// The parts of a line before the name are ASCII in every mode, so they are
// written as bytes: the same bytes whether the line is sent or shown as text.
// They go into a buffer on the stack, then into the line at once: a call to
// QByteArray::append() per character cost more than the formatting itself.
class FactsText {
public:
    FactsText& operator+=(char c)
    {
        if (mSize < kRoom)
            mBytes[mSize++] = c;
        return *this;
    }
    FactsText& operator+=(QByteArrayView text)
    {
        for (const char c : text)
            *this += c;
        return *this;
    }
    QByteArrayView View() const { return QByteArrayView(mBytes, mSize); }

private:
    // The longest facts (an MLSD file of the largest size with years outside
    // four digits) take about 110 bytes.
    static constexpr qsizetype kRoom = 192;
    char mBytes[kRoom];
    qsizetype mSize = 0;
};

void AppendTwoDigits(FactsText& line, int number)
{
    line += char('0' + number / 10);
    line += char('0' + number % 10);
}

// A time's calendar fields. A UTC time from year 1 on is split by integer
// arithmetic: QDateTime's date() and time() were a third of the instructions
// of a large MLSD, which has two dates an entry.
struct Civil {
    int Year, Month, Day, Hour, Minute, Second;
};

Civil CivilOf(const QDateTime& time)
{
    if (time.isValid() && time.timeSpec() == Qt::UTC) {
        using namespace std::chrono;
        const sys_seconds moment = floor<seconds>(sys_time<milliseconds>(milliseconds(time.toMSecsSinceEpoch())));
        const sys_days day = floor<days>(moment);
        const year_month_day date(day);
        const hh_mm_ss clock(moment - day);
        if (int(date.year()) >= 1)
            return {int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())), int(clock.hours().count()),
                    int(clock.minutes().count()), int(clock.seconds().count())};
    }
    const QDate date = time.date();
    const QTime clock = time.time();
    return {date.year(), date.month(), date.day(), clock.hour(), clock.minute(), clock.second()};
}

// Written digit by digit in place: an MLSD entry has two of these, and
// formatting through QString::arg was half of a large listing's work.
void AppendMachineTime(FactsText& line, const QDateTime& time)
{
    const Civil civil = CivilOf(time);
    if (civil.Year < 0 || civil.Year > 9999) {
        line += QByteArrayView(QStringLiteral("%1").arg(civil.Year, 4, 10, QChar(u'0')).toLatin1());
    } else {
        AppendTwoDigits(line, civil.Year / 100);
        AppendTwoDigits(line, civil.Year % 100);
    }
    for (const int field : {civil.Month, civil.Day, civil.Hour, civil.Minute, civil.Second})
        AppendTwoDigits(line, field);
}

// "rwx" for each of user, group and others, with set-user-id, set-group-id
// and sticky shown in the execute places as ls shows them.
void AppendModeBits(FactsText& line, bool folder, int mode)
{
    line += folder ? 'd' : '-';
    static const struct {
        int Read, Write, Execute, Special;
        char WithExecute, WithoutExecute;
    } kTriplets[] = {{0400, 0200, 0100, 04000, 's', 'S'}, {040, 020, 010, 02000, 's', 'S'}, {04, 02, 01, 01000, 't', 'T'}};
    for (const auto& triplet : kTriplets) {
        line += (mode & triplet.Read) ? 'r' : '-';
        line += (mode & triplet.Write) ? 'w' : '-';
        const bool execute = mode & triplet.Execute;
        if (mode & triplet.Special)
            line += execute ? triplet.WithExecute : triplet.WithoutExecute;
        else
            line += execute ? 'x' : '-';
    }
}

// Written digit by digit into place: two of these per entry of a LIST.
void AppendPadded(FactsText& line, quint64 number, qsizetype width)
{
    char digits[20];
    qsizetype count = 0;
    do {
        digits[count++] = char('0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (qsizetype pad = width - count; pad > 0; --pad)
        line += ' ';
    while (count > 0)
        line += digits[--count];
}

// As vsftpd and ls: a time older than about six months, or in the future,
// shows its year instead of the time of day.
constexpr qint64 kRecentSeconds = 60 * 60 * 24 * 182;

// A LIST line as Unix `ls -l` writes it, the form clients parse after SYST
// names UNIX, up to its name: type and mode bits ("drwxr-xr-x"), link count,
// "ftp" as owner and group, size, the modification time in UTC ("Mar 01
// 12:00" within the six months before now, "Mar 01  2024" otherwise, English
// month names) and one space.
void AppendLongListFacts(FactsText& line, const FileFacts& facts, const QDateTime& now)
{
    // Never from the locale: clients parse English month names.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime modified = facts.Modified.isValid() ? facts.Modified : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const qint64 age = now.toSecsSinceEpoch() - modified.toSecsSinceEpoch();
    const Civil civil = CivilOf(modified);
    AppendModeBits(line, facts.IsFolder, facts.Permissions);
    line += ' ';
    AppendPadded(line, facts.Links, 4);
    // The owner and group are the server's business, not the client's.
    line += " ftp      ftp      ";
    AppendPadded(line, facts.Length, 8);
    line += ' ';
    line += kMonths[civil.Month - 1];
    line += ' ';
    AppendTwoDigits(line, civil.Day);
    if (age < 0 || age > kRecentSeconds) {
        line += ' ';
        AppendPadded(line, quint64(qMax(0, civil.Year)), 5);
    } else {
        line += ' ';
        AppendTwoDigits(line, civil.Hour);
        line += ':';
        AppendTwoDigits(line, civil.Minute);
    }
    line += ' ';
}

// What a line of the mode holds before the name.
void AppendLineFacts(FactsText& line, ListingMode mode, const FileFacts& facts, const QDateTime& now)
{
    switch (mode) {
    case ListingMode::LIST:
        AppendLongListFacts(line, facts, now);
        return;
    case ListingMode::MLSD:
    case ListingMode::MLST:
        // RFC 3659: every fact ends in ";", then one space and the name; MLST
        // entry lines inside the 250- reply begin with a space.
        if (mode == ListingMode::MLST)
            line += ' ';
        if (facts.IsFolder) {
            line += "Type=dir;";
        } else {
            line += "Type=file;Size=";
            AppendPadded(line, facts.Length, 0);
            line += ';';
        }
        line += "Modify=";
        AppendMachineTime(line, facts.Modified);
        line += ";Create=";
        AppendMachineTime(line, facts.Created);
        line += "; ";
        return;
    case ListingMode::NLST:
    case ListingMode::None:
        return;
    }
}

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

QString MachineTime(const QDateTime& time)
{
    FactsText digits;
    AppendMachineTime(digits, time);
    return QString::fromLatin1(digits.View());
}

QString ListingLine(ListingMode mode, const FileFacts& facts, const QString& name, const QDateTime& now)
{
    if (mode == ListingMode::None)
        return {};
    FactsText before;
    AppendLineFacts(before, mode, facts, now);
    QString line;
    line.reserve(before.View().size() + name.size() + 2);
    line += QLatin1String(before.View());
    line += name;
    line += u"\r\n";
    return line;
}

// A name the file system gives as valid UTF-8 (or as ASCII, for a client
// not in UTF-8 mode) is sent as it is; any other goes through its decoded
// text, as every name did before, so that such names keep their form. The
// decoder drops a leading byte-order mark, so such a name takes that path too.
void AppendListingLine(QByteArray& bytes, ListingMode mode, const FileFacts& facts, QByteArrayView shownFolder,
                       bool utf8, const QDateTime& now)
{
    if (mode == ListingMode::None)
        return;
    FactsText before;
    AppendLineFacts(before, mode, facts, now);
    const QByteArray& raw = facts.RawName;
    const bool asItIs = utf8 ? QByteArrayView(raw).isValidUtf8() && !raw.startsWith("\xef\xbb\xbf") : IsAscii(raw);
    const QByteArray name = !raw.isEmpty() && asItIs ? raw : ListingBytes(facts.NameText(), utf8);
    // The line's parts copied into room made once: an append per part was
    // a tenth of a large NLST's instructions.
    const QByteArrayView parts[] = {before.View(), shownFolder, name, "\r\n"};
    qsizetype length = 0;
    for (const QByteArrayView part : parts)
        length += part.size();
    const qsizetype at = bytes.size();
    bytes.resize(at + length);
    char* out = bytes.data() + at;
    for (const QByteArrayView part : parts) {
        if (!part.isEmpty())
            out = static_cast<char*>(std::memcpy(out, part.data(), size_t(part.size()))) + part.size();
    }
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
