#include "service/LogBatch.h"

#include "ftp/Limits.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type kEndOfTurn = QEvent::Type(QEvent::registerEventType());

} // namespace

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
    if (mHeld.size() >= FTP::Limits::kLogBatchBytes) {
        Flush();
    } else if (!mEndOfTurnPosted) {
        mEndOfTurnPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kEndOfTurn));
    }
}

bool LogBatch::event(QEvent* event)
{
    if (event->type() != kEndOfTurn)
        return QObject::event(event);
    mEndOfTurnPosted = false;
    Flush();
    return true;
}

void LogBatch::Flush()
{
    if (mHeld.isEmpty())
        return;
    mSink(mHeld);
    // The block of an ordinary turn serves the next; a burst's is let go.
    if (mHeld.capacity() > 4 * FTP::Limits::kLogBatchFirstBlock)
        mHeld = QByteArray();
    else
        mHeld.truncate(0);
}
