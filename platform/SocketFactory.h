#pragma once

#include "platform/EventSocket.h"

#include <memory>

class QObject;
class QTcpSocket;

// Deletes a socket from the event loop: a socket may be replaced or dropped
// from inside one of its own notifications.
struct DeleteLater {
    void operator()(QObject* object) const;
};

// Makes every stream the engine uses, control or data, accepted or connected
// out. A plain stream carries the bytes as they are over TCP, so a file can
// be sent from the kernel without copying; an encrypted stream would be
// another kind made here, its data sockets sending through the read-and-send path.
class SocketFactory {
public:
    using DataSocketPointer = std::unique_ptr<EventSocket, DeleteLater>;

    // The stream object under an EventSocket, owned by parent.
    static QTcpSocket* NewStream(StreamKind kind, QObject* parent);
    // A socket for one data connection: its reading bounded, resets told apart.
    static DataSocketPointer NewDataSocket(StreamKind kind, qint64 readBufferSize);
};
