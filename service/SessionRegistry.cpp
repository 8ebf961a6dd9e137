/*
 * Keeps a numbered entry for each connected session in an ordered map, with a hash that leads from
 * the session's pointer back to its number; the two change together. Add comes first and hooks the
 * session, so that it asks Admit for its place and calls Remove when it closes or is destroyed.
 * Listing and ending walk the map, whose rising numbers give the order of connection.
 */
#include "service/SessionRegistry.h"

#include "ftp/Replies.h"
#include "ftp/Server.h"

quint64 SessionRegistry::Add(FTP::Server& session)
{
    if (const quint64 known = NumberOf(session))
        return known;
    const quint64 number = ++mLastNumber;
    mEntries.emplace(number, Entry{&session, QDateTime::currentDateTime(), std::nullopt, std::nullopt});
    mNumbers.insert(&session, number);
    session.Number = number;
    session.Admit = [this](FTP::Server& s) { return Admit(s); };
    // Serves as a key alone: when destroyed is raised the FTP::Server part is already gone, so
    // Remove may look the pointer up but not follow it. After Closed has removed the entry,
    // destroyed finds nothing to do.
    const FTP::Server* key = &session;
    connect(&session, &EventSocket::Closed, this, [this, key] { Remove(key); });
    connect(&session, &QObject::destroyed, this, [this, key] { Remove(key); });
    return number;
}

bool SessionRegistry::Admit(FTP::Server& session)
{
    const auto entry = mEntries.find(NumberOf(session));
    if (entry == mEntries.end())
        return false;
    const QHostAddress address = session.RemoteEndpoint().Address;
    // SECURITY: one address must not take every slot of the listener.
    if (mPerAddress.value(address) >= MaximumPerAddress)
        return false;
    ++mPerAddress[address];
    entry->second.Admitted = address;
    return true;
}

void SessionRegistry::Remove(const FTP::Server* session)
{
    const auto number = mNumbers.constFind(session);
    if (number == mNumbers.constEnd())
        return;
    const auto entry = mEntries.find(*number);
    // A session that was refused, or never asked, has no Admitted address and was not counted. The
    // last one from an address takes its key along, so the hash does not grow with past clients.
    if (const std::optional<QHostAddress> address = entry->second.Admitted; address && --mPerAddress[*address] <= 0)
        mPerAddress.remove(*address);
    mEntries.erase(entry);
    mNumbers.erase(number);
}

void SessionRegistry::RecordLogon(FTP::Server& session, const SessionLogon& logon)
{
    if (const auto entry = mEntries.find(NumberOf(session)); entry != mEntries.end())
        entry->second.Logon = logon;
}

std::optional<SessionLogon> SessionRegistry::LogonOf(const FTP::Server& session) const
{
    const auto entry = mEntries.find(NumberOf(session));
    return entry == mEntries.end() ? std::nullopt : entry->second.Logon;
}

QList<SessionSummary> SessionRegistry::Summaries() const
{
    QList<SessionSummary> summaries;
    summaries.reserve(qsizetype(mEntries.size()));
    for (const auto& [number, entry] : mEntries) {
        const FTP::Server* session = entry.Session.data();
        if (!session)
            continue;
        summaries.append(SessionSummary{number, session->RemoteAddress(), session->RemotePort(),
                                        session->AccountName(), entry.ConnectedSince,
                                        session->LastCommand(), session->TransferBytes(),
                                        entry.Logon ? entry.Logon->Allowed.Letters() : QString(),
                                        session->TransferPath(), session->TransferSize()});
    }
    return summaries;
}

bool SessionRegistry::End(quint64 number, const QString& reason)
{
    const auto entry = mEntries.find(number);
    if (entry == mEntries.end() || !entry->second.Session)
        return false;
    // Closing removes the entry: hold the session, not the iterator.
    QPointer<FTP::Server> session = entry->second.Session;
    // Closing may already have removed the entry through the Closed signal; the call after it then
    // finds nothing, and otherwise takes the session off the list at once.
    session->EndByOperator(reason);
    Remove(session.data());
    return true;
}

void SessionRegistry::EndAll()
{
    // The numbers are copied first because End erases from the map that the loop would be walking.
    QList<quint64> numbers;
    for (const auto& [number, entry] : mEntries)
        numbers.append(number);
    for (const quint64 number : std::as_const(numbers))
        End(number, FTP::Text::ServiceClosing);
}

QList<quint64> SessionRegistry::EndWhere(const std::function<bool(const SessionLogon&)>& picks, const QString& reason)
{
    // Picks before ending, for the same reason as EndAll. A session without a recorded logon is
    // not offered to the predicate.
    QList<quint64> picked;
    for (const auto& [number, entry] : mEntries) {
        if (entry.Logon && picks(*entry.Logon))
            picked.append(number);
    }
    QList<quint64> ended;
    for (const quint64 number : std::as_const(picked)) {
        if (End(number, reason))
            ended.append(number);
    }
    return ended;
}
