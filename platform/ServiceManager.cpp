/*
 * Turns a service state into a short text and sends it as one datagram to the Unix socket named in
 * the environment. Each call reads that name afresh and uses a socket of its own. Nothing is kept
 * between calls.
 */
#include "platform/ServiceManager.h"

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray StateText(ServiceState state)
{
    switch (state) {
    case ServiceState::Ready:
        return "READY=1";
    case ServiceState::Stopping:
        return "STOPPING=1";
    case ServiceState::Reloading: {
        // The manager matches a reload to its request by this time.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Seconds and nanoseconds become whole microseconds: 12 s and 345678 ns give 12000345.
        return "RELOADING=1\nMONOTONIC_USEC="
            + QByteArray::number(qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    }
    }
    return {};
}

} // namespace

void NotifyServiceManager(ServiceState state)
{
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    if (name.size() < 2 || name.size() >= qsizetype(sizeof(address.sun_path))
        || (name[0] != '/' && name[0] != '@'))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // An abstract name starts with a NUL byte and is exactly as long as given.
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // The length covers only the name's own bytes: with an abstract name, the zeros after it in
    // sun_path would count as part of it.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return;
    const QByteArray text = StateText(state);
    [[maybe_unused]] const ssize_t sent = ::sendto(socket, text.constData(), size_t(text.size()),
                                                   MSG_NOSIGNAL | MSG_DONTWAIT,
                                                   reinterpret_cast<const sockaddr*>(&address), length);
    ::close(socket);
}
