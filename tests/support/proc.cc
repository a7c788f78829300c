/*
 * Answers questions about a process by reading its /proc text anew at each call and picking out
 * the fields needed. Nothing is kept between calls, so two answers about one process may come from
 * different moments. The state, group and zombie checks all rest on stat_of, applied to ids from
 * all_processes or children_of. Text that lacks the expected fields gives a default (state 0, -1,
 * an empty result, `known` false) instead of an error, so callers have to test for it.
 */
#include "support/proc.h"
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kedo2::test {

std::vector<pid_t> all_processes()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// The command name in brackets may hold anything, brackets and blanks
// too: the fields are counted from its last closing bracket.
ProcessStat stat_of(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t bracket = stat.rfind(')');
    if (bracket == std::string::npos)
        return {};
    ProcessStat fields;
    // State, parent, group, then utime and stime, eight fields further on.
    unsigned long user = 0;
    unsigned long system = 0;
    // Five conversions are stored and the starred ones are not counted, so any other result means
    // a cut or empty line, and no half-filled answer gets out.
    if (std::sscanf(stat.c_str() + bracket + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &fields.state, &fields.parent, &fields.group, &user, &system) != 5)
        return {};
    fields.processor_ticks = static_cast<long>(user + system);
    return fields;
}

char state_of(pid_t pid) { return stat_of(pid).state; }

// Those that have ended wait as zombies for whoever adopted them: they run
// no more.
std::vector<pid_t> running_group_members_besides(pid_t leader)
{
    std::vector<pid_t> members;
    for (const pid_t pid : all_processes()) {
        const ProcessStat stat = stat_of(pid);
        // A process that ended since the listing has group 0 here and so drops out without a check
        // of its own.
        if (pid != leader && stat.group == leader && stat.state != 'Z')
            members.push_back(pid);
    }
    return members;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::istringstream list(read_file("/proc/" + std::to_string(parent) + "/task/" +
                                      std::to_string(parent) + "/children"));
    std::vector<pid_t> pids;
    pid_t pid;
    while (list >> pid)
        pids.push_back(pid);
    return pids;
}

std::vector<pid_t> zombie_children(pid_t parent)
{
    const std::vector<pid_t> children = children_of(parent);
    std::vector<pid_t> zombies;
    // The state is read after the list, so a child collected in between reads as 0, not Z, and is
    // left out.
    std::copy_if(children.begin(), children.end(), std::back_inserter(zombies),
                 [](pid_t pid) { return state_of(pid) == 'Z'; });
    return zombies;
}

std::string command_line_of(pid_t pid)
{
    return read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

long proc_field(pid_t pid, ProcFile file, const std::string& name)
{
    const char* file_name = file == ProcFile::status ? "status" : "smaps_rollup";
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/" + file_name));
    std::string line;
    // The colon is part of the comparison, so "Pss" does not match a "Pss_Anon:" line. For "Rss:
    // 12 kB", strtol skips the blanks and stops at the unit, giving 12.
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

std::map<int, std::string> open_descriptors(pid_t pid)
{
    std::map<int, std::string> fds;
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // A descriptor closed between the listing and the readlink stays in the map with an empty
    // target.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        fds[std::stoi(entry.path().filename())] =
            std::filesystem::read_symlink(entry.path(), error).string();
    return fds;
}

std::string descriptor_of(pid_t pid, int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink(
               "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
        .string();
}

std::string wait_channel_of(pid_t pid)
{
    std::string channel = read_file("/proc/" + std::to_string(pid) + "/wchan");
    // The kernel writes "0" for a process that is not sleeping in it.
    return channel == "0" ? std::string() : channel;
}

// "running", or the call's number and its six arguments in hex, then the
// stack and instruction pointers; -1 and the two pointers when it is
// blocked outside a system call.
SystemCall system_call_of(pid_t pid)
{
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/syscall");
    SystemCall call;
    long number = -1;
    unsigned long long first = 0;
    // "running" fails the first conversion and -1 fails the range test, so both leave `blocked`
    // false. "0 0x3 ..." gives number 0 and first argument 3.
    if (std::sscanf(text.c_str(), "%ld %llx", &number, &first) == 2 && number >= 0) {
        call.blocked = true;
        call.number = number;
        call.first = first;
    }
    return call;
}

ProcessIo io_of(pid_t pid)
{
    const std::string text =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/io");
    ProcessIo io;
    const std::size_t read_at = text.find("rchar: ");
    const std::size_t written_at = text.find("wchar: ");
    if (read_at == std::string::npos || written_at == std::string::npos)
        return io;
    // Both counts must parse for `known` to be true; `read` may already be set when it is false,
    // so check `known` first.
    io.known = std::sscanf(text.c_str() + read_at, "rchar: %lld", &io.read) == 1 &&
               std::sscanf(text.c_str() + written_at, "wchar: %lld", &io.written) == 1;
    return io;
}

}  // namespace kedo2::test
