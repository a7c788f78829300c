// How long an action run or --check may wait, and the signals that stop
// one. The menu sets neither: it waits as long as its operator does, and a
// signal ends it as it ends any program.
#pragma once

#include <ctime>

// The time limit of each wait of an action run or --check, in seconds: for
// the lock, and for each console command from its start until its answer
// has ended and the console has ended. 0, the default, is none.
void set_time_limit(int seconds);
[[nodiscard]] int time_limit();

// A moment by which a wait must be over, on the monotonic clock.
struct Deadline {
    timespec at;
    bool unlimited;  // no time limit is set: the wait never runs out
};

// time_limit() seconds from now.
[[nodiscard]] Deadline deadline_from_now();
[[nodiscard]] bool deadline_passed(const Deadline& deadline);

// Makes SIGINT and SIGTERM, and SIGHUP when `hang_up_stops`, ask the run
// to stop: each wait then gives up within one poll cycle. Without
// `hang_up_stops`, SIGHUP is caught and changes nothing: the run finishes
// what it was asked. Unblocks them, and SIGCHLD and SIGPIPE, whatever
// the parent blocked. Handlers, not SIG_IGN, so that every console starts
// with the default actions. No restart semantics: a write that blocks on a
// full pipe gives way to the signal. Returns 0, or -1 after a message.
int install_stop_handlers(bool hang_up_stops);

// The signal that asked the run to stop, or 0 while none has.
[[nodiscard]] int stop_signal();
