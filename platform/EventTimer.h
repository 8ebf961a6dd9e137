#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A timer on the event loop whose action is a callback.
class EventTimer : public QObject {
    Q_OBJECT
public:
    enum class RunMode { Off, Single, Multiple };

    explicit EventTimer(QObject* parent = nullptr);

    int Period() const { return mTimer.interval(); }
    void SetPeriod(int milliseconds);
    RunMode Mode() const { return mMode; }
    void SetRunMode(RunMode mode);
    // Starts the countdown again from the full period (when not off).
    void Reset();

    std::function<void(EventTimer&)> Action;

private:
    void Fire();
    QTimer mTimer;
    RunMode mMode = RunMode::Off;
};
