#pragma once

#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

// A listening TCP socket that takes each connection itself and hands its
// descriptor on. Qt's own accept loop retries at once when the process is out
// of descriptors, so the event loop would spin for as long as a client waits
// in the backlog. This one then stops watching the socket for a short while
// and tries again; the clients wait in the backlog meanwhile.
class AcceptingServer : public QTcpServer {
public:
    explicit AcceptingServer(QObject* parent = nullptr);
    ~AcceptingServer() override;

    // listen(), with the accepting taken over from Qt; false with
    // serverError() set when the socket cannot listen.
    bool Listen(const QHostAddress& address, quint16 port);
    // Stops listening; the socket's descriptor is closed.
    void Close();
    bool IsPaused() const { return mRetry.isActive(); }

    // Each accepted connection; the receiver owns the descriptor.
    std::function<void(qintptr descriptor)> Incoming;
    // Accepting failed for want of descriptors or memory (the system's
    // reason) and pauses; raised once until a connection is accepted again,
    // when Recovered is raised.
    std::function<void(const QString& reason)> Starved;
    std::function<void()> Recovered;

private:
    void AcceptPending();
    void Pause(int error);
    void WatchSocket();
    void DropNotifier();

    std::unique_ptr<QSocketNotifier> mNotifier;
    QTimer mRetry;
    bool mStarved = false;
};
