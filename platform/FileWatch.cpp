/*
 * Notifications from the file's and the folder's watch both arm one single-shot timer, and Changed
 * runs when it ends. Each further notification restarts the countdown, so a burst yields one call.
 */
#include "platform/FileWatch.h"

#include <QFileInfo>

FileWatch::FileWatch(const QString& path, int settleMilliseconds, QObject* parent)
    : QObject(parent), mPath(QFileInfo(path).absoluteFilePath())
{
    mSettle.SetPeriod(settleMilliseconds);
    mSettle.Action = [this](EventTimer&) {
        if (Changed)
            Changed();
    };
    const QString folder = QFileInfo(mPath).absolutePath();
    if (QFileInfo::exists(folder))
        mWatcher.addPath(folder);
    WatchFile();
    connect(&mWatcher, &QFileSystemWatcher::fileChanged, this, &FileWatch::Touched);
    connect(&mWatcher, &QFileSystemWatcher::directoryChanged, this, &FileWatch::Touched);
}

void FileWatch::Touched()
{
    // A file replaced by a rename is a new file: the watch on the old one ended.
    WatchFile();
    mSettle.SetRunMode(EventTimer::RunMode::Single);
}

void FileWatch::WatchFile()
{
    // A file that is absent now is added at a later folder notification, once it exists.
    if (!mWatcher.files().contains(mPath) && QFileInfo::exists(mPath))
        mWatcher.addPath(mPath);
}
