#pragma once

#include "platform/EventSocket.h"

#include <QStringList>
#include <functional>

namespace FTP {

// The control connection of one FTP session, with the state that the commands share.
class Connection : public EventSocket {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Raised with every log line of the session; a missing handler makes a raise do nothing.
    std::function<void(const QString& message)> FTPLog;

    void Close() override;
    void Write(const QByteArray& bytes) override;
    // Raises FTPLog: every log line of a session passes here.
    virtual void LogLine(const QString& message);

protected:
    QStringList ServerFeatures;
    qint64 TransferMode = 1;

    // Notifications of the control socket.
    void HandleError() override;

    // The peer closed the control connection.
    virtual void OnDisconnected() {}

private:
    void ErrorHandler();
};

// "Socket error " with the socket's code and what the code means.
QString SocketErrorMessage(const EventSocket& socket);
// The same for a failure of a connection that no socket holds any more.
QString SocketErrorMessage(int code, bool connected = true, const QString& tlsFailure = QString());

} // namespace FTP
