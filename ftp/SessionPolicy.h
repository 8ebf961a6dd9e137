#pragma once

#include "ftp/DataEndpoint.h"
#include "ftp/Limits.h"
#include "ftp/Replies.h"
#include "ftp/TlsSettings.h"

#include <QString>

#include <functional>
#include <memory>

namespace FTP {

// What the operator decides for every session alike, given to a session in
// one piece when it takes its client. The session keeps its own copy, so a
// change reaches the sessions that connect after it; only the passive
// settings are shared, because a passive address looked up again must reach
// sessions already running.
struct SessionPolicy {
    // How the session offers TLS; off without a certificate.
    TlsSettings Tls;
    // Asked at USER: whether the name would log on by the anonymous rule,
    // which TLS may exempt and which answers with its own 331 text. Unset:
    // no name does.
    std::function<bool(const QString& user)> AnonymousRule;
    // A session idle this long gets 421 and is closed; 0: never.
    qint64 IdleMilliseconds = 0;
    // The text of the 220 greeting.
    QString Banner = Text::DefaultBanner;
    // SECURITY: the root is a jail unless the operator says otherwise: a link
    // inside it that leads out (a home folder with a link to "/") must not
    // share what it leads to. On, links are followed wherever they lead.
    bool AllowLinksOutsideRoot = false;
    // SECURITY: without a deadline, a few silent sockets hold every slot.
    int LogonDeadline = Limits::kLogonDeadlineMilliseconds;
    // A failed logon is answered after this delay: a timer slows a password
    // guesser down without holding any other session.
    int FailedLogonDelay = Limits::kFailedLogonDelayMilliseconds;
    // How PASV and EPSV listen and what PASV names.
    std::shared_ptr<PassiveSettings> Passive = std::make_shared<PassiveSettings>();
    // How long a transfer may move no byte before it ends with 426.
    qint64 StallLimit = Limits::kStalledTransferMilliseconds;

    bool TakesAnonymously(const QString& user) const { return AnonymousRule && AnonymousRule(user); }
};

} // namespace FTP
