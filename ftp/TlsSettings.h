#pragma once

#include <QByteArray>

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
    // A protected data connection must resume the control connection's session.
    bool RequireReuse = true;

    bool IsOn() const { return bool(Context); }
};

// What a protected data connection needs from its session.
struct DataProtection {
    std::shared_ptr<TlsContext> Context;
    // Binds resumption to one FTP session: a session issued on another
    // client's control connection is never resumed here.
    QByteArray SessionContext;
    bool RequireReuse = true;
};

} // namespace FTP
