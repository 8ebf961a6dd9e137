#pragma once

// The client's side of data connections in engine tests: passive connections
// from a 227 reply, active ones accepted on a test listener, and reading
// until the server closes. Everything stays on 127.0.0.1.

#include "common/RawClient.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace DataLink {

// The port named by a 227 reply, 0 when the reply has another form.
inline quint16 PassivePort(const QByteArray& reply)
{
    static const QRegularExpression kForm(
        QStringLiteral("^227 Entering Passive Mode \\(127,0,0,1,(\\d{1,3}),(\\d{1,3})\\)\\.\r\n$"));
    const QRegularExpressionMatch match = kForm.match(QString::fromLatin1(reply));
    return match.hasMatch() ? quint16(match.captured(1).toInt() * 256 + match.captured(2).toInt()) : 0;
}

// "127,0,0,1,p1,p2" for a port of this machine.
inline QByteArray PortArgument(quint16 port)
{
    return "127,0,0,1," + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
}

// The port named by a 229 reply, 0 when the reply has another form.
inline quint16 ExtendedPassivePort(const QByteArray& reply)
{
    static const QRegularExpression kForm(QStringLiteral("^229 Entering Extended Passive Mode \\(\\|\\|\\|(\\d{1,5})\\|\\)\r\n$"));
    const QRegularExpressionMatch match = kForm.match(QString::fromLatin1(reply));
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

inline std::unique_ptr<QTcpSocket> ConnectTo(quint16 port, const QString& from = QString(),
                                             const QString& to = QStringLiteral("127.0.0.1"))
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!from.isEmpty())
        socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress(to), port);
    RawClient::SpinUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
    return socket;
}

// PASV, then a connection to the port it names; null when either fails.
inline std::unique_ptr<QTcpSocket> OpenPassive(RawClient& client)
{
    const quint16 port = PassivePort(client.Command("PASV"));
    if (port == 0)
        return nullptr;
    auto socket = ConnectTo(port);
    return socket->state() == QAbstractSocket::ConnectedState ? std::move(socket) : nullptr;
}

// Everything the server sends until it closes the connection.
inline QByteArray ReadUntilClosed(QTcpSocket& socket, int timeoutMs = RawClient::kTimeoutMs)
{
    QByteArray received;
    RawClient::SpinUntil(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return received + socket.readAll();
}

inline bool IsClosed(QTcpSocket& socket, int timeoutMs = RawClient::kTimeoutMs)
{
    return RawClient::SpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

// Sends the bytes and waits until the socket has handed them all on.
inline void SendAll(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    RawClient::SpinUntil([&] { return socket.bytesToWrite() == 0; });
}

// The next connection the server makes to a test listener.
inline std::unique_ptr<QTcpSocket> Accept(QTcpServer& listener)
{
    RawClient::SpinUntil([&] { return listener.hasPendingConnections(); });
    QTcpSocket* socket = listener.nextPendingConnection();
    if (socket)
        socket->setParent(nullptr);
    return std::unique_ptr<QTcpSocket>(socket);
}

// A command answered over a fresh passive data connection: its first reply,
// the bytes that came, and the final reply. A first reply that refuses (not
// 1xx) ends the exchange there.
struct Exchange {
    QByteArray Start;
    QByteArray Data;
    QByteArray End;
};

inline Exchange OverPassive(RawClient& client, const QByteArray& command)
{
    auto data = OpenPassive(client);
    if (!data)
        return {};
    Exchange exchange;
    exchange.Start = client.Command(command);
    if (!exchange.Start.startsWith("1"))
        return exchange;
    exchange.Data = ReadUntilClosed(*data);
    exchange.End = client.ReadLine();
    return exchange;
}

} // namespace DataLink
