// The harness itself: how a Session starts a program and talks to it, and
// how it fails when the program hangs.
#include "support/case_name.h"
#include "support/fake.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

Session shell(const std::string& script, Input input = Input::pipe, Environment env = {})
{
    return Session({{"/bin/sh", "-c", script}, std::move(env), input});
}

// The cases that go alike on pipes and on a terminal, once on each.
class EitherInput : public ::testing::TestWithParam<Input> {};

std::string input_name(const ::testing::TestParamInfo<Input>& info)
{
    return info.param == Input::pipe ? "OnPipes" : "OnATerminal";
}

INSTANTIATE_TEST_SUITE_P(Inputs, EitherInput, ::testing::Values(Input::pipe, Input::terminal),
                         input_name);

TEST_P(EitherInput, ProgramStartsWithOnlyItsStandardDescriptors)
{
    // The test program's own descriptors, inherited or not, stay behind.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const std::string script =
        "i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo fd $i; i=$((i+1)); done; "
        "[ -t 0 ] && echo stdin tty; [ -t 1 ] && echo stdout tty; [ -t 2 ] || echo stderr apart; "
        "echo end";
    Session session = shell(script, GetParam());
    EXPECT_EQ(session.read_until("end\n"), GetParam() == Input::terminal
                                               ? "stdin tty\nstdout tty\nstderr apart\n"
                                               : "stderr apart\n");
    EXPECT_EQ(session.wait_exit(), 0);
    close(stray);
}

TEST(SessionTest, EnvironmentIsAddedToAndReplaced)
{
    Session session = shell("echo \"$KEDO2_ADDED|$HOME|$PATH\"; env | grep -c '^HOME='",
                            Input::pipe, {{"KEDO2_ADDED", "a b"}, {"HOME", "/replaced"}});
    const char* path = std::getenv("PATH");
    EXPECT_TRUE(session.expect("a b|/replaced|" + std::string(path != nullptr ? path : "") +
                               "\n1\n"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(SessionTest, BytesPassUnchangedBothWaysOnATerminal)
{
    FakePbx fake;
    fake.on(cmd::show_active, {out("tab\there\r\nbyte\x80\x01\0end\n"s)});
    Session session({{fake_menu_program()}, fake.env(), Input::terminal});
    EXPECT_EQ(session.read_until(first_menu_line),
              "\ntab\there\r\nbyte\x80\x01\0end\n"s);
    ASSERT_TRUE(session.expect(menu_prompt));
    // A carriage return is a character of the line, not its end.
    session.send("0\r\n");
    EXPECT_TRUE(session.expect(invalid_entry));
    ASSERT_TRUE(session.expect(menu_prompt));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST_P(EitherInput, StandardErrorIsCapturedApart)
{
    FakePbx fake;
    fake.on(cmd::parameters, {out("bad\n")});
    Session session({{fake_menu_program()}, fake.env(), GetParam()});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "Error parsing device parameters: (bad)\n");
    EXPECT_EQ(session.output(), "");
}

TEST_P(EitherInput, EndOfInputReachesTheProgram)
{
    FakePbx fake;
    Session session({{fake_menu_program()}, fake.env(), GetParam()});
    ASSERT_TRUE(session.expect(menu_prompt));
    session.send_eof();
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(SessionTest, ExpectTimeoutFailsShowingWhatWasSeen)
{
    FakePbx fake;
    Session session({{fake_menu_program()}, fake.env()});
    ASSERT_TRUE(session.expect("0) Exit Menu"));
    bool found = true;
    EXPECT_NONFATAL_FAILURE(found = session.expect("no such text", 200ms),
                            "\"\\n\\nPlease enter your selection now: \"");
    EXPECT_FALSE(found);
    // Nothing was consumed by the failed wait.
    EXPECT_EQ(session.drain(), std::string("\n") + pass_prompt);
}

TEST_P(EitherInput, InputAfterTheProgramEndedIsDropped)
{
    Session session = shell("exit 3", GetParam());
    EXPECT_EQ(session.wait_exit(), 3);
    EXPECT_FALSE(session.send_line("too late"));
    session.send_eof();
    EXPECT_EQ(session.output(), "");
}

// Gone, or a zombie waiting for whoever adopted it: either way not running.
bool ended_within(pid_t pid, std::chrono::milliseconds timeout)
{
    return within(timeout, [&] {
        const char state = state_of(pid);
        return state == 0 || state == 'Z';
    });
}

// The menu's console child for `command`, once the menu has started it.
pid_t console_child_of(const Session& session, const std::string& command)
{
    const std::string argv = "asterisk\0-rx\0"s + command + '\0';
    pid_t console = -1;
    const bool found = within(hang_guard, [&] {
        for (const pid_t pid : children_of(session.pid()))
            if (command_line_of(pid) == argv) {
                console = pid;
                return true;
            }
        return false;
    });
    if (!found)
        ADD_FAILURE() << "no console child for " << command;
    return console;
}

// A console that would sleep a minute: ended within half of that, it was
// ended by the harness, not by itself.
constexpr int console_sleep_ms = 60000;
constexpr std::chrono::milliseconds killed_well_before_its_end = 30s;

// On a terminal the hangup at the program's end would take its children
// along anyway; through pipes only the harness can.
TEST_P(EitherInput, ProgramThatDoesNotEndIsKilledWithItsChildren)
{
    FakePbx fake;
    fake.on(cmd::show_active, {sleep_for(console_sleep_ms)});
    Session session({{fake_menu_program()}, fake.env(), GetParam()});
    const pid_t console = console_child_of(session, cmd::show_active);
    ASSERT_GT(console, 0);
    int status = 0;
    EXPECT_NONFATAL_FAILURE(status = session.wait_exit(200ms), "did not end within 200 ms");
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(ended_within(console, killed_well_before_its_end));
}

TEST_P(EitherInput, ChildrenLeftBehindDoNotOutliveTheProgram)
{
    FakePbx fake;
    fake.on(cmd::flash, {sleep_for(console_sleep_ms)});
    Session session({{fake_menu_program()}, fake.env(), GetParam()});
    ASSERT_TRUE(session.expect(menu_prompt));
    session.send_line("F");
    const pid_t console = console_child_of(session, cmd::flash);
    ASSERT_GT(console, 0);
    // Enter abandons the sleeping command; the menu goes on without it.
    session.send_line("");
    ASSERT_TRUE(session.expect(menu_prompt));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_TRUE(ended_within(console, killed_well_before_its_end));
}

// ---- A hang ---------------------------------------------------------------------------------

// The failures that `statement` records, without failing this test.
template <class Statement>
std::vector<std::string> failures_of(Statement statement)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        statement();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i)
        messages.emplace_back(results.GetTestPartResult(i).message());
    return messages;
}

bool mentions(const std::string& message, const std::string& words)
{
    return message.find(words) != std::string::npos;
}

struct HangCase {
    const char* name;
    Input input;
    const char* script;  // run by /bin/sh; it says "reading" and then waits reading its input
    const char* said;    // what the failure says of the program's terminal, or ""
};

class HangTest : public ::testing::TestWithParam<HangCase> {};

// The failure of a wait that gives up says that the program hung, what it
// is blocked in and what was seen; once such a failure is recorded (as the
// test programs' main notes each one), every later wait of the case fails
// at once, in any session.
TEST_P(HangTest, SaysWhatTheProgramWaitsInAndStopsTheCase)
{
    const HangCase& c = GetParam();
    Session session({{"/bin/sh", "-c", c.script}, {}, c.input});
    ASSERT_TRUE(session.expect("reading\n"));
    const std::vector<std::string> failures =
        failures_of([&] { EXPECT_FALSE(session.expect("got", 500ms)); });
    ASSERT_EQ(failures.size(), 1u);
    const std::string& failure = failures[0];
    EXPECT_TRUE(mentions(failure, "the program hung: no \"got\" on stdout within 500 ms"))
        << failure;
    EXPECT_TRUE(mentions(failure, "its state is S, in system call " + std::to_string(SYS_read) +
                                      " (first argument 0)"))
        << failure;
    EXPECT_TRUE(mentions(failure, "stdout past the consumed point")) << failure;
    EXPECT_TRUE(mentions(failure, c.said)) << failure;

    note_failure("an expectation that did not hold");
    Session ended = shell("echo got", Input::pipe);
    EXPECT_TRUE(ended.expect("got"));
    note_failure(failure);
    Session later = shell("echo got", Input::pipe);
    const std::vector<std::string> after = failures_of([&] {
        EXPECT_FALSE(later.expect("got"));
        later.send_line("x");
        EXPECT_EQ(session.wait_exit(), -1);
    });
    ASSERT_EQ(after.size(), 3u);
    for (const std::string& message : after)
        EXPECT_TRUE(mentions(message, "not waited for, since a wait of this case gave up before"))
            << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangTest,
    ::testing::Values(
        HangCase{"OnPipes", Input::pipe, "echo reading; read -r line; echo \"got $line\"", ""},
        HangCase{"OnATerminal", Input::terminal,
                 "echo reading; read -r line; echo \"got $line\"",
                 "it waits reading its terminal, and all it wrote has been seen"},
        // Bytes it wrote elsewhere than its terminal and stderr are as
        // unseen as bytes its terminal kept.
        HangCase{"OnATerminalThatKeptWhatItWrote", Input::terminal,
                 "echo kept >/dev/null; echo reading; read -r line; echo \"got $line\"",
                 "bytes that it wrote never came out of its terminal (the pseudo-terminal lost "
                 "data)"}),
    CaseName{});

// A terminal's input queue that filled while the program did not read it
// stays full once the program has ended: the rest of what is typed is
// dropped at once, as keys typed into a finished program.
TEST(SessionTest, InputForAProgramThatEndedWithAFullQueueOnATerminalIsDropped)
{
    TempDir dir;
    const std::string gate = dir.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno);
    Program program;
    Launch launch;
    launch.argv = {"/bin/sh", "-c", "echo waiting; read -r _ <\"$GATE\"; exit 3"};
    launch.env = {{"GATE", gate}};
    launch.terminal = true;
    ASSERT_TRUE(program.start(launch)) << program.problem();
    ASSERT_EQ(program.read_until("waiting\n", Program::Clock::now() + hang_guard, nullptr),
              Program::Found::yes);
    // More than any terminal queues: the send gives up once its (short)
    // deadline has passed with the queue full.
    const std::string lines(1 << 20, '\n');
    EXPECT_EQ(program.send(lines, Program::Clock::now() + 500ms), Program::Sent::timed_out);
    {
        const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_NE(fd, -1) << std::strerror(errno);
        close(fd);
    }
    const Program::Exit exit = program.wait_exit(Program::Clock::now() + hang_guard);
    EXPECT_EQ(exit.how, Program::Exit::How::exited);
    EXPECT_EQ(exit.code, 3);
    const auto start = Program::Clock::now();
    EXPECT_EQ(program.send("\x04", Program::Clock::now() + hang_guard), Program::Sent::dropped);
    EXPECT_LT(Program::Clock::now() - start, hang_guard / 2);
}

}  // namespace
}  // namespace kedo2::test
