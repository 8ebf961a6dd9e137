/*
 * Works on users file lines as whole strings and returns new lists: one function puts hashes in
 * place of clear passwords, the other merges two lists that grew from a common base.
 */
#include "accounts/UsersFileLines.h"

#include "accounts/PasswordHash.h"

#include <QSet>

QStringList UsersFileLines::WithHashes(const QStringList& lines, const HashLookup& hashFor)
{
    QStringList result;
    result.reserve(lines.size());
    for (const QString& line : lines) {
        QStringList fields = line.split(u'\t');
        if ((fields.size() == 3 || fields.size() == 4) && !fields[1].isEmpty() && !IsPasswordHash(fields[1])) {
            if (const std::optional<QString> hash = hashFor(fields[0], fields[1])) {
                fields[1] = *hash;
                result.append(fields.join(u'\t'));
                continue;
            }
        }
        result.append(line);
    }
    return result;
}

QStringList UsersFileLines::Merged(const QStringList& base, const QStringList& ours, const QStringList& theirs)
{
    const QSet<QString> baseSet(base.begin(), base.end());
    const QSet<QString> theirSet(theirs.begin(), theirs.end());
    QSet<QString> kept;
    QStringList result;
    for (const QString& line : ours) {
        // In base but gone from theirs means removed there, so it goes here too. With base A B,
        // ours A B C and theirs B D, A is dropped and the result is B C D.
        if (baseSet.contains(line) && !theirSet.contains(line))
            continue;
        result.append(line);
        kept.insert(line);
    }
    for (const QString& line : theirs) {
        // A line edited differently on both sides is kept in both forms, ours first.
        if (!baseSet.contains(line) && !kept.contains(line)) {
            result.append(line);
            kept.insert(line);
        }
    }
    return result;
}
