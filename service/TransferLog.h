#pragma once

#include "ftp/FileAction.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class AppendOnlyFile;

// One line of the transfer log with what it says beyond the action itself.
struct TransferLogEntry {
    QDateTime When; // the end of the action, shown in local time
    QString RemoteHost;
    QString User;
    bool Anonymous = false;
    FTP::FileAction Action;
};

// The line in the xferlog format that log analysers read (fields separated by
// single spaces, ending in LF):
//   current-time transfer-time remote-host file-size filename transfer-type
//   special-action-flag direction access-mode username service-name
//   authentication-method authenticated-user-id completion-status
// Downloads have direction "o" and uploads "i"; the other actions extend the
// format: "d" delete, "r" rename (filename "OLD->NEW"), "m" folder made, "x"
// folder removed. No field holds a space or a control character: those, and
// the backslash, are written as "\xHH", one per UTF-8 byte.
QByteArray TransferLogLine(const TransferLogEntry& entry);

// The transfer log file: one line appended per action. The path changes while
// the server runs; a rotation is noticed at SIGHUP (Reopen) and by the next
// line after the file was moved away, looked for at most once a second.
// Failures are logged, once until the file works again, and never stop the
// server.
class TransferLog {
public:
    using Loggit = std::function<void(const QString& text)>;
    explicit TransferLog(Loggit errors);
    ~TransferLog();
    TransferLog(const TransferLog&) = delete;
    TransferLog& operator=(const TransferLog&) = delete;

    // Empty: no transfer log. Opens the file now.
    void SetPath(const QString& path);
    const QString& Path() const { return mPath; }
    void Reopen();
    void Record(const TransferLogEntry& entry);

private:
    void Open();
    void ReopenIfMoved();
    void Failed(const QString& text);

    Loggit mErrors;
    QString mPath;
    std::unique_ptr<AppendOnlyFile> mFile;
    qint64 mLastMoveCheck = 0;
    bool mFailureLogged = false;
};
