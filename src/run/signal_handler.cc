// The one place where a signal's handling is set.
#include "run/signal_handler.h"

#include <csignal>
#include <cstdio>

int install_signal_handler(int signal_number, void (*handler)(int), int flags, const char* message)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (sigaction(signal_number, &action, nullptr) == 0)
        return 0;
    if (message != nullptr)
        std::perror(message);
    return -1;
}
