// The operator's terminal: what its failed writes leave behind.
#include "console/terminal.h"

#include "console/messages.h"
#include "run/signal_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

int first_write_error = 0;

void ignore_signal(int /*signal_number*/) {}

}  // namespace

void check_write(int result)
{
    // Kept at once: a later call may change errno, and a line-buffered
    // stream drops what it could not write, so a later flush succeeds.
    if ((result < 0 || std::ferror(stdout) != 0) && first_write_error == 0)
        first_write_error = errno != 0 ? errno : EIO;
}

int terminal_write_error()
{
    return first_write_error;
}

void report_write_error(const char* message)
{
    errno = terminal_write_error();
    std::perror(message);
}

int finish_writing()
{
    check_write(std::fflush(stdout));
    if (terminal_write_error() == 0)
        return 0;
    complain("write error: %s", std::strerror(terminal_write_error()));
    return -1;
}

// A terminal that has gone away must make writes fail, not kill the menu.
// A handler rather than SIG_IGN: handlers are reset at exec, so the console
// children keep the default action.
int install_sigpipe_handler()
{
    return install_signal_handler(SIGPIPE, ignore_signal, SA_RESTART,
                                  "Error: cannot install SIGPIPE handler");
}
