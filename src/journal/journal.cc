// The journal, through syslog(3).
#include "journal/journal.h"

#include "console/console.h"
#include "console/messages.h"
#include "journal/journal_wanted.h"

#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#ifndef KEDO2_SYSLOG
#error "KEDO2_SYSLOG must be 1 or 0"
#endif

namespace {

// Room for what every line begins with: "USER on TERMINAL, FACE: ".
constexpr std::size_t prefix_size = 1024;
// Room for a whole line: the prefix, the words, the command and how its
// change failed, each escaped.
constexpr std::size_t line_size = prefix_size + change_words_size +
                                  escaped_size(command_text_size) + console_end_words_size + 256;

bool opened = false;
char prefix[prefix_size] = "";

#if KEDO2_SYSLOG

// Whether `fd` is a socket connected to its peer that takes a datagram
// now without waiting: a log socket whose reader has fallen behind would
// make syslog(3) wait for it.
bool takes_a_line_now(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == -1)
        return false;
    pollfd room{fd, POLLOUT, 0};
    return poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0 &&
           (room.revents & (POLLERR | POLLHUP)) == 0;
}

// Sends one line. The C library connects to the log socket at openlog
// (LOG_NDELAY) on the lowest free descriptor, which the probe has just
// found; the line is sent only when that socket takes it at once, and the
// connection is closed again, so that no console ever has it. The C
// library writes nothing of its own anywhere: neither LOG_CONS nor
// LOG_PERROR.
void send_line(int priority, const char* line)
{
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe == -1)
        return;
    close(probe);
    openlog("kedo2-tune", LOG_PID | LOG_NDELAY, LOG_USER);
    if (takes_a_line_now(probe))
        syslog(priority, "%s", line);
    closelog();
}

#else

void send_line(int, const char*) {}

#endif

// Logs the prefix, then `format`'s text, at `priority`.
void log_line(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

void log_line(int priority, const char* format, ...)
{
    char line[line_size];
    const int used = std::snprintf(line, sizeof line, "%s", prefix);
    va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format,
                         arguments);
    va_end(arguments);
    send_line(priority, line);
}

// The change that `command` makes, logged with `failure` (null for none).
void log_change(const CommandText& command, const char* failure)
{
    if (!opened || command.change[0] == '\0')
        return;
    char shown[escaped_size(command_text_size)];
    escape_text(command.text, shown, sizeof shown);
    if (failure == nullptr)
        log_line(LOG_NOTICE, "%s (\"%s\")", command.change, shown);
    else
        log_line(LOG_WARNING, "%s (\"%s\") failed: %s", command.change, shown, failure);
}

}  // namespace

bool journal_kept()
{
    return journal_wanted && KEDO2_SYSLOG != 0;
}

void open_journal(const char* user, const char* terminal, JournalFace face)
{
    if (!journal_kept())
        return;
    const char* face_text = face == JournalFace::menu ? "menu" : "action run";
    if (terminal == nullptr) {
        (void)std::snprintf(prefix, sizeof prefix, "%s, no terminal, %s: ", user, face_text);
    } else {
        char shown[escaped_size(terminal_name_size)];
        escape_text(terminal, shown, sizeof shown);
        (void)std::snprintf(prefix, sizeof prefix, "%s on %s, %s: ", user, shown, face_text);
    }
    opened = true;
}

void journal_change(const CommandText& command)
{
    log_change(command, nullptr);
}

void journal_change_failed(const CommandText& command, const char* failure)
{
    log_change(command, failure);
}

void journal_menu_opened()
{
    if (opened)
        log_line(LOG_INFO, "opened");
}

void journal_menu_ended(int status)
{
    if (opened)
        log_line(LOG_INFO, "ended with status %d", status);
}
