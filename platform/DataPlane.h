#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

class ByteStream;
class EventSocket;

// Moves the bytes of transfers on threads of their own: a file sent from the
// kernel to its connection, or what a connection brings written to its file;
// over TLS, the records too are made and read there. The event-loop thread then only starts a transfer and hears of
// its end, and sleeps between commands however many transfers run.
//
// A transfer takes the connection over from its socket and a descriptor of
// its own for the file, closes the connection when it ends, and reports its
// end once, on the application's thread, where it was started.
class DataPlane {
public:
    // How much a transfer moves per turn of its thread.
    struct Pace {
        qint64 PerTurn;  // the thread's transfers together
        qint64 Floor;    // each of them at least
        qint64 Piece;    // an upload's pipe, or its buffer where the kernel cannot splice

        // What each of this many transfers moves per turn.
        constexpr qint64 ShareOf(int transfers) const { return qMax(PerTurn / qMax(transfers, 1), Floor); }
    };

    struct Outcome {
        // FileFailed: an upload could not write to its file.
        enum class Kind { Complete, ConnectionFailed, FileFailed };
        Kind What = Kind::Complete;
        int SocketError = 0;  // a SocketErrorCode, for ConnectionFailed
        QString FileError;    // the file layer's message, for FileFailed
        QString TlsFailure{}; // the TLS library's reason, for a TlsFailed SocketError
    };
    using Ended = std::function<void(const Outcome&)>;

    // Shared by a transfer's handle and its worker.
    struct Progress;

    // The starter's handle on one transfer. Dropping it cancels the transfer.
    class Transfer {
    public:
        Transfer(std::shared_ptr<Progress> progress, int thread, quint64 id);
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        qint64 BytesMoved() const;
        // A send's bytes in its connection's queue that the peer has not
        // acknowledged yet (megabytes on a slow link), whoever queued them;
        // 0 for a receive and once the connection is closed.
        qint64 BytesQueued() const;
        // The microsecond counter when a byte last moved (or the transfer began).
        qint64 LastMoved() const;
        // Closes the connection at once (reset: the peer sees a reset, not
        // an end) and reports nothing more. Does nothing once the end is reported.
        void Cancel(bool reset);

    private:
        std::shared_ptr<Progress> mProgress;
        int mThread;
        quint64 mId;
    };

    // Makes the threads now rather than at the first hand-over: a thread's
    // event loop needs a descriptor, and Qt ends the process when it cannot
    // have one, as when clients hold them all.
    static void StartThreads();

    // Sends the open file from offset to its end. None, with the socket
    // untouched, when the connection cannot be handed over.
    static std::unique_ptr<Transfer> SendFile(EventSocket& connection, const ByteStream& file, qint64 offset,
                                              const Pace& pace, Ended ended);
    // Writes what arrives to the file from its position until the peer closes.
    static std::unique_ptr<Transfer> Receive(EventSocket& connection, const ByteStream& file, const Pace& pace,
                                             Ended ended);

    // The same over TLS, once the connection's handshake has ended: the
    // records are made and read on the plane thread, which also says the
    // close notification. pace.Piece is what one turn reads of the file
    // between sends. None, with the socket untouched, when the connection
    // cannot be handed over (see EventSocket::HandOverTls).
    static std::unique_ptr<Transfer> SendFileTls(EventSocket& connection, const ByteStream& file, qint64 offset,
                                                 const Pace& pace, Ended ended);
    static std::unique_ptr<Transfer> ReceiveTls(EventSocket& connection, const ByteStream& file, const Pace& pace,
                                                Ended ended);
};
