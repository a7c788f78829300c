// The harness itself: how a Session starts a program and talks to it, how
// it fails when the program hangs, and how it tells a hang from a
// pseudo-terminal that lost data, which the suite's main runs once more.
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
#include <termios.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::string_literals;

Session shell(const std::string& script, Input input = Input::terminal, Environment env = {})
{
    return Session({{"/bin/sh", "-c", script}, std::move(env), input});
}

TEST(SessionTest, ProgramStartsWithOnlyItsStandardDescriptors)
{
    // The test program's own descriptors, inherited or not, stay behind.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const std::string script =
        "i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo fd $i; i=$((i+1)); done; "
        "[ -t 0 ] && echo stdin tty; [ -t 1 ] && echo stdout tty; [ -t 2 ] || echo stderr apart; "
        "echo end";
    {
        Session session = shell(script);
        EXPECT_EQ(session.read_until("end\n"), "stdin tty\nstdout tty\nstderr apart\n");
        EXPECT_EQ(session.wait_exit(), 0);
    }
    {
        Session session = shell(script, Input::pipe);
        EXPECT_EQ(session.read_until("end\n"), "stderr apart\n");
        EXPECT_EQ(session.wait_exit(), 0);
    }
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

TEST(SessionTest, TerminalPassesBytesUnchangedBothWays)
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

TEST(SessionTest, StandardErrorIsCapturedApart)
{
    FakePbx fake;
    fake.on(cmd::parameters, {out("bad\n")});
    for (const Input input : {Input::terminal, Input::pipe}) {
        Session session({{fake_menu_program()}, fake.env(), input});
        EXPECT_EQ(session.wait_exit(), 255);
        EXPECT_EQ(session.errors(), "Error parsing device parameters: (bad)\n");
        EXPECT_EQ(session.output(), "");
    }
}

TEST(SessionTest, EndOfInputReachesTheProgram)
{
    FakePbx fake;
    for (const Input input : {Input::terminal, Input::pipe}) {
        Session session({{fake_menu_program()}, fake.env(), input});
        ASSERT_TRUE(session.expect(menu_prompt));
        session.send_eof();
        EXPECT_EQ(session.wait_exit(), 0);
    }
}

TEST(SessionTest, ExpectTimeoutFailsShowingWhatWasSeen)
{
    FakePbx fake;
    Session session({{fake_menu_program()}, fake.env(), Input::terminal});
    ASSERT_TRUE(session.expect("0) Exit Menu"));
    bool found = true;
    EXPECT_NONFATAL_FAILURE(found = session.expect("no such text", 200ms),
                            "\"\\n\\nPlease enter your selection now: \"");
    EXPECT_FALSE(found);
    // Nothing was consumed by the failed wait.
    EXPECT_EQ(session.drain(), std::string("\n") + pass_prompt);
}

TEST(SessionTest, InputAfterTheProgramEndedIsDropped)
{
    for (const Input input : {Input::terminal, Input::pipe}) {
        Session session = shell("exit 3", input);
        EXPECT_EQ(session.wait_exit(), 3);
        session.send_line("too late");
        session.send_eof();
    }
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
TEST(SessionTest, ProgramThatDoesNotEndIsKilledWithItsChildren)
{
    FakePbx fake;
    fake.on(cmd::show_active, {sleep_ms(console_sleep_ms)});
    for (const Input input : {Input::terminal, Input::pipe}) {
        SCOPED_TRACE(input == Input::pipe ? "pipe" : "terminal");
        Session session({{fake_menu_program()}, fake.env(), input});
        const pid_t console = console_child_of(session, cmd::show_active);
        ASSERT_GT(console, 0);
        int status = 0;
        EXPECT_NONFATAL_FAILURE(status = session.wait_exit(200ms), "did not end within 200 ms");
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(ended_within(console, killed_well_before_its_end));
    }
}

TEST(SessionTest, ChildrenLeftBehindDoNotOutliveTheProgram)
{
    FakePbx fake;
    fake.on(cmd::flash, {sleep_ms(console_sleep_ms)});
    for (const Input input : {Input::terminal, Input::pipe}) {
        SCOPED_TRACE(input == Input::pipe ? "pipe" : "terminal");
        Session session({{fake_menu_program()}, fake.env(), input});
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
}

// ---- A hang, or a terminal that lost data ------------------------------------------------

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

// The line typed is taken out of the terminal's input queue before the
// program reads it: to the program and the harness alike, just what a
// terminal that keeps what it was written does.
void discard_typed_input(const Session& session)
{
    const std::string terminal = descriptor_of(session.pid(), STDIN_FILENO);
    const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(fd, -1) << terminal << ": " << std::strerror(errno);
    ASSERT_TRUE(within(hang_guard, [&] {
        int queued = 0;
        return ioctl(fd, TIOCINQ, &queued) == 0 && queued > 0;
    })) << "the typed line never reached the terminal's input queue";
    EXPECT_EQ(tcflush(fd, TCIFLUSH), 0) << std::strerror(errno);
    close(fd);
}

struct WaitCase {
    const char* name;
    // Run by /bin/sh on a terminal, with $GATE a FIFO that the test opens
    // and closes once the line is typed (and perhaps taken away).
    const char* script;
    const char* typed;  // a line to type, or null
    bool discard;       // take the typed line out of the queue before it is read
    bool lost;          // the failure blames the terminal, not the program
};

class WaitFailureTest : public ::testing::TestWithParam<WaitCase> {};

// Every case leaves the program waiting for input while the test waits for
// "got": a hang of one side or the other, unless the terminal lost data.
TEST_P(WaitFailureTest, SaysWhetherTheProgramHungOrItsTerminalLostData)
{
    const WaitCase& c = GetParam();
    TempDir dir;
    const std::string gate = dir.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno);
    Session session({{"/bin/sh", "-c", c.script}, {{"GATE", gate}}, Input::terminal});
    ASSERT_TRUE(session.expect("waiting\n"));
    if (c.typed != nullptr)
        session.send_line(c.typed);
    if (c.discard)
        discard_typed_input(session);
    {
        // Blocks until the program opens its end.
        const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_NE(fd, -1) << std::strerror(errno);
        close(fd);
    }
    ASSERT_TRUE(session.expect("reading\n"));

    const std::vector<std::string> failures =
        failures_of([&] { EXPECT_FALSE(session.expect("got", 5s)); });
    ASSERT_EQ(failures.size(), 1u);
    const std::string& failure = failures[0];
    EXPECT_TRUE(mentions(failure, "waits reading its terminal")) << failure;
    EXPECT_EQ(mentions(failure, terminal_lost_data), c.lost) << failure;
    EXPECT_EQ(mentions(failure, "the program hung"), !c.lost) << failure;
    EXPECT_TRUE(mentions(failure, "stdout past the consumed point")) << failure;

    // After a loss the session fails at once instead of waiting out its
    // guard again; after a hang the program is killed at its guard as ever.
    const auto start = Program::Clock::now();
    const std::vector<std::string> after = failures_of([&] { session.wait_exit(5s); });
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(mentions(after[0], terminal_lost_data), c.lost) << after[0];
    if (c.lost) {
        EXPECT_LT(Program::Clock::now() - start, 5s);
    }
}

constexpr char read_gate_then_terminal[] =
    "echo waiting; read -r _ <\"$GATE\"; echo reading; read -r line; echo \"got $line\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitFailureTest,
    ::testing::Values(
        // Nothing typed: the program rightly waits; the test is wrong.
        WaitCase{"NothingTyped", read_gate_then_terminal, nullptr, false, false},
        // The line was read, the program wants another.
        WaitCase{"LineReadAnotherAwaited",
                 "echo waiting; read -r _ <\"$GATE\"; echo reading; read -r a; read -r b; echo got",
                 "one", false, false},
        // The typed line never reached the program.
        WaitCase{"TypedLineVanished", read_gate_then_terminal, "typed", true, true},
        // What the program wrote never reached the test: bytes it wrote
        // elsewhere than its terminal and stderr are as unseen as bytes
        // its terminal kept.
        WaitCase{"WrittenBytesUnseen",
                 "echo waiting; read -r _ <\"$GATE\"; echo kept >/dev/null; echo reading; "
                 "read -r line; echo \"got $line\"",
                 nullptr, false, true}),
    CaseName{});

// A terminal's input queue that filled while the program did not read it
// stays full once the program has ended: the rest of what is typed is
// dropped at once, as keys typed into a finished program.
TEST(SessionTest, InputForAProgramThatEndedWithAFullQueueIsDropped)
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

// ---- Running a test once more after a lost terminal ---------------------------------------

struct RerunCase {
    const char* probe;  // a test of session_probe
    int status;         // the probe program's exit status
    int runs;           // how often the probe ran
    bool announced;     // a line says why it runs once more
};

class RerunTest : public ::testing::TestWithParam<RerunCase> {};

TEST_P(RerunTest, OnlyATestWhoseTerminalLostDataRunsOnceMore)
{
    const RerunCase& c = GetParam();
    TempDir dir;
    Session session({{KEDO2_SESSION_PROBE, std::string("--gtest_filter=Probe.") + c.probe},
                     {{"KEDO2_PROBE_RUNS", dir.file("runs")}},
                     Input::pipe});
    EXPECT_EQ(session.wait_exit(), c.status) << session.output();
    EXPECT_EQ(read_file(dir.file("runs")), std::string(static_cast<std::size_t>(c.runs), 'x'));
    EXPECT_EQ(mentions(session.output(), "running it once more"), c.announced)
        << session.output();
}

INSTANTIATE_TEST_SUITE_P(
    Probes, RerunTest,
    ::testing::Values(RerunCase{"Passes", 0, 1, false},
                      RerunCase{"LosesItsTerminalOnce", 0, 2, true},
                      RerunCase{"LosesItsTerminalEveryTime", 1, 2, true},
                      RerunCase{"FailsOfItself", 1, 1, false},
                      RerunCase{"FailsOfItselfThenLosesItsTerminal", 1, 1, false}),
    [](const ::testing::TestParamInfo<RerunCase>& test) { return std::string(test.param.probe); });

}  // namespace
}  // namespace kedo2::test
