#include "platform/SocketFactory.h"

#include <QTcpSocket>

void DeleteLater::operator()(QObject* object) const { object->deleteLater(); }

QTcpSocket* SocketFactory::NewStream(StreamKind, QObject* parent) { return new QTcpSocket(parent); }

SocketFactory::DataSocketPointer SocketFactory::NewDataSocket(StreamKind kind, qint64 readBufferSize)
{
    DataSocketPointer socket(new EventSocket(kind));
    socket->SetReadBufferSize(readBufferSize);
    // An upload ends well only by the client's close; a reset aborts it.
    socket->SetDetectResets(true);
    return socket;
}
