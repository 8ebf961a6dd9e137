#include "service/LogBatch.h"

#include "ftp/Limits.h"

#include <QTimerEvent>

LogBatch::LogBatch(Sink sink, QObject* parent) : QObject(parent), mSink(std::move(sink)) {}

LogBatch::~LogBatch() { Flush(); }

// Encoded straight into the batch: a line costs no buffer of its own.
void LogBatch::Add(QStringView line)
{
    const qsizetype held = mHeld.size();
    const qsizetype room = mUtf8.requiredSpace(line.size()) + 1;
    // Room for the next lines of the turn too: one block per turn, not one per line.
    if (mHeld.capacity() < held + room)
        mHeld.reserve(qMax(2 * (held + room), FTP::Limits::kLogBatchFirstBlock));
    mHeld.resize(held + room);
    char* end = mUtf8.appendToBuffer(mHeld.data() + held, line);
    *end++ = '\n';
    mHeld.truncate(end - mHeld.constData());
    if (mHeld.size() >= FTP::Limits::kLogBatchBytes)
        Flush();
    else if (!mEndOfTurn.isActive())
        mEndOfTurn.start(0, this);
}

void LogBatch::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == mEndOfTurn.timerId())
        Flush();
    else
        QObject::timerEvent(event);
}

void LogBatch::Flush()
{
    mEndOfTurn.stop();
    if (mHeld.isEmpty())
        return;
    mSink(std::exchange(mHeld, {}));
}
