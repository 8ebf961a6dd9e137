#pragma once

#include <QByteArray>
#include <QMultiHash>

#include <functional>

namespace FTP {

class Server;

// The control connections that hold TLS sessions, by the tag their sessions
// carry: a data connection that resumes a session learns here whose it is.
// A control connection that resumed a session carries on its tag, so one
// tag may have several. A connection is here only while it is open, so
// there are never more entries than sessions.
class TlsSessionOwners {
public:
    void Add(const QByteArray& tag, const Server& owner) { mOwners.insert(tag, &owner); }
    void Remove(const QByteArray& tag, const Server& owner) { mOwners.remove(tag, &owner); }
    // Whether one of the open control connections with this tag passes the test.
    bool Any(const QByteArray& tag, const std::function<bool(const Server& owner)>& test) const
    {
        for (auto owner = mOwners.constFind(tag); owner != mOwners.cend() && owner.key() == tag; ++owner) {
            if (test(*owner.value()))
                return true;
        }
        return false;
    }
    qsizetype Count() const { return mOwners.size(); }

private:
    QMultiHash<QByteArray, const Server*> mOwners;
};

} // namespace FTP
