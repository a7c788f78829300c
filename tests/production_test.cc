// The production program, which runs /usr/sbin/asterisk and nothing else.
// There is no PBX here: each test covers /usr/sbin with a directory of its
// own inside a private mount namespace, so the program meets the simulator
// (or nothing) at the fixed path while the machine's /usr/sbin is untouched.
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kedo2::test {
namespace {

constexpr char prompt_text[] = "\nPlease enter your selection now: ";
constexpr char echo_disabled[] = "E) Toggle Echo Mode (currently Disabled)\n";
constexpr char echo_enabled[] = "E) Toggle Echo Mode (currently Enabled)\n";

std::string shell_quoted(std::string_view text)
{
    std::string shell = "'";
    for (const char c : text) {
        if (c == '\'')
            shell += "'\\''";
        else
            shell += c;
    }
    return shell + "'";
}

std::optional<std::string> find_in_path(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + std::string(name);
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The unshare arguments that give a private mount namespace in which a bind
// mount is allowed: as root a mount namespace is enough, otherwise a user
// namespace mapping us to root comes with it. Empty when neither works.
std::vector<std::string> namespace_arguments(std::string* reason)
{
    const std::optional<std::string> unshare = find_in_path("unshare");
    if (!unshare) {
        *reason = "unshare is not installed";
        return {};
    }
    TempDir cover;
    std::ofstream(cover.file("kedo2-probe")) << "seen through /usr/sbin\n";
    const std::string probe = "mount --bind " + shell_quoted(cover.path()) +
                              " /usr/sbin && test -e /usr/sbin/kedo2-probe";
    const std::vector<std::vector<std::string>> variants = {
        {*unshare, "--mount", "--propagation", "private"},
        {*unshare, "--user", "--map-root-user", "--mount", "--propagation", "private"},
    };
    for (const std::vector<std::string>& variant : variants) {
        std::vector<std::string> argv = variant;
        argv.insert(argv.end(), {std::string("sh"), std::string("-c"), probe});
        Session session({argv, {}, Input::pipe});
        if (session.wait_exit() == 0)
            return variant;
    }
    *reason = "cannot bind-mount over /usr/sbin in a private mount namespace here";
    return {};
}

class ProductionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        unshare_ = namespace_arguments(&reason);
        if (unshare_.empty())
            GTEST_SKIP() << reason;
    }

    // The production program with `sbin` in place of /usr/sbin.
    SessionOptions production(const TempDir& sbin, Environment env) const
    {
        std::vector<std::string> argv = unshare_;
        argv.push_back("sh");
        argv.push_back("-c");
        argv.push_back("mount --bind " + shell_quoted(sbin.path()) + " /usr/sbin && exec " +
                       shell_quoted(production_program()));
        return {argv, std::move(env), Input::terminal};
    }

    std::vector<std::string> unshare_;
};

TEST_F(ProductionTest, MenuRunsOnSimulatorAtFixedPath)
{
    TempDir sbin;
    ASSERT_EQ(symlink(sim_program(), sbin.file("asterisk").c_str()), 0);
    TempDir state;
    Session session(
        production(sbin, {{"KEDO2_SIM_STATE", state.file("state")}, {"KEDO2_SIM_PACE", "0"}}));

    const std::string first = session.read_until(prompt_text);
    EXPECT_EQ(first.rfind("\nActive USB Radio device is [usb0]\n1) Select USB device\n", 0), 0u)
        << first;
    EXPECT_NE(first.find(echo_disabled), std::string::npos) << first;

    session.send_line("E");
    const std::string second = session.read_until(prompt_text);
    EXPECT_EQ(second.rfind("Echo mode enabled\n\nActive USB Radio device is [usb0]\n", 0), 0u)
        << second;
    EXPECT_NE(second.find(echo_enabled), std::string::npos) << second;

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

TEST_F(ProductionTest, MissingPbxIsReportedAndEndsWithStatus255)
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
