/*
 * Reads one line from standard input, with a terminal's echo switched off while it is typed and
 * the saved settings put back afterwards.
 */
#include "platform/Terminal.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<QString> ReadSecretLine(const QString& prompt, qsizetype maxLength)
{
    const bool terminal = InputIsTerminal();
    termios saved {};
    if (terminal) {
        std::fputs(qPrintable(prompt), stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    // At most maxLength * 4 + 1 bytes are kept, 41 for a maxLength of 10.
    QByteArray line;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // The rest of an over-long line is read and dropped; the caller sees it is too long.
        if (line.size() <= maxLength * 4)
            line.append(char(c));
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    // An empty line still sets any, so it gives an empty string, not nullopt.
    if (!any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}
