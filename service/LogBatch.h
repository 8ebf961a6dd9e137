#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringEncoder>
#include <functional>

// The log lines of one turn of the event loop, handed on together at the end
// of that turn: one write for a turn's lines instead of one per line, which
// was two system calls a file when many small files are fetched. Lines are
// never held into the next turn, and past a bound they are handed on at once.
class LogBatch : public QObject {
public:
    using Sink = std::function<void(const QByteArray&)>;
    explicit LogBatch(Sink sink, QObject* parent = nullptr);
    // Hands on what is still held.
    ~LogBatch() override;

    // Holds the line (UTF-8, with a line end added) until the turn ends.
    void Add(QStringView line);
    // Hands on every line held, in the order they came.
    void Flush();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Sink mSink;
    QByteArray mHeld;
    // Stateless: a line cut inside a character spoils that line only.
    QStringEncoder mUtf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    // Zero interval: it fires in the same turn, after the socket events that
    // logged the lines. A basic timer: a QTimer's bookkeeping and signal cost
    // as much again as a NOOP's log lines.
    QBasicTimer mEndOfTurn;
};
