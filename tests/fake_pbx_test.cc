// The fake PBX itself: that it answers and logs exactly what its script
// says, byte for byte, and follows the script as a test changes it. It is
// started as the menu starts it, through the runner, whose children find
// the fake's script and log in this process's environment.
#include "console/console.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

class FakePbxTest : public FakeInProcessTest {
protected:
    // All that the fake answers to `command`.
    std::string answer(const std::string& command)
    {
        const int fd = run_console_command(command.c_str());
        if (fd == -1) {
            ADD_FAILURE() << "the fake could not be started";
            return "run failed";
        }
        std::string bytes;
        EXPECT_TRUE(read_to_end(fd, &bytes, hang_guard)) << "the answer did not end; got: " << bytes;
        close(fd);
        return bytes;
    }
};

TEST_F(FakePbxTest, RoundTripsEveryByte)
{
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    // A command cannot hold NUL: it is one C string in argv.
    const std::string command = "kedo2 " + all_bytes.substr(1);
    fake.on(command, {out(all_bytes), out("\\x41\\n")});
    EXPECT_EQ(answer(command), all_bytes + "\\x41\\n");
    EXPECT_EQ(fake.commands(), std::vector<std::string>{command});
}

TEST_F(FakePbxTest, FollowsItsScriptAsItChanges)
{
    EXPECT_EQ(answer(cmd::parameters), parameters_answer);
    EXPECT_EQ(answer(cmd::show_active), active_answer);
    EXPECT_EQ(answer("kedo2 other"), "");
    fake.on("kedo2 other", {out("one")});
    EXPECT_EQ(answer("kedo2 other"), "one");
    fake.on("kedo2 other", {out("two"), exit_with(0), out("never")});
    EXPECT_EQ(answer("kedo2 other"), "two");
    fake.on("*", {out("any")});
    EXPECT_EQ(answer(cmd::show_active), active_answer);
    EXPECT_EQ(answer("kedo2 whatever"), "any");
    fake.forget("kedo2 other");
    EXPECT_EQ(answer("kedo2 other"), "any");
}

}  // namespace
}  // namespace kedo2::test
