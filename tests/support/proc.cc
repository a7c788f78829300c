#include "support/proc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kedo2::test {

void write_file(const std::string& path, const std::string& contents)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_NE(fd, -1) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
}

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
    if (std::sscanf(stat.c_str() + bracket + 1, " %c %d %d", &fields.state, &fields.parent,
                    &fields.group) != 3)
        return {};
    return fields;
}

char state_of(pid_t pid) { return stat_of(pid).state; }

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
    std::vector<pid_t> zombies;
    for (const pid_t pid : children_of(parent))
        if (state_of(pid) == 'Z')
            zombies.push_back(pid);
    return zombies;
}

std::string command_line_of(pid_t pid)
{
    return read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

std::map<int, std::string> open_descriptors(pid_t pid)
{
    std::map<int, std::string> fds;
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        fds[std::stoi(entry.path().filename())] =
            std::filesystem::read_symlink(entry.path(), error).string();
    return fds;
}

}  // namespace kedo2::test
