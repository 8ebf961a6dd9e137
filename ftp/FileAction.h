#pragma once

#include <QString>
#include <QtGlobal>

namespace FTP {

// One finished operation on the files of a session's root, for the owner's
// transfer log: what was done, to which path as the client sees it (from
// the root, "/" first), how many bytes moved, how long it took and whether
// it completed.
struct FileAction {
    enum class Kind { Download, Upload, Delete, Rename, MakeFolder, RemoveFolder };
    Kind What = Kind::Download;
    QString Path;
    // A rename's new path; empty for the others.
    QString NewPath;
    qint64 Bytes = 0;
    qint64 Milliseconds = 0;
    bool Complete = true;
};

} // namespace FTP
