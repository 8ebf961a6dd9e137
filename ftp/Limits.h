#pragma once

#include <QtGlobal>

// Limits and defaults of the FTP engine, in one place.
namespace FTP::Limits {

constexpr int kSessionsKeptReady = 10;
// Connected sessions by default; the next client is answered 421 and closed.
constexpr int kMaximumSessions = 25;
// The most the operator may allow. An idle session holds one descriptor and a
// few KiB; the process raises its open-files limit at start to hold them.
constexpr int kMostSessions = 10000;
constexpr quint16 kDefaultControlPort = 2121;
constexpr qint64 kIdleLimitMilliseconds = 60000;      // the window's "Inactivity timeout", unless the operator sets another
constexpr int kShortestIdleSeconds = 10;              // what the operator may set it to
constexpr int kLongestIdleSeconds = 24 * 60 * 60;
constexpr qsizetype kMaximumCommandLine = 4096;       // bytes of a command line, CR LF not counted
// Characters of the path PWD shows of a working folder outside the root: a
// link that leads back to its own folder must not grow it without end.
constexpr qsizetype kMaximumWorkingPath = kMaximumCommandLine;
constexpr qint64 kControlReadBuffer = 64 * 1024;      // what a control socket buffers while a line waits
// A session takes at most this many command lines per turn of the event loop,
// then lets the other sessions have theirs.
constexpr int kCommandsPerTurn = 4;
constexpr int kSessionsRefreshMilliseconds = 500;    // how often the window's list of sessions follows them
constexpr int kRateWindowMilliseconds = 3000;        // the window's transfer rates: bytes over the last this long
// The window's log keeps its newest lines only, and makes room a block at a
// time: one removal per block rather than per line.
constexpr int kLogViewLines = 100000;
constexpr int kLogViewLinesDroppedAtOnce = 1000;
// Above this many unsent reply bytes a control connection reads no further
// command line: a client that never reads cannot make the server hold more.
constexpr qint64 kMaximumUnsentReplies = 256 * 1024;

// Logon.
constexpr int kLogonDeadlineMilliseconds = 60000;     // a connection not logged on by then is closed
constexpr int kFailedLogonDelayMilliseconds = 1000;   // before a failed logon is answered
constexpr int kLogonFailuresPerConnection = 3;        // the last one closes the connection
constexpr int kCommandsBeforeLogon = 20;              // command lines a connection may send before it logs on; the next gets 421
constexpr qsizetype kLoggedLineBeforeLogon = 256;     // bytes of a command line the log shows before logon
constexpr int kLogonFailuresReported = 10;            // failures of one address within a minute that make a log line
constexpr qint64 kLogonFailureWindowMilliseconds = 60000;
constexpr int kLogonFailureAddressesWatched = 4096;
// A client that syncs opens many connections at once (8 checkers and 4
// transfers by default for some), and a NAT puts several users behind one address.
constexpr int kDefaultSessionsPerAddress = 16;
// Password checks: at most this many run at once (one core left to the event
// loop), and a PASS beyond the waiting bounds is answered 421.
// Per address the bound is the number of sessions the address may hold; in
// all it is the listener's limit and this margin, so only checks of sessions
// that ended but were not yet dropped can reach it. A waiting check holds only
// its names and password (a few hundred bytes), so even the most sessions
// allowed queue a few MiB; checks whose session ended meanwhile (the logon
// deadline ends those that wait too long) are dropped unrun.
constexpr int kConcurrentPasswordChecks = 2;
constexpr int kWaitingPasswordChecksBeyondSessions = 7;
// The users file: how long it must stay unchanged before it is read again
// (an editor writes it in several steps), how many times a save starts over
// because someone else replaced the file meanwhile, and how long hashing of
// passwords read in the clear may hold the stop.
constexpr int kUsersFileSettleMilliseconds = 200;
constexpr int kUsersFileSaveAttempts = 3;
constexpr int kHashingAtStopMilliseconds = 10 * 1000;
// How long the window waits after a change of its accounts before it saves
// them: a burst of edits is one save, and a crash loses at most this much.
constexpr int kUsersFileSaveDelayMilliseconds = 1000;
// Log lines of one turn of the event loop held before they are written at
// once; more are written at the bound without waiting for the turn's end.
constexpr qsizetype kLogBatchBytes = 64 * 1024;
// The block a turn's log lines start in: a command and its reply fit.
constexpr qsizetype kLogBatchFirstBlock = 1024;
// How many verified logons are remembered, and for how long (see VerifiedLogons).
// Characters of the greeting the operator may set.
constexpr qsizetype kMaximumBanner = 512;
constexpr int kVerifiedLogonsKept = 1024;
constexpr qint64 kVerifiedLogonMilliseconds = 10 * 60 * 1000;

// Data connections.
constexpr quint16 kPassivePortLow = 1024;              // the passive range unless the operator names one
constexpr quint16 kPassivePortHigh = 65534;
constexpr int kPassivePortProbes = 64;                 // ports PASV or EPSV tries, from a random one on, before 425
// How often a host name given as the passive address is looked up again:
// a dynamic public address changes now and then, seldom within minutes.
constexpr int kPassiveAddressRefreshMilliseconds = 5 * 60 * 1000;
constexpr quint16 kLowestActivePort = 1024;           // PORT never names a privileged port
constexpr int kDataConnectionWaitMilliseconds = 10000; // how long a command waits for a data connection being set up
// A transfer that moves no byte this long ends with 426: a client that stops
// reading or sending cannot hold its slot for ever.
constexpr qint64 kStalledTransferMilliseconds = 5 * 60 * 1000;
// How often a log file (the transfer log, the window's log) looks whether it was moved away (rotated):
// one stat(2) per line at most this often.
constexpr qint64 kLogFileMoveCheckMicroseconds = 1000 * 1000;
// What a data socket buffers on its own before its transfer begins (or its
// handshake ends), or between turns of an upload the event loop moves (an
// encrypted one whose connection could not be handed over): such uploads
// read past it straight from the connection, so most bytes are copied once;
// a client faster than the disk is held back by TCP.
constexpr qint64 kDataReadBuffer = 64 * 1024;
// An upload crosses a pipe of this size on its way to its file, or a buffer
// where the kernel cannot splice (and over TLS).
constexpr qint64 kReceivePiece = 256 * 1024;
// Files move on the data-plane threads: downloads after their first turn,
// uploads from their start (over TLS, from the end of the handshake). A thread's uploads together
// take at most kReceivePerTurn per turn of it, and its downloads
// kSendPerTurn, each at least kShareFloor, so that many fast transfers
// cannot starve a slow one.
//
// The event loop moves a download's first turn (a small file goes whole,
// without a hand-over), a listing, and a transfer whose connection could
// not be handed over. Its
// downloads together move at most kSendPerTurn per turn, each at least
// kShareFloor, and an upload kReceivePerTurn, so that a command's reply waits
// behind a bounded amount of copying or encrypting however many run.
constexpr qint64 kReceivePerTurn = 1024 * 1024;
constexpr qint64 kSendPerTurn = 1024 * 1024;
constexpr qint64 kShareFloor = 64 * 1024;
// Downloads that the program copies (listings, encrypted connections) read
// in chunks and top the data socket's queue up while it holds less than the
// low-water mark.
constexpr qint64 kDownloadChunk = 256 * 1024;
constexpr qint64 kSendQueueLowWater = 512 * 1024;
// What a protected download on a data-plane thread reads of its file and
// seals into records at a time: the ciphertext waiting to leave stays this small.
constexpr qint64 kTlsSendPiece = 256 * 1024;
// At most this many pieces per turn: a listing's piece is a batch of entries,
// each looked up in the file system, and two keep a turn near a millisecond.
constexpr int kPiecesPerTurn = 2;
// A folder is listed this many entries at a time.
constexpr int kListingEntriesPerBatch = 128;


// TLS. A handshake that has not ended in this time ends its connection (and a
// control connection's session): a client that stalls costs no more.
constexpr int kTlsHandshakeMilliseconds = 10000;
constexpr qsizetype kTlsSessionTagBytes = 16;

// Load balancers that name the client with a PROXY header. A connection from
// one must send its whole header within this time, or it is closed: the
// balancer sends it at once, so only a stalled or impostor peer waits.
constexpr int kProxyHeaderMilliseconds = 5000;
// A binary header with its TLVs, the 16-byte fixed part included: room for
// a balancer's usual TLVs (ALPN, authority, unique id, TLS facts); a longer
// one is refused before it is read.
constexpr qsizetype kLongestProxyHeader = 1024;
// Headers read at once on one passive port: the client's connection plus a
// few strays through the balancer, no more.
constexpr int kProxyHeadersPerPassivePort = 4;
// Balancer addresses the operator may trust.
constexpr int kMostBalancers = 32;

} // namespace FTP::Limits
