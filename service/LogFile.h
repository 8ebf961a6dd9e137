#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class AppendOnlyFile;

// A log file that lines are appended to while the server runs. The path
// changes while it runs; a rotation is noticed at Reopen (SIGHUP) and by the
// next line after the file was moved away, looked for at most once a second.
// Failures are reported, once until the file works again, and never stop the
// server.
class LogFile {
public:
    using Loggit = std::function<void(const QString& text)>;
    // What a failure reports: each text takes the path and the reason.
    struct FailureTexts {
        QString NotOpened;
        QString NotWritten;
    };

    LogFile(FailureTexts texts, Loggit errors);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Empty: no file. Opens the file now.
    void SetPath(const QString& path);
    const QString& Path() const { return mPath; }
    void Reopen();
    // One line or more, each ending in LF, in one write.
    void Append(const QByteArray& lines);

private:
    void Open();
    void ReopenIfMoved();
    void Failed(const QString& text);

    FailureTexts mTexts;
    Loggit mErrors;
    QString mPath;
    std::unique_ptr<AppendOnlyFile> mFile;
    qint64 mLastMoveCheck = 0;
    bool mFailureLogged = false;
};
