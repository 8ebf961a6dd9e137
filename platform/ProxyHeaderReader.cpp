/*
 * Collects a balancer's PROXY header from the event loop, then either hands the descriptor on or
 * closes it. Start arms a notifier and a deadline; each wake-up parses the bytes taken earlier
 * together with those waiting in the socket. The reader owns the descriptor until mDescriptor
 * becomes -1, and notifier and deadline are stopped before that happens.
 */
#include "platform/ProxyHeaderReader.h"

#include "platform/ProxyHeader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ProxyHeaderReader::ProxyHeaderReader(qintptr descriptor, const Endpoint& balancer, const BalancerTrust& trust,
                                     QObject* parent)
    : QObject(parent),
      mDescriptor(descriptor),
      mBalancer(balancer),
      mLongest(qMax(ProxyHeader::kLongestTextLine, trust.LongestBinary)),
      mLongestBinary(trust.LongestBinary)
{
    mDeadline.setSingleShot(true);
    mDeadline.setInterval(trust.DeadlineMilliseconds);
    connect(&mDeadline, &QTimer::timeout, this, [this] { Fail(Failure::TimedOut); });
}

ProxyHeaderReader::~ProxyHeaderReader() { CloseConnection(); }

void ProxyHeaderReader::Start()
{
    mNotifier = new QSocketNotifier(mDescriptor, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    mDeadline.start();
}

void ProxyHeaderReader::Drop()
{
    Done = nullptr;
    Failed = nullptr;
    CloseConnection();
    deleteLater();
}

void ProxyHeaderReader::CloseConnection()
{
    Stop();
    // The member is cleared as it is closed, so a later call, such as the destructor's after Fail,
    // cannot close a reused descriptor number.
    if (mDescriptor >= 0)
        ::close(int(std::exchange(mDescriptor, -1)));
}

void ProxyHeaderReader::Stop()
{
    mDeadline.stop();
    if (mNotifier) {
        // Disabled at once but deleted later, because Stop can run inside this notifier's own
        // signal.
        mNotifier->setEnabled(false);
        mNotifier->deleteLater();
        mNotifier = nullptr;
    }
}

// Looks before it takes: the bytes are only taken from the socket once they
// are known to be the header's, so a client's first bytes that arrive with
// the header stay for the connection's next owner.
void ProxyHeaderReader::OnReadable()
{
    if (mDescriptor < 0)
        return;
    // The size stays above zero: after NeedMore, an open text line has at most 106 bytes and a
    // binary header fewer than its limit.
    QByteArray seen(mLongest - mReceived.size(), Qt::Uninitialized);
    ssize_t count = -1;
    do {
        count = ::recv(int(mDescriptor), seen.data(), size_t(seen.size()), MSG_PEEK | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (count <= 0) {
        Fail(Failure::Closed);
        return;
    }
    seen.truncate(count);
    const ProxyHeader::Result result = ProxyHeader::Parse(mReceived + seen, mLongestBinary);
    if (result.What == ProxyHeader::Result::Status::Invalid) {
        Fail(Failure::Invalid);
        return;
    }
    // Every byte seen is the header's while it goes on.
    const qsizetype take = result.What == ProxyHeader::Result::Status::NeedMore ? count : result.Length - mReceived.size();
    QByteArray taken(take, Qt::Uninitialized);
    ssize_t got = -1;
    do {
        got = ::recv(int(mDescriptor), taken.data(), size_t(take), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got != take) {
        Fail(Failure::Closed);
        return;
    }
    mReceived += taken;
    if (result.What == ProxyHeader::Result::Status::NeedMore)
        return;
    Stop();
    // Cleared before Done runs, so that closing or deleting the reader afterwards leaves the
    // receiver's descriptor open.
    const qintptr descriptor = std::exchange(mDescriptor, -1);
    const bool relayed = result.Source.has_value();
    if (Done)
        Done(*this, descriptor, result.Source.value_or(mBalancer), relayed);
    else
        ::close(int(descriptor));
}

void ProxyHeaderReader::Fail(Failure failure)
{
    CloseConnection();
    if (Failed)
        Failed(*this, failure);
}
