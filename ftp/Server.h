#pragma once

#include "platform/ByteStream.h"
#include "ftp/Connection.h"
#include "ftp/DataChannel.h"
#include "ftp/FileAction.h"
#include "platform/EventTimer.h"
#include "platform/FileItem.h"
#include "platform/WriteClaim.h"
#include "ftp/LineFramer.h"
#include "ftp/Limits.h"
#include "ftp/ListingFormat.h"
#include "ftp/NamePattern.h"
#include "ftp/Replies.h"
#include "ftp/SessionGrant.h"
#include "ftp/SessionPolicy.h"
#include "ftp/TlsSettings.h"
#include "ftp/VirtualPath.h"

#include <functional>
#include <memory>
#include <optional>

namespace FTP {

// One server-side FTP session: the accepted control connection of one client.
// It greets the client, frames command lines, gates them by logon, dispatches
// them through one verb table, and ends the session when it stays idle.
class Server : public Connection {
    Q_OBJECT
public:
    // The logon decision: the handler answers through the verdict, now or
    // later, on the event-loop thread. The session handles no further command
    // line until the verdict arrives.
    class LogonVerdict {
    public:
        enum class Result { Refused, Accepted, TooManyWaiting };
        using Delivery = std::function<void(Result, const SessionGrant&)>;
        LogonVerdict() = default;
        explicit LogonVerdict(Delivery deliver) : mDeliver(std::move(deliver)) {}
        void Refuse() const { Deliver(Result::Refused); }
        void Accept(const SessionGrant& grant) const { Deliver(Result::Accepted, grant); }
        void Deliver(Result result, const SessionGrant& grant = {}) const
        {
            if (mDeliver)
                mDeliver(result, grant);
        }
        explicit operator bool() const { return bool(mDeliver); }

    private:
        Delivery mDeliver;
    };

    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Events raised to the owner; a missing handler makes a raise do nothing
    // (and answer false).
    std::function<void()> Connected;
    std::function<bool(const QString& option, bool on)> OPTS;
    std::function<bool(const QString& argument, qint64& code, QString& text)> SITE;
    std::function<void(Server& session, const QString& user, const QString& password, LogonVerdict verdict)> UserLogon;
    // Asked when a client connects, before the greeting: a refused client gets
    // 421 "Too many connections from your address." and is closed.
    std::function<bool(Server& session)> Admit;
    // Raised when a download or upload ends, complete or not, and when a
    // delete, rename, or a folder made or removed has succeeded.
    std::function<void(const FileAction& action)> FileActionDone;

    // The number the operator knows this session by; the owner's registry
    // sets it when the session takes its client.
    quint64 Number = 0;
    // UTF-8 from the start (RFC 2640): most clients never send OPTS UTF8 ON.
    bool UTFMode = true;

    // SECURITY: only a logon gives a session its root; asked before one, the
    // session has none to fall back on and the command fails (the verb
    // table's gate refuses every command that needs one before logon).
    const FileItem& RootDirectory() const;
    QString WorkingDirectory();
    // What the operator decided for sessions, taken when the session takes
    // its client, before its greeting: TLS (AUTH, PBSZ, PROT offered with a
    // certificate), the anonymous rule, the limits and the greeting.
    void TakePolicy(const SessionPolicy& policy);
    qint64 TimeOutPeriod() const { return mPolicy.IdleMilliseconds; }

    void Close() override;

    // What the operator's list of sessions shows.
    bool IsLoggedOn() const { return mGrant.has_value(); }
    // What the logon gave; none before logon.
    const std::optional<SessionGrant>& Grant() const { return mGrant; }
    // The account logged on as, as the users file names it; empty before logon.
    QString AccountName() const { return mGrant ? mGrant->Account : QString(); }
    // The last command line as the log shows it (a password never).
    const QString& LastCommand() const { return mLastCommand; }
    // Bytes moved so far by the transfer in progress; nothing when none runs.
    std::optional<qint64> TransferBytes() const;
    // The file of the transfer in progress, from the root; empty when none runs.
    QString TransferPath() const;
    // The bytes a download in progress has to move in all; nothing for an upload.
    std::optional<qint64> TransferSize() const;
    // Ends the session as the operator asks (or the server stops): the 421
    // reply, then the close. An upload cut short is logged: a new file keeps
    // what arrived, a replace leaves the old file as it was.
    void EndByOperator(const QString& reason);

    // Sends one reply line and logs it; an empty text takes the code's default text.
    // The log may carry more than the client is told: logTail follows the reply there only.
    virtual void DoResponse(qint64 code, const QString& text = QString(), const QString& logTail = QString());
    // The one listing line of an item in the mode a listing verb names (a
    // folder's entries are listed as the data connection takes them); empty
    // when nothing is there.
    virtual QString FileListing(const FileItem& item, const QString& mode);
    // The item a path names, every link on the way followed.
    virtual std::optional<FileItem> FindFile(const QString& path, bool allowMissing);
    // The existing entry a path names: a link at its end is the link itself.
    std::optional<FileItem> FindEntry(const QString& path);
    virtual QString FindPath(const FileItem& item);

protected:
    void HandleConnected() override;
    void HandleDataAvailable() override;
    void HandleError() override;
    void OnDisconnected() override;
    void HandleEncrypted() override;
    bool HandleSendProgress(qint64 sent, qint64 left) override;

    // The file of the download or upload in progress.
    std::unique_ptr<ByteStream> DataBuffer;
    // An upload's claim on its file; none during a download.
    std::unique_ptr<WriteClaim> mWriteClaim;

private:
    using VerbHandler = void (Server::*)(const QString& verb, const QString& argument);
    struct VerbEntry;
    static const QList<VerbEntry>& Verbs();
    static const VerbEntry* FindVerb(const QString& verb);
    // A verb that needs TLS offered is, without it, an unknown verb.
    bool IsOffered(const VerbEntry& entry) const;
    bool MeetsRequirements(const VerbEntry& entry, const QString& verb, const QString& argument);
    void RunVerb(const VerbEntry& entry, const QString& verb, const QString& argument);

    void ProcessInput();
    std::optional<LineFramer::Next> TakeCommandLine();
    bool MayRunNow(const LineFramer::Next& next) const;
    void ContinueInNextTurn();
    bool AdmitCommandLine();
    void ParseVerb(const QByteArray& line);
    QString LoggedForm(const QString& line) const;
    void InactivityHandler();
    void RestartIdleCountdown();
    void FinishLogon(LogonVerdict::Result result, const SessionGrant& grant);
    void AnswerFailedLogon();
    void LogonDeadlinePassed();
    bool RepliesBackedUp() const { return BytesToWrite() > Limits::kMaximumUnsentReplies; }

    // Verbs answered in a line.
    void DoVerb_Superfluous(const QString& verb, const QString& argument);
    void DoVerb_NotImplemented(const QString& verb, const QString& argument);
    void DoVerb_MODE(const QString& verb, const QString& argument);
    void DoVerb_HELP(const QString& verb, const QString& argument);
    void DoVerb_NOOP(const QString& verb, const QString& argument);
    void DoVerb_QUIT(const QString& verb, const QString& argument);
    void DoVerb_SYST(const QString& verb, const QString& argument);
    // Logon.
    void DoVerb_USER(const QString& verb, const QString& argument);
    void DoVerb_PASS(const QString& verb, const QString& argument);
    // The working folder.
    void DoVerb_CDUP(const QString& verb, const QString& argument);
    void DoVerb_CWD(const QString& verb, const QString& argument);
    void DoVerb_PWD(const QString& verb, const QString& argument);
    // Data connections.
    void DoVerb_PASV(const QString& verb, const QString& argument);
    void DoVerb_EPSV(const QString& verb, const QString& argument);
    void DoVerb_PORT(const QString& verb, const QString& argument);
    void DoVerb_EPRT(const QString& verb, const QString& argument);
    std::optional<DataEndpoint> OpenPassive();
    bool RefusedAfterEpsvAll();
    bool IsClientsOwnEndpoint(const DataEndpoint& target) const;
    void ConnectActive(const DataEndpoint& target, const QString& text);
    // Listings.
    void DoVerb_LIST(const QString& verb, const QString& argument);
    void DoVerb_MLST(const QString& verb, const QString& argument);
    // Transfers.
    void DoVerb_TYPE(const QString& verb, const QString& argument);
    void DoVerb_REST(const QString& verb, const QString& argument);
    void DoVerb_RETR(const QString& verb, const QString& argument);
    void DoVerb_STOR(const QString& verb, const QString& argument);
    void DoVerb_ABOR(const QString& verb, const QString& argument);
    // File management.
    void DoVerb_DELE(const QString& verb, const QString& argument);
    void DoVerb_MKD(const QString& verb, const QString& argument);
    void DoVerb_RMD(const QString& verb, const QString& argument);
    void DoVerb_RNF(const QString& verb, const QString& argument);
    void DoVerb_RNTO(const QString& verb, const QString& argument);
    void DoVerb_SITE(const QString& verb, const QString& argument);
    // File facts and features.
    void DoVerb_SIZE(const QString& verb, const QString& argument);
    void DoVerb_MDTM(const QString& verb, const QString& argument);
    void DoVerb_MFMT(const QString& verb, const QString& argument);
    void DoVerb_FEAT(const QString& verb, const QString& argument);
    void DoVerb_OPTS(const QString& verb, const QString& argument);
    // Status.
    void DoVerb_STAT(const QString& verb, const QString& argument);
    // TLS.
    void DoVerb_AUTH(const QString& verb, const QString& argument);
    void DoVerb_PBSZ(const QString& verb, const QString& argument);
    void DoVerb_PROT(const QString& verb, const QString& argument);
    void DoVerb_CCC(const QString& verb, const QString& argument);
    // Whether the logon of this user may go ahead in clear.
    bool MayLogOnInClear(const QString& user) const;
    // Whether a data command may run with the data protection in force.
    bool DataProtectionAllowed() const;

    // Paths.
    enum class LastName { Followed, Itself };
    // Thrown by path resolution for a path that a link leads out of the
    // root; the verb table answers it for every verb alike.
    struct LeavesRoot : std::exception {};
    std::optional<FileItem> Resolve(const QString& path, bool allowMissing, LastName last);
    RootJail Jail();
    bool IsInsideRoot(const FileItem& item) { return Jail().Contains(item.AbsolutePath()); }
    // Whether a name may be given to something new: the replacement
    // character is what the command line made of bytes that are not UTF-8.
    static bool IsNewNameValid(const QString& path) { return !path.contains(QChar::ReplacementCharacter); }
    bool IsRoot(const FileItem& item) { return item == RootDirectory(); }

    // A reply that a handler has settled on.
    struct Reply {
        qint64 Code;
        QString Text;
    };
    // Runs one operation of the file layer and sends the reply it yields; a
    // failure of the file layer is answered with the failure's code and its
    // text followed by the file layer's message.
    void AnswerFileOperation(const std::function<Reply()>& operation, const Reply& failure);
    // The existing file that SIZE and MDTM describe, or none after answering why not.
    std::optional<FileItem> FindFileForFacts(const QString& argument);

    // A command that needs a data connection still being set up waits for it
    // (reading no further command line), up to a bound.
    struct AwaitedCommand {
        const VerbEntry* Entry;
        QString Verb;
        QString Argument;
    };
    void AwaitDataConnection(const VerbEntry& entry, const QString& verb, const QString& argument);
    void ResumeAwaitedCommand(bool connected);

    // Data transfers, one at a time: each begins with a 1xx reply, moves its
    // bytes through the data channel, and ends through FinishTransfer with
    // exactly one final reply.
    void WireDataChannel();
    void BeginSending(std::unique_ptr<DataSource> source, qint64 code);
    // What an upload writes to, and its claim on the file.
    struct UploadTarget {
        std::unique_ptr<WriteClaim> Claim;
        std::unique_ptr<ByteStream> File;
        QString StartText;
        // The file's path as the client sees it.
        QString ClientPath;
    };
    void BeginReceiving(UploadTarget target, qint64 code);
    void ArmRETRTimer();
    void RETRHandler(EventTimer& timer);
    void FinishTransfer(qint64 code, const QString& text);
    void ReleaseTransfer();
    // The download or upload in progress as the owner hears of it at its end.
    struct TransferInProgress {
        FileAction::Kind What;
        QString Path;
        qint64 StartMicroseconds;
        std::optional<qint64> Size = std::nullopt;
    };
    void ReportTransfer(bool complete);
    // What the transfer that just ended moved and in how long, for its log line.
    QString TransferMeasure() const;
    void ReportFileAction(FileAction::Kind what, const FileItem& item, const QString& newPath = QString());
    // The path the transfer log names: from the root, "/" first.
    QString ClientPath(const FileItem& item) { return u'/' + FindPath(item); }
    std::optional<UploadTarget> OpenUploadTarget(const QString& verb, const QString& argument);
    std::unique_ptr<ByteStream> OpenUploadFile(const QString& verb, const FileItem& target, bool exists);
    std::optional<FileItem> ListedItem(ListingMode mode, const QString& argument);
    std::optional<PathPattern> PatternToExpand(ListingMode mode, const QString& argument);
    void ListMatches(ListingMode mode, const PathPattern& pattern);

    // What the logon gave: present once logged on.
    std::optional<SessionGrant> mGrant;
    // The name the last USER sent, for the PASS that follows; a PASS sent
    // again after a refusal tries the same name.
    QString mUserSent;
    std::optional<FileItem> mWorkingDirectory;
    // The path a client took to a working folder outside the root, which PWD
    // shows there: never a path of the machine's.
    QString mWorkingPath = QStringLiteral("/");
    SessionPolicy mPolicy;
    // The jail of the root above, its links resolved (see Jail).
    std::optional<RootJail> mJail;
    // The idle countdown runs from here (MicrosecondCounter); a command moves
    // it, and the timer looks at it only when it fires.
    qint64 mIdleSince = 0;
    std::unique_ptr<EventTimer> InactivityTimer;
    // Ends a transfer that moves no byte for the stall limit.
    std::unique_ptr<EventTimer> RETRTimer;
    qint64 RestartPos = -1;
    DataChannel mDataChannel;
    // After EPSV ALL the client sets up data connections with EPSV only
    // (RFC 2428), so that a NAT device in between may leave the stream alone.
    bool mEpsvAll = false;
    // What a download or listing in progress sends.
    std::unique_ptr<DataSource> mSource;
    std::optional<TransferInProgress> mTransferReport;
    std::optional<AwaitedCommand> mAwaitingData;
    std::unique_ptr<EventTimer> DataWaitTimer;
    QString mLastCommand;
    std::optional<FileItem> RNF;

    // Where the session stands in the TLS negotiation.
    enum class TlsStage { Clear, Secured, BufferSizeSet } mTlsStage = TlsStage::Clear;
    // Marks the TLS sessions this control connection makes.
    QByteArray mTlsSessionTag;
    bool MayResumeTlsSession(const QByteArray& tag) const;
    // FEAT names AUTH, PBSZ and PROT when the policy has a certificate.
    void OfferTls();
    void ForgetTlsSessions();

    LineFramer mFramer{Limits::kMaximumCommandLine};
    // A command line that waits for the transfer in progress, or the command
    // waiting for its data connection, to end.
    std::optional<LineFramer::Next> mHeldLine;
    // Takes up the command lines left when a turn's share was used.
    std::unique_ptr<EventTimer> InputTurnTimer;
    int mCommandsBeforeLogon = 0;
    bool mAwaitingLogon = false;
    bool mProcessingInput = false;
    bool mEnded = false;
    // The session ends once the transfer in progress has: after QUIT its
    // reply, then 221; with the control connection gone, in silence.
    enum class AfterTransfer { Continue, Quit, Close } mAfterTransfer = AfterTransfer::Continue;
    quint64 mLogonAttempt = 0;
    int mLogonFailures = 0;
    std::unique_ptr<EventTimer> LogonTimer;
    std::unique_ptr<EventTimer> FailedLogonTimer;
};

} // namespace FTP
