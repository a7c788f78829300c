// How long an action run or --check may wait, and the signals that stop
// one.
#include "run/limits.h"

#include "run/signal_handler.h"

#include <csignal>
#include <initializer_list>

namespace {

int limit_seconds = 0;
// Written in a signal handler and read by ordinary code, hence volatile and sig_atomic_t.
volatile std::sig_atomic_t stopping_signal = 0;

void ask_to_stop(int signal_number)
{
    // The first signal wins: a SIGTERM after a SIGINT leaves SIGINT as the one reported.
    if (stopping_signal == 0)
        stopping_signal = signal_number;
}

void carry_on(int /*signal_number*/) {}

int catch_signal(int signal_number, void (*handler)(int), int flags)
{
    return install_signal_handler(signal_number, handler, flags,
                                  "Error: cannot install a signal handler");
}

// Setting the system's wall clock does not move this one, so it neither shortens nor stretches a
// wait.
timespec now()
{
    timespec moment{};
    (void)clock_gettime(CLOCK_MONOTONIC, &moment);
    return moment;
}

}  // namespace

void set_time_limit(int seconds)
{
    limit_seconds = seconds;
}

int time_limit()
{
    return limit_seconds;
}

Deadline deadline_from_now()
{
    // With a limit of 0, `at` is simply now; only `unlimited` keeps deadline_passed from answering
    // true at once.
    Deadline deadline{now(), limit_seconds == 0};
    deadline.at.tv_sec += limit_seconds;
    return deadline;
}

bool deadline_passed(const Deadline& deadline)
{
    if (deadline.unlimited)
        return false;
    const timespec moment = now();
    // Nanoseconds decide only within the same second: a deadline at 12 s 500 ns has not passed at
    // 12 s 499 ns, but has at 12 s 500 ns.
    return moment.tv_sec > deadline.at.tv_sec ||
           (moment.tv_sec == deadline.at.tv_sec && moment.tv_nsec >= deadline.at.tv_nsec);
}

int install_stop_handlers(bool hang_up_stops)
{
    // Whatever the parent blocked, these must arrive.
    sigset_t wanted;
    sigemptyset(&wanted);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        sigaddset(&wanted, signal_number);
    (void)sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
    if (catch_signal(SIGINT, ask_to_stop, 0) == -1 || catch_signal(SIGTERM, ask_to_stop, 0) == -1)
        return -1;
    if (hang_up_stops)
        return catch_signal(SIGHUP, ask_to_stop, 0);
    // With SA_RESTART, a read or write that the hang-up interrupts resumes instead of failing with
    // EINTR.
    return catch_signal(SIGHUP, carry_on, SA_RESTART);
}

int stop_signal()
{
    return stopping_signal;
}
