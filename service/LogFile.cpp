/*
 * Appends log lines to a file that may be moved away, dropping them while none is open. IOError
 * from opening or writing ends in Failed, so callers never see it.
 */
#include "service/LogFile.h"

#include "ftp/Limits.h"
#include "platform/AppendOnlyFile.h"
#include "platform/IOError.h"
#include "platform/Machine.h"

LogFile::LogFile(FailureTexts texts, Loggit errors) : mTexts(std::move(texts)), mErrors(std::move(errors)) {}

// Defined here because unique_ptr needs the complete AppendOnlyFile, which the header only
// declares.
LogFile::~LogFile() = default;

void LogFile::SetPath(const QString& path)
{
    // The same path is tried again if its file is not open.
    if (path == mPath && (mFile || path.isEmpty()))
        return;
    mPath = path;
    mFile.reset();
    mFailureLogged = false;
    Open();
}

void LogFile::Reopen()
{
    mFile.reset();
    mFailureLogged = false;
    Open();
}

void LogFile::Open()
{
    if (mPath.isEmpty())
        return;
    try {
        mFile = std::make_unique<AppendOnlyFile>(mPath);
        mLastMoveCheck = MicrosecondCounter();
    } catch (const IOError& error) {
        Failed(mTexts.NotOpened.arg(mPath, error.Message()));
    }
}

void LogFile::ReopenIfMoved()
{
    const qint64 now = MicrosecondCounter();
    if (now - mLastMoveCheck < FTP::Limits::kLogFileMoveCheckMicroseconds)
        return;
    // Set before opening, so a failing path is also retried only once per interval.
    mLastMoveCheck = now;
    if (!mFile || mFile->WasMoved()) {
        mFile.reset();
        Open();
    }
}

void LogFile::Append(const QByteArray& lines)
{
    if (mPath.isEmpty())
        return;
    ReopenIfMoved();
    if (!mFile)
        return;
    try {
        mFile->Append(lines);
        // Only a successful write, not a mere opening, lets Append's next failure be reported.
        mFailureLogged = false;
    } catch (const IOError& error) {
        Failed(mTexts.NotWritten.arg(mPath, error.Message()));
    }
}

void LogFile::Failed(const QString& text)
{
    if (std::exchange(mFailureLogged, true))
        return;
    if (mErrors)
        mErrors(text);
}
