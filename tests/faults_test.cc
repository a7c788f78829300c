// The menu against a PBX console that misbehaves: one that cannot be
// started, ends without a word, dies in the middle of a line, floods the
// terminal, writes bytes no terminal expects, outlives the operator's Enter,
// or ends hundreds of times while the menu waits; and a menu whose own
// standard output is gone. Each must end the program properly or let the
// menu go on, never crash it, hang it or leave a zombie behind.
#include "support/case_name.h"
#include "support/fake.h"
#include "support/fixtures.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>


namespace kedo2::test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;

// A child that has ended is collected at once by the menu's SIGCHLD
// handler; one still a zombie after this long never will be.
void expect_no_zombie_stays(pid_t menu)
{
    std::vector<pid_t> zombies;
    EXPECT_TRUE(within(hang_guard, [&] {
        zombies = zombie_children(menu);
        return zombies.empty();
    })) << zombies.size()
        << " ended children of the menu were never collected";
}

// Where two byte strings first differ, for failures on big outputs.
std::string first_difference(const std::string& got, const std::string& expected)
{
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(g - got.begin());
    return "first difference at byte " + std::to_string(at) + " of " +
           std::to_string(expected.size()) + " expected, " + std::to_string(got.size()) +
           " got; got there: \"" + got.substr(at, 40) + "\", expected: \"" +
           expected.substr(at, 40) + "\"";
}

using FaultTest = MenuOnFake;

// ---- A console that cannot be started ----------------------------------------

struct UnstartableCase {
    const char* name;
    const char* program;
    const char* pbx;
    const char* reason;  // strerror of the failed exec
    // Written at `pbx` with mode 0644 before the menu starts, or null: an
    // answer the menu would accept, had it been run, so that only the
    // missing execute permission keeps it from the menu.
    const char* unexecutable_script = nullptr;
};

class UnstartableConsoleTest : public ::testing::TestWithParam<UnstartableCase> {};

// The child reports on the menu's own standard error, since its output would
// pass for the driver's answer; the empty answer then ends the menu.
TEST_P(UnstartableConsoleTest, ChildSaysWhyAndMenuEndsWith255)
{
    const UnstartableCase& c = GetParam();
    if (c.unexecutable_script != nullptr) {
        ASSERT_TRUE(put_file(c.pbx, 0644, c.unexecutable_script));
    }
    Session session({{c.program}, {}, Input::pipe});

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              std::string("Error: cannot run ") + c.pbx + ": " + c.reason + "\n");
    EXPECT_EQ(session.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, UnstartableConsoleTest,
    ::testing::Values(
        UnstartableCase{"Missing", KEDO2_NOPBX_MENU, KEDO2_NOPBX_PATH, "No such file or directory"},
        UnstartableCase{"NotExecutable", KEDO2_NOEXEC_MENU, KEDO2_NOEXEC_PBX, "Permission denied",
                        "#!/bin/sh\necho 0,0,0,0\n"}),
    CaseName{});

// ---- Broken answers to an echoed command -----------------------------------------

std::string every_byte_value()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

struct EchoFaultCase {
    const char* name;
    std::vector<std::string> answer;
    std::string shown;
};

class EchoFaultOnATerminal : public FaultTest, public ::testing::WithParamInterface<EchoFaultCase> {};

// Whatever the console did, its bytes reach the terminal exactly and the
// menu goes on with a full new pass.
TEST_P(EchoFaultOnATerminal, OutputIsShownExactlyAndMenuGoesOn)
{
    const EchoFaultCase& c = GetParam();
    fake.on(cmd::print_values, c.answer);
    Session session(menu({}, Input::terminal));
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send_line("P");
    EXPECT_EQ(session.read_until(pass_prompt), c.shown + screen());
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::show_active, cmd::print_values,
                                         cmd::parameters, cmd::show_active}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EchoFaultOnATerminal,
    ::testing::Values(
        EchoFaultCase{"EndsWithoutOutput", {}, ""},
        EchoFaultCase{"FailsWithoutOutput", {exit_with(3)}, ""},
        EchoFaultCase{"KilledBeforeOutput", {die_by(SIGKILL)}, ""},
        EchoFaultCase{"KilledMidLine", {out("Rx voice le"), die_by(SIGKILL)}, "Rx voice le"},
        EchoFaultCase{"CrashedMidLine",
                      {out("Tx A level: 5"), sleep_for(50), die_by(SIGSEGV)},
                      "Tx A level: 5"},
        EchoFaultCase{"EveryByteValue", {out(every_byte_value())}, every_byte_value()},
        EchoFaultCase{"NulAndTerminalControls",
                      {out("a\0b\x1b[31mred\x1b[0m\r\x07\x08\x7f\x04\x03\n"s)},
                      "a\0b\x1b[31mred\x1b[0m\r\x07\x08\x7f\x04\x03\n"s},
        EchoFaultCase{"OnlyOnStandardError", {to_stderr("complaint\n"), exit_with(1)},
                      "complaint\n"}),
    CaseName{});

// A mebibyte, one byte per wait: nothing lost, doubled or reordered on the
// way, and the menu still answers afterwards. The lines are numbered, and
// read back in blocks so that each block's comparison is exact.
TEST_F(FaultTest, MebibyteOfOutputIsEchoedWholeAndInOrder)
{
    constexpr int lines = 65536;
    constexpr int width = 15;  // 16 bytes a line: 1 MiB in all
    constexpr int block = 2048;
    fake.on(cmd::print_values, {numbered(lines, width)});
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send_line("P");
    char line[32];
    std::size_t bytes = 0;
    for (int first = 0; first < lines; first += block) {
        std::string expected;
        for (int n = first; n < first + block; ++n) {
            std::snprintf(line, sizeof line, "%0*d\n", width, n);
            expected += line;
        }
        const std::string got = session.read_until(line, 60s) + line;
        bytes += got.size();
        ASSERT_EQ(got.size(), expected.size()) << first_difference(got, expected);
        ASSERT_TRUE(got == expected) << first_difference(got, expected);
    }
    EXPECT_EQ(bytes, 1u << 20);
    EXPECT_EQ(session.read_until(pass_prompt), screen());

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

// ---- A console that outlives the operator's Enter --------------------------------

TEST_F(FaultTest, ConsoleIgnoringSigpipeRunsOnAfterEnterAndIsCollectedWhenItEnds)
{
    // The level display that takes no notice of its reader going away: its
    // next write fails, it sleeps on, and ends when it pleases.
    const std::string release = fake.dir().file("release");
    fake.on(cmd::rx_display, {ignore_sigpipe, out("level 10\n"), wait_for(release),
                              out("level 20\n"), sleep_for(700)});
    fake.on(cmd::rx_show, {out("Current Rx voice setting: 500\n")});
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send_line("2");
    ASSERT_TRUE(session.expect("level 10\n"));
    pid_t console = -1;
    ASSERT_TRUE(within(hang_guard, [&] {
        for (const pid_t pid : children_of(session.pid()))
            if (command_line_of(pid).find(cmd::rx_display) != std::string::npos)
                console = pid;
        return console != -1;
    }));

    session.send_line("");
    EXPECT_EQ(session.read_until(rx_prompt),
              "Current Rx voice setting: 500\n");
    // The menu did not wait for the console to end: it waits for the test.
    EXPECT_NE(state_of(console), 0) << "the console should still be running";
    EXPECT_NE(state_of(console), 'Z');
    write_file(release, "");
    session.send_line("");
    EXPECT_EQ(session.read_until(pass_prompt), rx_not_changed + screen());

    // Gone, not a zombie: the handler collected it while the menu waited for
    // the operator.
    EXPECT_TRUE(within(hang_guard, [&] { return state_of(console) == 0; }))
        << "state " << state_of(console);
    expect_no_zombie_stays(session.pid());
    EXPECT_EQ(session.output().find("level 20"), std::string::npos);

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

// ---- Many children ending while the menu waits -----------------------------------

// Every console here lingers after its answer is complete, so that its end
// (one SIGCHLD) lands in the middle of the next wait: the select of the
// next command, or the read of the operator's line. Each interrupted wait
// must go on, and every answer arrive whole.
TEST_F(FaultTest, ChildrenEndingDuringEveryWaitLoseNothing)
{
    constexpr int passes = 120;
    fake.on(cmd::parameters, {out("0,0,0,0\n"), sleep_for(15)});
    fake.on(cmd::show_active,
            {out("Active USB "), sleep_for(5), out("device: usb0\n"), close_output, sleep_for(10)});
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    bool test_tone = false;
    for (int pass = 0; pass < passes; ++pass) {
        // Sent only once the prompt is up: a line typed ahead would cut the
        // active device's echo short.
        session.send_line(pass % 2 == 0 ? "T" : "t");
        test_tone = !test_tone;
        const std::string expected =
            (test_tone ? test_tone_enabled : test_tone_disabled) + screen(false, false, test_tone);
        ASSERT_EQ(session.read_until(pass_prompt), expected) << "pass " << pass;
    }
    expect_no_zombie_stays(session.pid());
    EXPECT_TRUE(within(hang_guard, [&] { return children_of(session.pid()).empty(); }));

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    const Commands commands = fake.commands();
    EXPECT_EQ(commands.size(), static_cast<std::size_t>(2 * (passes + 1)));
    for (std::size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(commands[i], i % 2 == 0 ? cmd::parameters : cmd::show_active) << i;
}

// ---- The menu's own standard output gone ------------------------------------------

// An operator's SSH session drops while the menu, started under nohup (or
// from a shell that traps HUP), shows a command's answer. The terminal is
// gone for good: the menu must end at its next prompt with status 255 and
// the real reason, not with 0 and nothing, as if the operator had left.
TEST_F(FaultTest, HangUpOnATerminalWhileACommandAnswersEndsWith255SayingWhy)
{
    fake.on(cmd::print_values, {stream(20, "Rx voice level: 500\n")});
    Session menu({{"/bin/sh", "-c", "trap '' HUP; exec '"s + fake_menu_program() + "'"},
                  fake.env(),
                  Input::terminal});
    ASSERT_TRUE(menu.expect(menu_prompt));
    ASSERT_TRUE(menu.send_line("P"));
    ASSERT_TRUE(menu.expect("Rx voice level: 500"));
    menu.hang_up();

    EXPECT_EQ(menu.wait_exit(), 255);
    EXPECT_EQ(menu.errors(), std::string("Error writing to the terminal: ") + std::strerror(EIO) + "\n");
}

enum class Stdout { pipe_without_reader, closed, full_device };

struct GoneOutputCase {
    const char* name;
    Stdout kind;
    int error;  // what writing it gives
    // The console's answer to "kedo2 active" is empty: the first write that
    // fails is the prompt's own.
    bool silent_console = false;
};

class GoneOutputTest : public FaultTest, public ::testing::WithParamInterface<GoneOutputCase> {};

// The menu cannot be shown, so nobody can answer it: the program must end
// (rather than go on waiting for choices, or spin on failed writes) and say
// why. Its standard input stays open and silent, so a menu that went on
// reading would never end.
TEST_P(GoneOutputTest, MenuEndsWith255SayingWhy)
{
    const GoneOutputCase& c = GetParam();
    SessionOptions launch = menu();
    int reader_gone = -1;
    if (c.kind == Stdout::pipe_without_reader) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        reader_gone = ends[1];
        launch.out = Stream::descriptor(reader_gone);
    } else if (c.kind == Stdout::full_device) {
        launch.out = Stream::file("/dev/full", O_WRONLY);
    } else {
        launch.out = Stream::closed();
    }
    if (c.silent_console)
        fake.on(cmd::show_active, {});
    Session session(std::move(launch));
    if (reader_gone != -1)
        close(reader_gone);

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), std::string("Error writing to the terminal: ") + std::strerror(c.error) + "\n");
    // It gave up at its first prompt, after one pass.
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::show_active}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, GoneOutputTest,
    ::testing::Values(GoneOutputCase{"PipeWithoutReader", Stdout::pipe_without_reader, EPIPE},
                      GoneOutputCase{"Closed", Stdout::closed, EBADF},
                      GoneOutputCase{"FullDevice", Stdout::full_device, ENOSPC},
                      GoneOutputCase{"FullDeviceFirstAtThePrompt", Stdout::full_device, ENOSPC,
                                     true}),
    CaseName{});

// ---- Output that goes while a command answers --------------------------------

// The answer streams for a minute; a menu that ends within half of that
// was ended by its own failed writes, not by the end of the answer.
constexpr std::chrono::milliseconds well_before_the_answer_ends = 30s;

// Under nohup, with the SSH session gone during the level display: the echo
// must stop at its first failed write, so that the menu ends at its prompt
// with the reason, instead of reading an endless answer nobody sees.
TEST_F(FaultTest, ReaderGoneDuringAnEndlessAnswerEndsTheEchoAndTheMenu)
{
    fake.on(cmd::print_values, {stream(10, "Rx voice level: 500\n")});
    Session session(menu());
    ASSERT_TRUE(session.expect(menu_prompt));
    session.send_line("P");
    ASSERT_TRUE(session.expect("Rx voice level: 500\n"));
    session.close_output();

    EXPECT_EQ(session.wait_exit(well_before_the_answer_ends), 255);
    EXPECT_EQ(session.errors(), "Error writing to the terminal: "s + std::strerror(EPIPE) + "\n");
}

// Reads what `fd` (non-blocking) holds now, until it holds no more.
std::string read_what_is_there(int fd)
{
    std::string got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == -1 && errno == EINTR)
            continue;
        return got;
    }
}

// Reads `fd` (non-blocking), the program's output, until what came holds
// `text`. Gives up as the session's own waits do: at the guard, or once
// nothing new has come for stall_quiet while the program waits for its
// caller (seen twice).
bool read_until_text(const Session& session, int fd, std::string_view text, std::string* got)
{
    auto news = Clock::now();
    int times_waiting = 0;
    const bool came = within(hang_guard, [&] {
        const std::string fresh = read_what_is_there(fd);
        *got += fresh;
        if (got->find(text) != std::string::npos)
            return true;
        if (!fresh.empty()) {
            news = Clock::now();
            times_waiting = 0;
        } else if (Clock::now() - news >= stall_quiet) {
            times_waiting = session.waits_for_its_caller() ? times_waiting + 1 : 0;
        }
        return times_waiting >= 2;
    }, 250ms);
    return came && got->find(text) != std::string::npos;
}

// A write that fails once, on a non-blocking output that is full, and then
// works again: the menu still ends at its prompt, and the reason it gives is
// that of the write that failed, not whatever the calls since left behind.
TEST_F(FaultTest, OutputThatFailedOnceGivesItsOwnReason)
{
    // Nobody reads the answer while it is echoed: the pipe fills, and the
    // echo's next write fails with EAGAIN.
    fake.on(cmd::print_values, {repeat(100000, "Rx voice level: 500\n")});
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
    SessionOptions options = menu();
    options.out = Stream::descriptor(ends[1]);
    Session session(std::move(options));
    close(ends[1]);
    std::string shown;
    ASSERT_TRUE(read_until_text(session, ends[0], menu_prompt, &shown)) << shown;

    // The next pass waits for the test's word before it goes on.
    const std::string go = fake.dir().file("go");
    fake.on(cmd::parameters, {wait_for(go), out(parameters_answer)});
    fake.clear_log();
    session.send_line("P");
    ASSERT_TRUE(within(hang_guard, [&] { return fake.commands().size() == 2; }))
        << "the menu never went on to its next pass";
    EXPECT_EQ(fake.commands(), (Commands{cmd::print_values, cmd::parameters}));
    // Room again for everything the menu writes from now on.
    (void)read_what_is_there(ends[0]);
    ASSERT_TRUE(write_file(go, ""));

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "Error writing to the terminal: "s + std::strerror(EAGAIN) + "\n");
    shown = read_what_is_there(ends[0]);
    EXPECT_NE(shown.find(menu_prompt), std::string::npos) << shown;
    close(ends[0]);
}

}  // namespace
}  // namespace kedo2::test
