// The production program, which runs /usr/sbin/asterisk and nothing else.
// There is no PBX here: each test covers /usr/sbin with a directory of its
// own inside a private mount namespace, so the program meets the simulator
// (or nothing) at the fixed path while the machine's /usr/sbin is untouched.
#include "support/namespaces.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kedo2::test {
namespace {


class ProductionOnATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        unshare_ = mount_namespace_over("/usr/sbin", &reason);
        if (unshare_.empty())
            GTEST_SKIP() << reason;
    }

    // The production program with `sbin` in place of /usr/sbin, given
    // `arguments`.
    SessionOptions production(const TempDir& sbin, Environment env,
                              const std::vector<std::string>& arguments = {}) const
    {
        std::vector<std::string> argv = unshare_;
        argv.push_back("sh");
        argv.push_back("-c");
        argv.push_back("mount --bind " + shell_quoted(sbin.path()) + " /usr/sbin && exec " +
                       shell_quoted(production_program()) + " \"$@\"");
        argv.push_back("sh");
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return {argv, std::move(env), Input::terminal};
    }

    std::vector<std::string> unshare_;
};

TEST_F(ProductionOnATerminal, MenuRunsOnSimulatorAtFixedPath)
{
    TempDir sbin;
    ASSERT_EQ(symlink(sim_program(), sbin.file("asterisk").c_str()), 0);
    TempDir state;
    Session session(
        production(sbin, sim_environment(state.file("state"))));

    const std::string first = session.read_until(pass_prompt);
    EXPECT_EQ(first.rfind(std::string("\n") + sim_active_answer + first_menu_line, 0), 0u)
        << first;
    EXPECT_NE(first.find(menu_text(false, false, false)), std::string::npos) << first;

    session.send_line("E");
    const std::string second = session.read_until(pass_prompt);
    EXPECT_EQ(second.rfind(std::string("Echo mode enabled\n\n") + sim_active_answer, 0), 0u)
        << second;
    EXPECT_NE(second.find(menu_text(true, false, false)), std::string::npos) << second;

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

TEST_F(ProductionOnATerminal, DeviceOptionStartsOnTheNamedDevice)
{
    TempDir sbin;
    ASSERT_EQ(symlink(sim_program(), sbin.file("asterisk").c_str()), 0);
    TempDir state;
    Session session(production(
        sbin, sim_environment(state.file("state")), {"-n", "usb1"}));

    const std::string first = session.read_until(pass_prompt);
    EXPECT_EQ(first.rfind("USB Radio device [usb1] is now active\n\nActive USB Radio device is [usb1]\n", 0),
              0u)
        << first;
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

TEST_F(ProductionOnATerminal, MissingPbxIsReportedAndEndsWithStatus255)
{
    TempDir empty_sbin;
    Session session(production(empty_sbin, {}));

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              "Error: cannot run /usr/sbin/asterisk: No such file or directory\n");
    EXPECT_EQ(session.output(), "");
}

}  // namespace
}  // namespace kedo2::test
