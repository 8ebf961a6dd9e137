#include "platform/SocketFactory.h"

#include <QTcpSocket>

#include <csignal>

void DeleteLater::operator()(QObject* object) const { object->deleteLater(); }

QTcpSocket* SocketFactory::NewStream(StreamKind, QObject* parent) { return new QTcpSocket(parent); }

SocketFactory::DataSocketPointer SocketFactory::NewDataSocket(StreamKind kind, qint64 readBufferSize)
{
    // Sending a file to a connection the peer has reset raises SIGPIPE, which
    // would end the process; the failure is reported by the call instead.
    static const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    Q_UNUSED(kSigpipeIgnored);
    DataSocketPointer socket(new EventSocket(kind));
    socket->SetReadBufferSize(readBufferSize);
    // An upload ends well only by the client's close; a reset aborts it.
    socket->SetDetectResets(true);
    // Most data connections only send a file from the kernel or hand the
    // connection to a data-plane thread.
    socket->SetBareUntilUsed(true);
    return socket;
}
