#pragma once

#include <QtGlobal>

// Limits and defaults of the FTP engine, in one place.
namespace FTP::Limits {

constexpr int kSessionsKeptReady = 10;
constexpr int kMaximumSessions = 25;
constexpr quint16 kDefaultControlPort = 2121;
constexpr qint64 kIdleLimitMilliseconds = 60000;      // the window's "Inactivity timeout"
constexpr qint64 kDefaultTimeOutPeriod = 600000;      // a session's value before the listener sets it
constexpr qsizetype kMaximumCommandLine = 4096;       // bytes of a command line, CR LF not counted
constexpr qint64 kControlReadBuffer = 64 * 1024;      // what a control socket buffers while a line waits
constexpr int kTransferTickMilliseconds = 200;

} // namespace FTP::Limits
