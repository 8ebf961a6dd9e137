#pragma once

#include "platform/EventTimer.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <functional>

// Tells when a file may have changed, once it has been quiet for a while. It
// watches the folder as well as the file: a program that saves atomically
// renames a new file over the old one, which the watch on the old file never
// sees, and a file that did not exist yet may be created. The caller compares
// what it reads, so a change it made itself, or none at all, costs one read.
class FileWatch : public QObject {
    Q_OBJECT
public:
    FileWatch(const QString& path, int settleMilliseconds, QObject* parent = nullptr);

    std::function<void()> Changed;

private:
    void Touched();
    void WatchFile();

    QString mPath;
    QFileSystemWatcher mWatcher;
    EventTimer mSettle;
};
