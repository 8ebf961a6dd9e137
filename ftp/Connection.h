#pragma once

#include "platform/EventSocket.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace FTP {

// Deletes a socket from the event loop: a socket may be replaced or dropped
// from inside one of its own notifications.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using DataSocketPointer = std::unique_ptr<EventSocket, DeleteLater>;

// The control connection of one FTP session, with the state that the commands
// share and the data connection that it owns.
class Connection : public EventSocket {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Events raised to the owner; a missing handler makes a raise do nothing.
    std::function<void()> Disconnected;
    std::function<void(const QString& message)> FTPLog;
    std::function<void(bool userAborted)> TransferComplete;
    std::function<bool(qint64 sent, qint64 left)> TransferProgress;

    bool Anonymous = false;
    QString Username;
    QString Password;

    void Close() override;
    void Connect() override;
    bool Listen() override;
    void Write(const QByteArray& bytes) override;
    // Everything buffered on the control connection.
    virtual QByteArray Read();
    // Raises FTPLog: every log line of a session passes here.
    virtual void LogLine(const QString& message);

    // The data connection.
    // False when the port cannot be bound.
    virtual bool ListenData(qint64 port);
    virtual void ConnectData(const QString& address, const std::optional<NetworkInterface>& networkInterface = {});
    virtual void CloseData();
    virtual bool IsDataConnected() const;
    // Listening for the client or connecting to it: the connection may still come.
    bool IsDataConnecting() const;
    // What has arrived on the data connection and not been taken yet.
    virtual QByteArray GetData();
    virtual void TransmitData(const QByteArray& data);
    // Bytes handed to the data connection that it has not sent yet.
    qint64 DataBytesQueued() const;
    QString PASVAddress();
    void SetPASVAddress(const QString& address);

protected:
    bool LoginOK = false;
    QStringList ServerFeatures;
    bool TransferInProgress = false;
    qint64 TransferMode = 1;

    EventSocket* DataSocket() const { return mDataSocket.get(); }

    // Notifications of the control socket.
    void HandleError() override;
    void HandleSendComplete(bool userAborted) override;
    bool HandleSendProgress(qint64 sent, qint64 left) override;

    // What the session makes of its connection's events; each raises the
    // event of the same name unless a subclass handles it.
    virtual void OnDisconnected();
    virtual void OnTransferComplete(bool userAborted);
    virtual bool OnTransferProgress(qint64 sent, qint64 left);
    // The data connection came up, brought bytes, or ended (closed by the
    // peer: code 102; any other code: failed). It is already closed when
    // OnDataEnded runs, and what it still held is in the read buffer.
    virtual void OnDataConnected() {}
    virtual void OnDataReceived() {}
    virtual void OnDataEnded(int) {}

private:
    void CreateDataSocket(const QString& address, const std::optional<NetworkInterface>& networkInterface);
    void DataAvailableHandler(EventSocket& socket);
    void ErrorHandler(EventSocket& socket);
    void SendCompleteHandler(EventSocket& socket, bool userAborted);
    bool SendProgressHandler(EventSocket& socket, qint64 sent, qint64 left);

    DataSocketPointer mDataSocket;
    QByteArray DataReadBuffer;
};

// "Socket error " with the socket's code and what the code means.
QString SocketErrorMessage(const EventSocket& socket);

// "h1,h2,h3,h4,p1,p2" for an IPv4 address and a port.
QString IPv4_to_PASV(const QString& address, qint64 port);
// "h1.h2.h3.h4:port" from a data address text, as sent in a 227 reply or a PORT command.
QString PASV_to_IPv4(const QString& text);

} // namespace FTP
