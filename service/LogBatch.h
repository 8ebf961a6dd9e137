#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringEncoder>
#include <functional>

// The log lines of one turn of the event loop, handed on together once that
// turn is over: one write for a turn's lines instead of one per line, which
// was two system calls a file when many small files are fetched. Lines are
// handed on before the loop next waits or handles anything new, and past a
// bound at once.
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
    bool event(QEvent* event) override;

private:
    Sink mSink;
    QByteArray mHeld;
    // Stateless: a line cut inside a character spoils that line only.
    QStringEncoder mUtf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    // An event posted to this batch marks the turn's end: the loop sends it
    // first thing in its next turn. Cheaper than a zero timer, whose
    // registration and removal cost as much as the turn's log lines.
    bool mEndOfTurnPosted = false;
};
