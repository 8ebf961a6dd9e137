#pragma once

#include "ftp/FileAction.h"
#include "service/LogFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>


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

// The transfer log file: one line appended per action (see LogFile for the
// path, rotation and failures).
class TransferLog {
public:
    using Loggit = LogFile::Loggit;
    explicit TransferLog(Loggit errors);

    // Empty: no transfer log. Opens the file now.
    void SetPath(const QString& path) { mFile.SetPath(path); }
    const QString& Path() const { return mFile.Path(); }
    bool IsKept() const { return !Path().isEmpty(); }
    void Reopen() { mFile.Reopen(); }
    void Record(const TransferLogEntry& entry);

private:
    LogFile mFile;
};
