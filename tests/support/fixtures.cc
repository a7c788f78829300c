// The fixtures that start the menu.
#include "support/fixtures.h"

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

SessionOptions DemoOnSim::demo(std::vector<std::string> arguments, Input input) const
{
    SessionOptions options{{demo_program()}, sim_environment(state_path()), input};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    return options;
}

}  // namespace kedo2::test
