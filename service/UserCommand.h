#pragma once

#include <QString>
#include <QStringList>

// "tavrin-ftpd user ...": adds, changes, removes and lists the accounts of a
// users file without the server, so that no password is ever written in the
// clear. A running daemon picks the change up from the file. The arguments
// are those after "user"; returns the exit status (2 for bad arguments, 1
// for a refusal or a file that could not be saved).
int RunUserCommand(const QStringList& arguments, const QString& defaultUsersFile);
