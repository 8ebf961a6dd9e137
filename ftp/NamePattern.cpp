#include "ftp/NamePattern.h"

namespace FTP {

namespace {

// Where the set that opens at `open` closes; -1 when it never does. A "]"
// right after the opening (or after its "!" or "^") belongs to the set.
qsizetype SetEnd(const QString& pattern, qsizetype open)
{
    qsizetype at = open + 1;
    if (at < pattern.size() && (pattern[at] == u'!' || pattern[at] == u'^'))
        ++at;
    if (at < pattern.size() && pattern[at] == u']')
        ++at;
    return pattern.indexOf(u']', at);
}

bool InSet(const QString& pattern, qsizetype open, qsizetype close, QChar c)
{
    qsizetype at = open + 1;
    const bool negated = pattern[at] == u'!' || pattern[at] == u'^';
    if (negated)
        ++at;
    bool found = false;
    while (at < close) {
        if (at + 2 < close && pattern[at + 1] == u'-') {
            found = found || (pattern[at] <= c && c <= pattern[at + 2]);
            at += 3;
        } else {
            found = found || pattern[at] == c;
            ++at;
        }
    }
    return found != negated;
}

// Whether one pattern element at p matches c; step is set to its length.
bool ElementMatches(const QString& pattern, qsizetype p, QChar c, qsizetype& step)
{
    if (pattern[p] == u'?') {
        step = 1;
        return true;
    }
    if (pattern[p] == u'[') {
        const qsizetype close = SetEnd(pattern, p);
        if (close > 0) {
            step = close - p + 1;
            return InSet(pattern, p, close, c);
        }
    }
    step = 1;
    return pattern[p] == c;
}

} // namespace

bool HasPattern(const QString& name)
{
    return name.contains(u'*') || name.contains(u'?') || name.contains(u'[');
}

// The classic walk with one backtracking point, the last "*": linear in the
// name for each star, never recursive, whatever the pattern.
bool MatchesPattern(const QString& pattern, const QString& name)
{
    if (name.startsWith(u'.') && !pattern.startsWith(u'.'))
        return false;
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        qsizetype step = 1;
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && ElementMatches(pattern, p, name[n], step)) {
            p += step;
            ++n;
        } else if (starP >= 0) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

std::optional<PathPattern> SplitPathPattern(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    PathPattern split{path.left(slash + 1), path.mid(slash + 1)};
    if (!HasPattern(split.Pattern))
        return std::nullopt;
    return split;
}

} // namespace FTP
