// The demo as a user installs it: `cmake --install BUILD --component demo`
// into a fresh prefix, then run with the build tree out of reach and HOME
// in a folder of the test's own. A private mount namespace covers the
// source and build trees with an empty folder, and the run starts in /, so
// nothing but the installed files can serve it; as root, the run also drops
// to an unprivileged user, as a trainee would run it.
#include "sim/state.h"
#include "support/files.h"
#include "support/namespaces.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#ifndef KEDO2_CMAKE_COMMAND
#error "KEDO2_CMAKE_COMMAND, KEDO2_BINARY_DIR, KEDO2_SOURCE_DIR, KEDO2_LIBEXECDIR and KEDO2_VERSION must be given"
#endif

namespace kedo2::test {
namespace {

constexpr uid_t unprivileged = 65534;  // nobody

bool inside(const std::string& path, const std::string& tree)
{
    return path == tree || path.starts_with(tree + "/");
}

bool is_empty_folder(const std::string& path)
{
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

class InstalledDemoOnATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        unshare_ = mount_namespace_over(KEDO2_BINARY_DIR, &reason);
        if (unshare_.empty())
            GTEST_SKIP() << reason;
        for (const std::string& path : {prefix_.path(), home_.path(), cover_.path()})
            if (inside(path, KEDO2_SOURCE_DIR) || inside(path, KEDO2_BINARY_DIR))
                GTEST_SKIP() << "the temporary folders are inside the tree that must be out of reach";
        if (geteuid() == 0) {
            const std::optional<std::string> setpriv = find_in_path("setpriv");
            if (setpriv)
                drop_ = {*setpriv, "--reuid=" + std::to_string(unprivileged),
                         "--regid=" + std::to_string(unprivileged), "--clear-groups", "--"};
        }
        // The unprivileged user reads the installed files and owns its home.
        ASSERT_EQ(chmod(prefix_.path().c_str(), 0755), 0);
        if (!drop_.empty()) {
            ASSERT_EQ(chown(home_.path().c_str(), unprivileged, unprivileged), 0);
        }

        Session install({{KEDO2_CMAKE_COMMAND, "--install", KEDO2_BINARY_DIR, "--component", "demo",
                          "--prefix", prefix_.path()},
                         {},
                         Input::pipe});
        ASSERT_EQ(install.wait_exit(), 0) << install.output() << install.errors();
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(prefix_.path().c_str(), resolved), nullptr);
        installed_prefix_ = resolved;
    }

    // The installed demo with `arguments`, the trees covered, from /.
    SessionOptions installed_demo(std::vector<std::string> arguments, Environment env) const
    {
        // The inner tree first: once the outer one is covered, the inner
        // one's path is gone.
        std::vector<std::string> trees = {KEDO2_SOURCE_DIR, KEDO2_BINARY_DIR};
        std::sort(trees.begin(), trees.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string script;
        for (const std::string& tree : trees)
            script += "mount --bind " + shell_quoted(cover_.path()) + " " + shell_quoted(tree) + " && ";
        script += "test ! -e " + shell_quoted(std::string(KEDO2_BINARY_DIR) + "/CMakeCache.txt") +
                  " && cd / && exec";
        for (const std::string& word : drop_)
            script += " " + shell_quoted(word);
        script += " " + shell_quoted(installed_prefix_ + "/bin/kedo2-tune-demo") + " \"$@\"";

        std::vector<std::string> argv = unshare_;
        argv.insert(argv.end(), {"sh", "-c", script, "sh"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (std::none_of(env.begin(), env.end(), [](const auto& pair) { return pair.first == "HOME"; }))
            env.push_back({"HOME", home_.path()});
        env.push_back({"KEDO2_SIM_STATE", ""});
        env.push_back({"KEDO2_SIM_PACE", "0"});
        return {argv, env, Input::terminal};
    }

    std::vector<std::string> unshare_;
    std::vector<std::string> drop_;  // setpriv and its options, as root
    TempDir prefix_;
    TempDir home_;
    TempDir cover_;
    std::string installed_prefix_;
};

TEST_F(InstalledDemoOnATerminal, RunsTheSimulatorInstalledBesideIt)
{
    Session session(installed_demo({"--version"}, {{"XDG_STATE_HOME", ""}}));
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    EXPECT_EQ(session.output(), std::string("kedo2-tune-demo ") + KEDO2_VERSION + " (PBX: " +
                                    installed_prefix_ + "/" + KEDO2_LIBEXECDIR +
                                    "/kedo2-tune/kedo2-sim)\n");
    EXPECT_TRUE(is_empty_folder(cover_.path()));
}

TEST_F(InstalledDemoOnATerminal, KeepsItsStateInTheUsersStateFolder)
{
    TempDir state_home;
    if (!drop_.empty()) {
        ASSERT_EQ(chown(state_home.path().c_str(), unprivileged, unprivileged), 0);
    }
    const struct {
        const char* name;
        std::string xdg_state_home;
        std::string state_file;  // where the state must land
        std::string untouched;   // where no state folder may appear
    } cases[] = {
        {"XDG_STATE_HOME unset", "", home_.file(".local/state/kedo2-sim/state"),
         state_home.file("kedo2-sim")},
        {"XDG_STATE_HOME relative", "relative/state", home_.file(".local/state/kedo2-sim/state"),
         state_home.file("kedo2-sim")},
        {"XDG_STATE_HOME set", state_home.path(), state_home.file("kedo2-sim/state"),
         home_.file(".local")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home_.file(".local"));
        std::filesystem::remove_all(state_home.file("kedo2-sim"));

        Session session(installed_demo({"-n", "usb1"}, {{"XDG_STATE_HOME", c.xdg_state_home}}));
        EXPECT_TRUE(session.expect("\nActive USB Radio device is [usb1]\n"));
        EXPECT_TRUE(session.expect(pass_prompt));
        session.send_line("E");
        EXPECT_TRUE(session.expect("Echo mode enabled\n"));
        EXPECT_TRUE(session.expect(pass_prompt));
        session.send_line("0");
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.errors(), "");

        std::string error;
        const std::optional<sim::State> state = sim::read_state_file(c.state_file, &error);
        ASSERT_TRUE(state.has_value()) << error;
        ASSERT_LT(state->active, state->devices.size());
        EXPECT_EQ(state->devices[state->active].name, "usb1");
        EXPECT_TRUE(state->devices[state->active].current.echo);
        struct stat status {};
        ASSERT_EQ(stat(c.state_file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, drop_.empty() ? geteuid() : unprivileged);
        EXPECT_FALSE(std::filesystem::exists(c.untouched)) << c.untouched;
        EXPECT_TRUE(is_empty_folder(cover_.path()));
    }
}

// A user whose home cannot hold the state folder: the lock beside the state
// cannot be had, and the line says, as the simulator's does, what to do.
// The menu goes on; an action run sends nothing.
TEST_F(InstalledDemoOnATerminal, UserWithoutAUsableHomeIsToldToNameAStateFile)
{
    // Below a regular file: no one, root included, can make a folder there.
    ASSERT_TRUE(write_file(home_.file("file"), ""));
    const std::string home = home_.file("file/home");
    const std::string line = "kedo2-tune-demo: cannot create the state folder " + home +
                             "/.local/state/kedo2-sim for the lock file: cannot make " + home +
                             ": " + std::strerror(ENOTDIR);
    const std::string advice =
        "; set KEDO2_SIM_STATE to a state file in a folder you may write "
        "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)\n";
    const Environment env = {{"HOME", home}, {"XDG_STATE_HOME", ""}};

    Session action(installed_demo({"--write"}, env));
    EXPECT_EQ(action.wait_exit(), 255);
    EXPECT_EQ(action.output(), "");
    EXPECT_EQ(action.errors(), line + "; nothing was sent" + advice);

    Session menu(installed_demo({}, env));
    EXPECT_TRUE(menu.expect(pass_prompt));
    menu.send_line("0");
    EXPECT_EQ(menu.wait_exit(), 0);
    EXPECT_EQ(menu.errors(), line + "; the menu goes on without the lock" + advice);
    EXPECT_TRUE(is_empty_folder(cover_.path()));
}

}  // namespace
}  // namespace kedo2::test
