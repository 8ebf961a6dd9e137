/*
 * Runs a callback from a QTimer in the chosen mode. A single shot sets the mode to Off before its
 * callback runs, so the callback can arm the timer again.
 */
#include "platform/EventTimer.h"

EventTimer::EventTimer(QObject* parent) : QObject(parent)
{
    connect(&mTimer, &QTimer::timeout, this, &EventTimer::Fire);
}

void EventTimer::SetPeriod(int milliseconds)
{
    mTimer.setInterval(milliseconds);
}

void EventTimer::SetRunMode(RunMode mode)
{
    mMode = mode;
    mTimer.setSingleShot(mode == RunMode::Single);
    if (mode == RunMode::Off)
        mTimer.stop();
    else
        mTimer.start();
}

void EventTimer::Reset()
{
    if (mMode != RunMode::Off)
        mTimer.start();
}

void EventTimer::Fire()
{
    if (mMode == RunMode::Single)
        mMode = RunMode::Off;
    if (Action)
        Action(*this);
}
