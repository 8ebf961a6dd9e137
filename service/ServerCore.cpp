#include "service/ServerCore.h"

#include "ftp/Limits.h"

ServerCore::ServerCore(SessionFactory::LogHandler logHandler, Loggit loggit)
    : mLogon(mAccounts), mSessions(mLogon, std::move(logHandler)), mLoggit(std::move(loggit))
{
    FTPServer.MinimumReady = FTP::Limits::kSessionsKeptReady;
    FTPServer.MaximumConnections = FTP::Limits::kMaximumSessions;
    FTPServer.AddSocket = [this] { return FTPServer_AddSocket(); };
    FTPServer.Error = [this](int code) { FTPServer_Error(code); };
}

void ServerCore::OpenUsersFile(const QString& path)
{
    if (const std::optional<QString> failure = mAccounts.LoadUsersFromFile(path))
        mLoggit(AccountTexts::ErrorReadingUsersFile + *failure);
}

void ServerCore::StartListening(const NetworkInterface& networkInterface, quint16 port)
{
    FTPServer.SetInterface(networkInterface);
    FTPServer.SetPort(port);
    FTPServer.StartListening();
    if (FTPServer.IsListening())
        mLoggit(ServerTexts::ListeningOn.arg(networkInterface.IPv4).arg(FTPServer.ListeningPort()));
}

std::optional<QString> ServerCore::StopAndSave(const std::function<QString()>& usersFilePath)
{
    FTPServer.StopListening();
    mSessions.EndAll();
    if (mAccounts.SaveWouldLoseRows())
        return ServerTexts::UsersFileNotSaved;
    if (const std::optional<QString> failure = mAccounts.SaveUsersToFile(usersFilePath()))
        return AccountTexts::ErrorSavingFile + *failure;
    return std::nullopt;
}

EventSocket* ServerCore::FTPServer_AddSocket()
{
    return mSessions.NewSession(FTPServer.Interface());
}

void ServerCore::FTPServer_Error(int code)
{
    mLoggit(ServerTexts::ListenerError + QString::number(code));
}
