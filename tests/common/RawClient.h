#pragma once

// A tiny FTP client on a raw socket for tests that run the engine in the same
// thread: every wait spins the event loop, so the server keeps working.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

class RawClient {
public:
    static constexpr int kTimeoutMs = 10000;

    // The client's own port, as the server sees it.
    quint16 LocalPort() const { return mSocket.localPort(); }

    bool ConnectTo(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        mSocket.connectToHost(QHostAddress(host), port);
        return SpinUntil([&] { return mSocket.state() == QAbstractSocket::ConnectedState; });
    }

    void Send(const QByteArray& bytes)
    {
        mSocket.write(bytes);
        mSocket.flush();
    }
    void SendLine(const QByteArray& line) { Send(line + "\r\n"); }

    // The next line the server sent, with its CR LF; empty after the timeout.
    QByteArray ReadLine(int timeoutMs = kTimeoutMs)
    {
        SpinUntil([&] { return mSocket.canReadLine(); }, timeoutMs);
        return mSocket.canReadLine() ? mSocket.readLine() : QByteArray();
    }

    // A whole reply: every line up to the one whose code is followed by a
    // space (a multi-line reply's last line), each with its CR LF.
    QList<QByteArray> ReadReply(int timeoutMs = kTimeoutMs)
    {
        QList<QByteArray> lines;
        do
            lines.append(ReadLine(timeoutMs));
        while (!lines.last().isEmpty() && !(lines.last().size() > 3 && lines.last()[3] == ' '));
        return lines;
    }

    // Sends a command and returns the reply line (with CR LF).
    QByteArray Command(const QByteArray& line)
    {
        SendLine(line);
        return ReadLine();
    }

    // True when the server closed the connection within the timeout.
    bool WaitForClose(int timeoutMs = kTimeoutMs)
    {
        return SpinUntil([&] { return mSocket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

    // Whether nothing more arrives within a short while.
    bool NothingArrives(int milliseconds = 200)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (mSocket.bytesAvailable() > 0)
                return false;
        }
        return true;
    }

    QTcpSocket& Socket() { return mSocket; }

    template <typename Condition>
    static bool SpinUntil(Condition condition, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(1);
        }
        return true;
    }

private:
    QTcpSocket mSocket;
};
