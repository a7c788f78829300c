// What /proc tells of a process: for tests that check what a program
// leaves behind, and for the harness that says what a hung program waits
// in and whether its terminal kept what it wrote. A process may end while its /proc files are
// read; the functions then answer as for one that is gone, and never fail.
#pragma once

#include "support/files.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

namespace kedo2::test {

// Every process id /proc lists at this moment.
std::vector<pid_t> all_processes();

struct ProcessStat {
    char state = 0;  // R, S, Z, ...; 0 when the process is gone
    pid_t parent = 0;
    pid_t group = 0;
    long processor_ticks = 0;  // user and system time so far, in clock ticks
};
// From the process's stat line.
ProcessStat stat_of(pid_t pid);

// stat_of(pid).state.
char state_of(pid_t pid);

// The processes of `leader`'s process group, `leader` aside, that have not
// ended.
std::vector<pid_t> running_group_members_besides(pid_t leader);

// The children that `parent`'s main thread started, as the kernel lists them.
std::vector<pid_t> children_of(pid_t parent);

// Those of children_of(parent) that have ended and wait to be collected.
std::vector<pid_t> zombie_children(pid_t parent);

// The process's arguments, each followed by a NUL; "" once it has ended.
std::string command_line_of(pid_t pid);

// The /proc/PID files of "Name: number" lines; their sizes are in KiB.
enum class ProcFile { status, smaps_rollup };

// The number after "NAME:" in the process's `file`; -1 when the file or the
// line is not there.
long proc_field(pid_t pid, ProcFile file, const std::string& name);

// The process's open descriptors, each to what it refers to.
std::map<int, std::string> open_descriptors(pid_t pid);

// What the process's descriptor `fd` refers to ("" when it is not open).
std::string descriptor_of(pid_t pid, int fd);

// The kernel function the process sleeps in ("" when it runs or is gone).
std::string wait_channel_of(pid_t pid);

struct SystemCall {
    bool blocked = false;  // in a system call now
    long number = -1;      // which one (SYS_read, ...)
    unsigned long long first = 0;  // its first argument
};
// From /proc/PID/syscall, for the process's main thread.
SystemCall system_call_of(pid_t pid);

struct ProcessIo {
    bool known = false;
    long long read = 0;     // bytes its read calls returned
    long long written = 0;  // bytes its write calls took
};
// What the process's main thread itself has read and written, without its
// children's counts (which the kernel adds to the whole process's).
ProcessIo io_of(pid_t pid);

// Asks `condition` every `step` until it holds (true) or `timeout` has
// passed (false).
template <class Condition>
bool within(std::chrono::milliseconds timeout, Condition condition,
            std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        poll(nullptr, 0, static_cast<int>(step.count()));
    }
    return true;
}

}  // namespace kedo2::test
