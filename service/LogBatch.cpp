#include "service/LogBatch.h"

#include "ftp/Limits.h"

LogBatch::LogBatch(Sink sink, QObject* parent) : QObject(parent), mSink(std::move(sink))
{
    mEndOfTurn.setSingleShot(true);
    mEndOfTurn.setInterval(0);
    connect(&mEndOfTurn, &QTimer::timeout, this, &LogBatch::Flush);
}

LogBatch::~LogBatch() { Flush(); }

void LogBatch::Add(const QString& line)
{
    mHeld += line.toUtf8();
    mHeld += '\n';
    if (mHeld.size() >= FTP::Limits::kLogBatchBytes)
        Flush();
    else if (!mEndOfTurn.isActive())
        mEndOfTurn.start();
}

void LogBatch::Flush()
{
    mEndOfTurn.stop();
    if (mHeld.isEmpty())
        return;
    mSink(std::exchange(mHeld, {}));
}
