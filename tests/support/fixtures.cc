// The fixtures that start the menu.
#include "support/fixtures.h"
#include "support/proc.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace kedo2::test {

Environment sim_environment(const std::string& state_path)
{
    return {{"KEDO2_SIM_STATE", state_path}, {"KEDO2_SIM_PACE", "0"}};
}

SessionOptions MenuOnFake::menu(std::vector<std::string> arguments, Input input) const
{
    SessionOptions options{{fake_menu_program()}, fake.env(), input};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    return options;
}

std::vector<std::string> MenuOnFake::wait_for_commands(std::size_t count) const
{
    std::vector<std::string> commands;
    (void)within(hang_guard, [&] {
        commands = fake.commands();
        return commands.size() >= count;
    });
    return commands;
}

void MenuOnFake::exhaust_descriptors(pid_t pid)
{
    // What it keeps (0, 1, 2, the node lock's when it holds one), without
    // the pipe of a console it may be reading now, and one more.
    rlim_t kept = 0;
    for (const auto& [fd, target] : open_descriptors(pid))
        if (fd <= 2 || target.rfind("pipe:", 0) != 0)
            ++kept;
    const rlimit limit{kept + 1, kept + 1};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
}

SessionOptions DemoOnSim::demo(std::vector<std::string> arguments, Input input) const
{
    SessionOptions options{{demo_program()}, sim_environment(state_path()), input};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    return options;
}

}  // namespace kedo2::test
