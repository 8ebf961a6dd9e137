#pragma once

#include <QByteArray>

#include <cerrno>

// The last close of a file that has lost its last name frees what the file
// held: its pages in the page cache and its blocks, a quarter of a second
// for a GiB in the cache. A file about to be removed or replaced is held
// open across that change and let go here, on a thread of its own, so that
// the thread that removed it goes on at once.
namespace LastClose {

// What the path names, the last name itself where that is a link, held
// without being opened for reading or writing; -1 when it names nothing.
int Hold(const QByteArray& nativePath);

// Closes the descriptor on the closing thread; -1 is ignored.
void Release(int descriptor);

// Makes the change (an unlink of the path, or a rename over it) with the
// file the path names held across it: 0, or the errno of a change that failed.
template <typename Change>
int HeldAcross(const QByteArray& nativePath, Change change)
{
    const int held = Hold(nativePath);
    const int error = change() == 0 ? 0 : errno;
    Release(held);
    return error;
}

} // namespace LastClose
