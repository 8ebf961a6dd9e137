#pragma once

#include "ftp/TlsSessionOwners.h"

#include <QByteArray>

#include <functional>
#include <memory>

class TlsContext;

namespace FTP {

// How the sessions offer TLS. Without a context TLS is off and the session
// is exactly a plain FTP server.
struct TlsSettings {
    std::shared_ptr<TlsContext> Context;
    // Logons and data connections must be protected.
    bool Required = false;
    // Anonymous logons may go without TLS even when it is required.
    bool AnonymousExempt = false;
    // A protected data connection must resume a session of its own client
    // (see DataProtection).
    bool RequireReuse = true;
    // Shared by every session made with these settings.
    std::shared_ptr<TlsSessionOwners> Owners = std::make_shared<TlsSessionOwners>();

    bool IsOn() const { return bool(Context); }
};

// What a protected data connection needs from its session.
struct DataProtection {
    std::shared_ptr<TlsContext> Context;
    // The tag of the control connection's sessions, which the data
    // connection's sessions carry as well.
    QByteArray SessionTag;
    bool RequireReuse = true;
    // Whether a data connection may go on with the session of this tag it resumed.
    std::function<bool(const QByteArray& resumedTag)> MayResume;
};

} // namespace FTP
