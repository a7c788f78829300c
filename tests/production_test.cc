// The production program, which runs /usr/sbin/asterisk and nothing else,
// and takes its node lock on the compiled-in lock file.
// There is no PBX here: each test covers /usr/sbin with a directory of its
// own inside a private mount namespace, so the program meets the simulator
// (or nothing) at the fixed path while the machine's /usr/sbin is untouched;
// and the lock file's folder (/run/lock) with another, so that the
// machine's lock file is never made, locked or waited for.
#include "support/namespaces.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <unistd.h>

#ifndef KEDO2_LOCK_FILE
#error "KEDO2_LOCK_FILE must be the production program's lock file"
#endif

namespace kedo2::test {
namespace {

const std::string lock_file = KEDO2_LOCK_FILE;
const std::string lock_folder = lock_file.substr(0, lock_file.rfind('/'));
const std::string lock_name = lock_file.substr(lock_file.rfind('/') + 1);

class ProductionOnATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        unshare_ = mount_namespace_over("/usr/sbin", &reason);
        if (unshare_.empty())
            GTEST_SKIP() << reason;
        struct stat status {};
        if (lock_folder.empty() || stat(lock_folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            GTEST_SKIP() << "the lock file's folder " << lock_folder
                         << " is not here to be covered";
    }

    // The production program with `sbin` in place of /usr/sbin, given
    // `arguments`.
    SessionOptions production(const TempDir& sbin, Environment env,
                              const std::vector<std::string>& arguments = {}) const
    {
        std::vector<std::string> argv = unshare_;
        argv.push_back("sh");
        argv.push_back("-c");
        // A /dev of its own without /dev/log: the program's journal never
        // reaches the machine's system log; and a folder of its own over the
        // lock file's.
        argv.push_back("mount --bind " + shell_quoted(sbin.path()) + " /usr/sbin && mount --bind " +
                       shell_quoted(lock_cover_.path()) + " " + shell_quoted(lock_folder) + " && " +
                       own_dev_log(old_dev_.path(), "") + "exec " +
                       shell_quoted(production_program()) + " \"$@\"");
        argv.push_back("sh");
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return {argv, std::move(env), Input::terminal};
    }

    std::vector<std::string> unshare_;
    TempDir lock_cover_;  // over the lock file's folder
    TempDir old_dev_;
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
    // The menu took its lock on the compiled-in file, which it made.
    struct stat status {};
    ASSERT_EQ(stat(lock_cover_.file(lock_name).c_str(), &status), 0) << lock_file;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_size, 0);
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
