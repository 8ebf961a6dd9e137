#include "service/HeadlessServer.h"

#include "platform/ServiceManager.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The pipe through which signal handlers wake the event loop: one byte per
// signal, its number.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
}

// Offers TLS with the certificate, key and policy the options name; the
// reason when they cannot be used.
std::optional<QString> UseTlsOf(ServerCore& core, const HeadlessOptions& options)
{
    FTP::TlsSettings policy;
    policy.Required = options.TlsRequired;
    policy.RequireReuse = options.TlsRequireReuse;
    policy.AnonymousExempt = options.TlsAnonymousExempt;
    return core.UseTls(options.TlsCertificate, options.TlsKey, policy);
}

void WriteOut(FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void PrintLine(FILE* stream, const QString& text) { WriteOut(stream, text.toUtf8() + '\n'); }

} // namespace

HeadlessServer::HeadlessServer(const HeadlessOptions& options, QObject* parent)
    : QObject(parent),
      mOptions(options),
      mUsersFile(options.UsersFile.isEmpty() ? DefaultUsersFilePath() : options.UsersFile),
      mLog([](const QByteArray& lines) { WriteOut(stdout, lines); }),
      mCore([this](FTP::Server& session, const QString& text) { LogSessionLine(session, text); },
            [this](const QString& text) { Loggit(text); })
{
    ApplySessionSettings(options);
}

void HeadlessServer::ApplySessionSettings(const HeadlessOptions& options)
{
    mCore.Sessions().SetIdleLimitOn(options.InactivityTimeout);
    mCore.Sessions().Policy().AllowLinksOutsideRoot = options.AllowLinksOutsideRoot;
    mCore.Sessions().Policy().Banner = options.Banner;
    mCore.ApplyNetworkLimits(options.Network);
    mCore.Logon().SetAnonRoot(options.AnonymousRoot);
    mCore.SetAnonymousPermissions(options.AnonymousPermissions);
    mCore.SetAnonymousAllowed(options.AnonymousRoot.has_value());
    mCore.Transfers().SetPath(options.TransferLog);
}

HeadlessServer::~HeadlessServer()
{
    if (mSignalNotifier) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
}

bool HeadlessServer::Start()
{
    if (!mOptions.TlsCertificate.isEmpty()) {
        if (const std::optional<QString> failure = UseTlsOf(mCore, mOptions)) {
            PrintLine(stderr, *failure);
            return false;
        }
    }
    // The file is the operator's: the daemon keeps no edits of its own and
    // writes back only the hashes of passwords written in the clear.
    mCore.OpenUsersFile(mUsersFile, AccountTable::Edits::None);
    mCore.Accounts().HashesReady = [this] { mCore.SaveHashes(); };
    WatchSignals();
    mCore.StartListening(mOptions.Interface, mOptions.Port);
    if (mCore.IsListening())
        NotifyServiceManager(ServiceState::Ready);
    return true;
}

bool HeadlessServer::Stop()
{
    NotifyServiceManager(ServiceState::Stopping);
    const std::optional<QString> failure = mCore.StopAndSave([this] { return mUsersFile; });
    if (failure) {
        mLog.Flush(); // the lines before it stay before it
        PrintLine(stderr, *failure);
    }
    // Keeping a file that was not read entirely is the safe choice, not a failure.
    return !failure || mCore.Accounts().SaveWouldLoseRows();
}

void HeadlessServer::Reload()
{
    // Log rotation: the file was moved away, and the lines from now on go to
    // a new one at the path.
    mCore.Transfers().Reopen();
    mCore.ReloadUsersFile();
    ReloadSettings();
}

void HeadlessServer::Loggit(const QString& text)
{
    if (!QStringView(text).trimmed().isEmpty())
        mLog.Add(text);
}

// The log is one stream for every session: each line names whose it is.
void HeadlessServer::LogSessionLine(const FTP::Server& session, const QString& text)
{
    if (!QStringView(text).trimmed().isEmpty())
        mLog.Add(ServerTexts::SessionLine(session.Number, session.AccountName(), text));
}

void HeadlessServer::WatchSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0)
        return;
    mSignalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    connect(mSignalNotifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte;
        bool stop = false;
        bool reload = false;
        while (::read(gSignalPipe[0], &byte, 1) > 0)
            (byte == char(SIGHUP) ? reload : stop) = true;
        if (stop)
            QCoreApplication::exit(Stop() ? 0 : 1);
        else if (reload)
            Reload();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void HeadlessServer::ReloadSettings()
{
    NotifyServiceManager(ServiceState::Reloading);
    const HeadlessCommand command = ReadSettings ? ReadSettings() : HeadlessCommand{};
    if (command.What != HeadlessCommand::Action::Serve) {
        Loggit(ServerTexts::SettingsNotReloaded.arg(command.Error));
        NotifyServiceManager(ServiceState::Ready);
        return;
    }
    HeadlessOptions next = command.Options;
    if (next.TlsCertificate.isEmpty()) {
        mCore.StopOfferingTls();
    } else {
        if (const std::optional<QString> failure = UseTlsOf(mCore, next))
            Loggit(*failure);
        else
            Loggit(ServerTexts::TlsFingerprint.arg(mCore.TlsFingerprint()));
    }
    ApplySessionSettings(next);
    QStringList needRestart;
    if (next.Interface.Address != mOptions.Interface.Address)
        needRestart.append(QStringLiteral("interface"));
    if (next.Port != mOptions.Port)
        needRestart.append(QStringLiteral("port"));
    if (!next.UsersFile.isEmpty() && next.UsersFile != mOptions.UsersFile)
        needRestart.append(QStringLiteral("users"));
    if (!needRestart.isEmpty())
        Loggit(ServerTexts::SettingsNeedRestart.arg(needRestart.join(QStringLiteral(", "))));
    next.Interface = mOptions.Interface;
    next.Port = mOptions.Port;
    next.UsersFile = mOptions.UsersFile;
    mOptions = next;
    Loggit(ServerTexts::SettingsReloaded);
    NotifyServiceManager(ServiceState::Ready);
}
