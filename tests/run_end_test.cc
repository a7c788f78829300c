// How an action run and --check end, for a script that trusts their
// status: a console that fails or is killed, echo and COS that do not
// take, a console that never ends within the time limit, a stop signal, a
// hang-up, and an output that fails part-way. Each stops the run with one
// line on stderr and 255, or (a hang-up, an output that fails) lets the
// run finish what it was asked.
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;

// A run past a limit of 1 s, or stopped by a signal, ends within this: a
// hang guard, where the console alone would take a minute.
constexpr std::chrono::milliseconds soon = std::chrono::seconds(8);

const std::string set_612 = cmd::with(cmd::rx_show, 612);
const std::string set_321 = cmd::with(cmd::rx_show, 321);

class RunEnd : public MenuOnFake {
protected:
    // The console under way: the program's one child once it has started
    // it (the fake says `started` first, when it is not null).
    pid_t console_of(Session& session, const char* started)
    {
        if (started != nullptr) {
            EXPECT_TRUE(session.expect(started));
        }
        std::vector<pid_t> children;
        EXPECT_TRUE(within(hang_guard, [&] {
            children = children_of(session.pid());
            return !children.empty();
        }));
        return children.empty() ? -1 : children.front();
    }

    // Ended, and not running on behind the program.
    static bool gone(pid_t pid)
    {
        const char state = state_of(pid);
        return state == 0 || state == 'Z';
    }

    const std::string never_ = fake.dir().file("never");
};

// ---- The console's own end ---------------------------------------------------

struct ConsoleEndCase {
    const char* name;
    std::vector<std::string> answer;  // of "kedo2 tune menu-support c612"
    std::string line;                 // on stderr, after "kedo2-tune: "
};

class ConsoleEnd : public RunEnd, public ::testing::WithParamInterface<ConsoleEndCase> {};

// The level's answer is copied, its console's end is told, and --write is
// never sent.
TEST_P(ConsoleEnd, StopsTheRunSayingHow)
{
    const ConsoleEndCase& c = GetParam();
    fake.on(set_612, c.answer);
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu({"--rx-voice-level=612", "--write"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "Unable to connect to remote asterisk\n");
    EXPECT_EQ(session.errors(), "kedo2-tune: " + c.line + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, set_612}));
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, ConsoleEnd,
    ::testing::Values(
        ConsoleEndCase{"Status1",
                       {out("Unable to connect to remote asterisk\n"), exit_with(1)},
                       "the PBX console ended with status 1 after \"kedo2 tune menu-support c612\""},
        ConsoleEndCase{"Status255",
                       {out("Unable to connect to remote asterisk\n"), exit_with(255)},
                       "the PBX console ended with status 255 after \"kedo2 tune menu-support c612\""},
        ConsoleEndCase{"KilledBySignal",
                       {out("Unable to connect to remote asterisk\n"), die_by(SIGKILL)},
                       "the PBX console was ended by signal SIGKILL (9) after \"kedo2 tune "
                       "menu-support c612\""},
        ConsoleEndCase{"Aborted",
                       {out("Unable to connect to remote asterisk\n"), die_by(SIGABRT)},
                       "the PBX console was ended by signal SIGABRT (6) after \"kedo2 tune "
                       "menu-support c612\""}),
    CaseName{});

// A data command's console is waited for too: the parameter check first.
TEST_F(RunEnd, ParameterCheckWhoseConsoleFailsSendsNothingMore)
{
    fake.on(cmd::parameters, {out("0,0,0,0\n"), exit_with(1)});
    Session session(menu({"--write"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(session.errors(),
              "kedo2-tune: the PBX console ended with status 1 after \"kedo2 tune menu-support 0\", "
              "saying (0,0,0,0)\n");
    EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
}

// The device list asked to tell the active device from an unknown one
// fails: its console's line is the only one.
TEST_F(RunEnd, SwapWhoseDeviceListFailsSaysOnlyThat)
{
    fake.on(cmd::swap_list, {out("usb1\n")});
    fake.on(cmd::device_list, {out("usb0,usb1\n"), exit_with(1)});
    Session session(menu({"--swap=usb0", "--write"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              "kedo2-tune: the PBX console ended with status 1 after \"kedo2 tune menu-support 1\", "
              "saying (usb0,usb1)\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::swap_list, cmd::device_list}));
}

// A name with a control character is shown escaped: the message cannot
// overwrite itself on a terminal.
TEST_F(RunEnd, DeviceCommandIsNamedEscaped)
{
    fake.on(cmd::device_list, {out("usb0,us\rb1\n")});
    fake.on(cmd::with(cmd::make_active, "us\rb1"), {exit_with(1)});
    Session session(menu({"-n", "us\rb1", "--write"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              "kedo2-tune: the PBX console ended with status 1 after \"kedo2 active us\\rb1\"\n");
    EXPECT_EQ(fake.commands(),
              (Commands{cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, "us\rb1")}));
}

// ---- Echo and COS read back --------------------------------------------------

struct ReadBackCase {
    const char* name;
    const char* action;
    const char* command;
    const char* parameters;  // what the driver reports after the command
    const char* line;        // on stderr, or "" when the state took
    // What it reports before, when the command changes it; else it keeps
    // reporting `parameters`, which does not hold what is asked.
    const char* before = nullptr;
};

class ReadBack : public RunEnd, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBack, StateMustHoldBeforeTheNextAction)
{
    const ReadBackCase& c = GetParam();
    if (c.before != nullptr) {
        fake.parameters_change_on(c.command, "done\n", c.before, c.parameters);
    } else {
        fake.on(cmd::parameters, {out(c.parameters)});
        fake.on(c.command, {out("done\n")});
    }
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu({c.action, "--write"}));
    const bool took = c.line[0] == '\0';
    EXPECT_EQ(session.wait_exit(), took ? 0 : 255);
    EXPECT_EQ(session.output(), took ? "done\nsaved\n" : "done\n");
    EXPECT_EQ(session.errors(), took ? std::string() : "kedo2-tune: " + std::string(c.line) + "\n");
    Commands sent = {cmd::parameters, c.command, cmd::parameters};
    if (took)
        sent.push_back(cmd::write_values);
    EXPECT_EQ(fake.commands(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    States, ReadBack,
    ::testing::Values(
        ReadBackCase{"EchoOnTook", "--echo=on", cmd::echo_on, "0,0,1,0\n", "", "0,0,0,0\n"},
        ReadBackCase{"EchoOnDidNotTake", "--echo=on", cmd::echo_on, "0,0,0,0\n",
                     "the driver still reports echo mode disabled after \"kedo2 tune menu-support k1\""},
        ReadBackCase{"EchoOffDidNotTake", "--echo=off", cmd::echo_off, "0,0,-1,1\n",
                     "the driver still reports echo mode enabled after \"kedo2 tune menu-support k0\""},
        // Any number but 0 is keyed.
        ReadBackCase{"CosKeyedTook", "--cos=keyed", cmd::cos_key, "0,0,0,7\n", "", "0,0,0,0\n"},
        ReadBackCase{"CosKeyedDidNotTake", "--cos=keyed", cmd::cos_key, "0,0,1,0\n",
                     "the driver still reports COS unkeyed after \"kedo2 tune menu-support P\""},
        ReadBackCase{"CosUnkeyedDidNotTake", "--cos=unkeyed", cmd::cos_unkey, "0,0,0,1\n",
                     "the driver still reports COS keyed after \"kedo2 tune menu-support p\""}),
    CaseName{});

// ---- The time limit ------------------------------------------------------------

struct HangCase {
    const char* name;
    bool closes_output;  // before it waits for ever
};

class TimeLimit : public RunEnd, public ::testing::WithParamInterface<HangCase> {};

// Ended and collected after the limit, whether it says nothing, keeps
// talking, or has closed its output and stays: nothing after it is sent.
TEST_P(TimeLimit, ConsoleThatDoesNotEndIsEndedAndTold)
{
    const HangCase& c = GetParam();
    std::vector<std::string> answer = {out("saving")};
    if (c.closes_output)
        answer.push_back(close_output);
    answer.push_back(wait_for(never_));
    fake.on(cmd::write_values, answer);
    fake.on(cmd::print_values, {out("values\n")});
    Session session(menu({"--timeout=1", "--write", "--print"}));
    const pid_t console = console_of(session, "saving");
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(session.output(), "saving");
    EXPECT_EQ(session.errors(),
              "kedo2-tune: the PBX console did not end within 1 s after \"kedo2 tune menu-support j\"; "
              "the PBX is slow or hung, and may still carry the command out; try a larger "
              "--timeout, or kedo2-tune --check\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, TimeLimit,
    ::testing::Values(HangCase{"SaysNothingMore", false}, HangCase{"ClosesItsOutputAndStays", true}),
    CaseName{});

// --check on a pipe: the findings made before the console that hangs are
// on stdout, that one is FAIL, and none is made after it.
TEST_F(RunEnd, CheckThatMeetsAHangShowsWhatItFoundAndStops)
{
    fake.on(cmd::device_list, {wait_for(never_)});
    Session session(menu({"--check", "--timeout=1"}));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(session.output(),
              "ok   PBX executable " + std::string(fake_pbx_program()) +
                  ": there, and this user may execute it\n"
                  "ok   console and driver: echo mode Disabled, COS Unkeyed\n"
                  "FAIL devices: the PBX console did not end within 1 s after \"kedo2 tune "
                  "menu-support 1\"; the PBX is running but slow or hung; try a larger --timeout, "
                  "and if it stays, restart the PBX\n");
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::device_list}));
}

// Each finding is on its way as soon as it is made, on a pipe too: the
// first two are there while the list is still awaited.
TEST_F(RunEnd, CheckFindingsArriveAsTheyAreMade)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::device_list, {wait_for(go), out("usb0\n")});
    Session session(menu({"--check"}));
    EXPECT_TRUE(session.expect("ok   console and driver: echo mode Disabled, COS Unkeyed\n"));
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 0);
}

// 0 is no limit: a console that takes longer than a second is waited for.
TEST_F(RunEnd, NoLimitWaitsAsLongAsItTakes)
{
    fake.on(cmd::write_values, {out("saving"), sleep_for(1500), out(" saved\n")});
    Session session(menu({"--timeout=0", "--write"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "saving saved\n");
    EXPECT_EQ(session.errors(), "");
}

// ---- Stopped by a signal ---------------------------------------------------------

struct StopCase {
    const char* name;
    int signal_number;
    std::vector<std::string> arguments;
    std::string line;
    Commands commands;
};

class StopSignal : public RunEnd, public ::testing::WithParamInterface<StopCase> {};

// The level's console is under way when the signal comes: it is ended and
// collected, and the line says what went out and what did not.
TEST_P(StopSignal, EndsTheConsoleAndSaysWhatWasSent)
{
    const StopCase& c = GetParam();
    fake.on(set_321, {out("setting"), wait_for(never_)});
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    Session session(menu(c.arguments));
    const pid_t console = console_of(session, "setting");
    ASSERT_TRUE(session.signal(c.signal_number));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: " + c.line + "\n");
    EXPECT_EQ(fake.commands(), c.commands);
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignal,
    ::testing::Values(
        StopCase{"Term", SIGTERM, {"--rx-voice-level=321", "--write"},
                 "stopped by SIGTERM; sent --rx-voice-level=321 (the PBX may still carry it out); "
                 "not sent: --write",
                 {cmd::parameters, set_321}},
        StopCase{"Interrupt", SIGINT, {"--rx-voice-level=321", "--echo=on", "--write"},
                 "stopped by SIGINT; sent --rx-voice-level=321 (the PBX may still carry it out); "
                 "not sent: --echo=on, --write",
                 {cmd::parameters, set_321}},
        StopCase{"AfterOthers", SIGTERM, {"-n", "usb1", "--write", "--rx-voice-level=321"},
                 "stopped by SIGTERM; sent -n usb1, --write, --rx-voice-level=321 (the PBX may "
                 "still carry out the last); not sent: nothing",
                 {cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, "usb1"),
                  cmd::write_values, set_321}},
        // Only an action whose changing command went out counts as sent: a
        // read, and a setting the node already held, do not.
        StopCase{"ReadAndHeldAreNotSent", SIGTERM,
                 {"--print", "--echo=off", "--rx-voice-level=321", "--write"},
                 "stopped by SIGTERM; sent --rx-voice-level=321 (the PBX may still carry it out); "
                 "not sent: --print, --echo=off, --write",
                 {cmd::parameters, cmd::print_values, set_321}}),
    CaseName{});

// Stopped while a read is under way: nothing was sent.
TEST_F(RunEnd, StopBeforeAnyChangeSaysNothingWasSent)
{
    fake.on(cmd::parameters, {wait_for(never_)});
    Session session(menu({"--write"}));
    ASSERT_TRUE(within(hang_guard, [&] { return fake.commands().size() == 1; }));
    const pid_t console = console_of(session, nullptr);
    ASSERT_TRUE(session.signal(SIGTERM));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: stopped by SIGTERM; nothing sent; not sent: --write\n");
    EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
    EXPECT_TRUE(gone(console));
}

// --check stops on a hang-up as on SIGTERM: it only looks.
TEST_F(RunEnd, CheckStopsOnAHangUp)
{
    fake.on(cmd::device_list, {wait_for(never_)});
    Session session(menu({"--check"}));
    // The list's console, once it has its command.
    ASSERT_TRUE(within(hang_guard, [&] { return fake.commands().size() == 2; }));
    const pid_t console = console_of(session, nullptr);
    ASSERT_TRUE(session.signal(SIGHUP));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: stopped by SIGHUP; the check was not finished\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::device_list}));
    EXPECT_TRUE(gone(console));
}

// A hang-up does not stop an action run: it finishes what it was asked.
TEST_F(RunEnd, HangUpLetsTheRunFinish)
{
    const std::string go = fake.dir().file("go");
    fake.on(set_321, {out("setting"), wait_for(go), out(" set\n")});
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu({"--rx-voice-level=321", "--write"}));
    ASSERT_TRUE(session.expect("setting"));
    ASSERT_TRUE(session.signal(SIGHUP));
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "setting set\nsaved\n");
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, set_321, cmd::write_values}));
}

// ---- A data answer that goes on past its line ------------------------------------

struct LongerAnswerCase {
    const char* name;
    std::string command;                 // a data command the run reads one line of
    std::vector<std::string> answer;     // that line, and more
    std::vector<std::string> arguments;  // --write last
    Commands sent;
};

class LongerDataAnswer : public RunEnd, public ::testing::WithParamInterface<LongerAnswerCase> {};

// What the console says after the line is read to its end, so that it
// ends by itself, not on a broken pipe: a healthy node's run goes through.
TEST_P(LongerDataAnswer, IsReadToItsEndAndTheRunGoesOn)
{
    const LongerAnswerCase& c = GetParam();
    fake.on(c.command, c.answer);
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu(c.arguments));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), c.sent);
}

// More than a pipe holds: the console is still writing when the line has
// been read, and only a reader that goes on lets it end.
const std::string more_than_a_pipe_holds = repeat(20000, "more of the answer\n");

INSTANTIATE_TEST_SUITE_P(
    Answers, LongerDataAnswer,
    ::testing::Values(
        LongerAnswerCase{"ParameterCheckWithOneMoreLine", cmd::parameters,
                         {out(parameters_answer), sleep_for(200), out("one more line\n")},
                         {"--write"}, {cmd::parameters, cmd::write_values}},
        LongerAnswerCase{"ParameterCheckWithMoreThanAPipeHolds", cmd::parameters,
                         {out(parameters_answer), more_than_a_pipe_holds}, {"--write"},
                         {cmd::parameters, cmd::write_values}},
        LongerAnswerCase{"DeviceListWithMoreThanAPipeHolds", cmd::device_list,
                         {out("usb0,usb1\n"), more_than_a_pipe_holds}, {"-n", "usb1", "--write"},
                         {cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, "usb1"),
                          cmd::write_values}}),
    CaseName{});

// ---- An output that fails part-way -------------------------------------------------

// Its reader gone half-way through the level's answer: the rest of it is
// dropped, --write is still sent, and the run ends with 255 saying why.
TEST_F(RunEnd, OutputWhoseReaderLeavesStillSendsTheRest)
{
    const std::string go = fake.dir().file("go");
    fake.on(set_321, {out("first half\n"), wait_for(go), out("second half\n")});
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu({"--rx-voice-level=321", "--write"}));
    ASSERT_TRUE(session.expect("first half\n"));
    session.close_output();
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), std::string("kedo2-tune: write error: ") + std::strerror(EPIPE) + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, set_321, cmd::write_values}));
}

// A full disk: every answer fails, every command is sent.
TEST_F(RunEnd, OutputOnAFullDiskStillSendsEverything)
{
    fake.on(set_321, {out("set\n")});
    fake.parameters_change_on(cmd::echo_on, "done\n", "0,0,0,0\n", "0,0,1,0\n");
    fake.on(cmd::write_values, {out("saved\n")});
    fake.on(cmd::device_list, {out("usb0\n")});
    SessionOptions options = menu({"--rx-voice-level=321", "--echo=on", "--list", "--write"});
    options.out = Stream::file("/dev/full", O_WRONLY);
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), std::string("kedo2-tune: write error: ") + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, set_321, cmd::echo_on, cmd::parameters,
                                         cmd::device_list, cmd::write_values}));
}

// ---- Process state set, not inherited -----------------------------------------------

// A parent that ignores SIGCHLD (a supervisor, bash's trap '' CHLD) would
// have every console reaped by the kernel before it is waited for; the run
// sets SIGCHLD to its default, and a failure is still one.
TEST_F(RunEnd, IgnoredChildSignalStillTellsAFailedConsole)
{
    fake.on(cmd::with(cmd::rx_show, 5), {out("Unable to connect to remote asterisk\n"), exit_with(1)});
    fake.on(cmd::write_values, {out("saved\n")});
    SessionOptions options = menu({"--rx-voice-level=5", "--write"});
    options.argv.insert(options.argv.begin(), {"/bin/bash", "-c", "trap '' CHLD; exec \"$@\"", "bash"});
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: the PBX console ended with status 1 after \"kedo2 tune "
                                "menu-support c5\"\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::with(cmd::rx_show, 5)}));
}

// The parameter check's failure is the console's, not numbers parsed from
// its complaint; --check tells it the same way.
TEST_F(RunEnd, IgnoredChildSignalStillTellsAFailedParameterCheck)
{
    fake.on(cmd::parameters, {out("Permission denied\n"), exit_with(1)});
    const std::string ignoring = "trap '' CHLD; exec \"$@\"";
    SessionOptions run = menu({"--write"});
    run.argv.insert(run.argv.begin(), {"/bin/bash", "-c", ignoring, "bash"});
    Session action_run(run);
    EXPECT_EQ(action_run.wait_exit(), 255);
    EXPECT_EQ(action_run.errors(), "kedo2-tune: the PBX console ended with status 1 after \"kedo2 "
                                   "tune menu-support 0\", saying (Permission denied)\n");

    SessionOptions check = menu({"--check"});
    check.argv.insert(check.argv.begin(), {"/bin/bash", "-c", ignoring, "bash"});
    Session checking(check);
    EXPECT_EQ(checking.wait_exit(), 255);
    EXPECT_NE(checking.output().find("FAIL console and driver: the PBX console ended with status 1 "
                                     "after \"kedo2 tune menu-support 0\", saying (Permission denied)"),
              std::string::npos)
        << checking.output();
}

// Started with standard input and output closed, the program's own pipe
// lands on 0 and 1: each console still gets exactly its pipe and the null
// device, and the program's closed stdout is its own write error. (A run
// of reads, which takes no lock whose file would fill 0 first.)
TEST_F(RunEnd, ProgramStartedWithInputAndOutputClosedGivesConsolesTheirOwn)
{
    fake.on(cmd::print_values, {list_fds});
    SessionOptions options = menu({"--print"});
    options.in = Stream::closed();
    options.out = Stream::closed();
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), std::string("kedo2-tune: write error: ") + std::strerror(EBADF) + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::print_values}));
}

// ---- A process group for each console ---------------------------------------------

// A wrapper console whose own child holds the pipe: at the time limit the
// whole group is ended, the wrapper's child with it, whether the wrapper
// has ended already or waits for its child.
class WrapperAtTheTimeLimit : public RunEnd, public ::testing::WithParamInterface<HangCase> {};

TEST_P(WrapperAtTheTimeLimit, EndsTheWrappersChildToo)
{
    const bool wrapper_waits = !GetParam().closes_output;
    const std::string pid_file = fake.dir().file("child-pid");
    const std::string wrapper = fake.dir().file("wrapper");
    ASSERT_TRUE(put_file(wrapper, 0755,
                         "#!/bin/sh\n"
                         "echo saving\n"
                         "sleep 120 &\n"
                         "echo $! >'" + pid_file + "'\n" +
                             (wrapper_waits ? "wait\n" : "exit 0\n")));
    fake.on(cmd::write_values, {relay_to(wrapper)});
    const auto started = std::chrono::steady_clock::now();
    Session session(menu({"--timeout=1", "--write", "--print"}));
    EXPECT_EQ(session.wait_exit(), 255);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(session.output(), "saving\n");
    EXPECT_EQ(session.errors(),
              "kedo2-tune: the PBX console did not end within 1 s after \"kedo2 tune menu-support j\"; "
              "the PBX is slow or hung, and may still carry the command out; try a larger "
              "--timeout, or kedo2-tune --check\n");
    EXPECT_LT(took, std::chrono::seconds(30)) << "the run waited for the wrapper's child";
    const pid_t child = static_cast<pid_t>(std::atoi(read_file(pid_file).c_str()));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return gone(child); }))
        << "the wrapper's child " << child << " is still there";
    if (!gone(child))
        kill(child, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperAtTheTimeLimit,
                         ::testing::Values(HangCase{"WaitsForItsChild", false},
                                           HangCase{"EndsBeforeItsChild", true}),
                         CaseName{});

// A dropped ssh -t session hangs up the program's whole process group: the
// console, in a group of its own, goes on, and the run finishes what it
// was asked, saving included.
TEST_F(RunEnd, HangUpOfTheProgramsGroupLetsTheConsoleAndTheRunFinish)
{
    const std::string go = fake.dir().file("go");
    fake.on(set_321, {out("setting"), wait_for(go), out(" set\n")});
    fake.on(cmd::write_values, {out("saved\n")});
    Session session(menu({"--rx-voice-level=321", "--write"}));
    ASSERT_TRUE(session.expect("setting"));
    // The harness starts the program as a process group's leader.
    ASSERT_EQ(kill(-session.pid(), SIGHUP), 0) << std::strerror(errno);
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "setting set\nsaved\n");
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, set_321, cmd::write_values}));
}

// Ctrl-C reaches the program's group alone: the program itself ends the
// console's group and says what was and was not sent.
TEST_F(RunEnd, InterruptOfTheProgramsGroupEndsTheConsoleThroughTheProgram)
{
    fake.on(set_321, {out("setting"), wait_for(never_)});
    Session session(menu({"--rx-voice-level=321", "--write"}));
    const pid_t console = console_of(session, "setting");
    ASSERT_EQ(kill(-session.pid(), SIGINT), 0) << std::strerror(errno);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: stopped by SIGINT; sent --rx-voice-level=321 (the PBX may "
                                "still carry it out); not sent: --write\n");
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

// A stop that comes as a console ends: the next console is never started,
// and the stop line does not call its action sent.
TEST_F(RunEnd, StopAsAConsoleEndsStartsNoMoreAndListsTheRestAsNotSent)
{
    const std::string stopper = fake.dir().file("stopper");
    // The console asks the program (its parent) to stop, and ends.
    ASSERT_TRUE(put_file(stopper, 0755, "#!/bin/sh\necho saved\nkill -TERM $PPID\nexit 0\n"));
    fake.on(cmd::write_values, {relay_to(stopper)});
    Session session(menu({"--write", "--rx-voice-level=321", "--print"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: stopped by SIGTERM; sent --write (the PBX may still "
                                "carry it out); not sent: --rx-voice-level=321, --print\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
}

// ---- No PBX executable ----------------------------------------------------------

struct NoPbxCase {
    const char* name;
    const char* program;
    const char* pbx;
    const char* reason;
    const char* unexecutable_script = nullptr;  // as the check's tests write it
};

class NoPbxExecutable : public ::testing::TestWithParam<NoPbxCase> {};

// One line of the program's own, naming the path, the system's reason and
// what to try; nothing about an answer that never was. It is the child's
// status after its failed exec, with its report, that tells the program
// the console never started.
TEST_P(NoPbxExecutable, ActionRunSaysSoInOneLine)
{
    const NoPbxCase& c = GetParam();
    if (c.unexecutable_script != nullptr) {
        ASSERT_TRUE(put_file(c.pbx, 0644, c.unexecutable_script));
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--write"}, {"--list", "--print"}}) {
        SessionOptions options{{c.program}, {}, Input::pipe};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        Session session(options);
        EXPECT_EQ(session.wait_exit(), 255);
        EXPECT_EQ(session.output(), "");
        EXPECT_EQ(session.errors(), "kedo2-tune: cannot run the PBX console " + std::string(c.pbx) +
                                        ": " + c.reason +
                                        "; kedo2-tune --check tells more, and a PBX installed "
                                        "elsewhere needs a kedo2-tune built with "
                                        "KEDO2_PBX_EXECUTABLE set to its path\n")
            << arguments.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Executables, NoPbxExecutable,
    ::testing::Values(NoPbxCase{"Missing", KEDO2_NOPBX_MENU, KEDO2_NOPBX_PATH, "No such file or directory"},
                      NoPbxCase{"NotExecutable", KEDO2_NOEXEC_MENU, KEDO2_NOEXEC_PBX, "Permission denied",
                                "#!/bin/sh\necho 0,0,0,0\n"}),
    CaseName{});

// ---- Reads into a pipe whose reader has gone ------------------------------------

// kedo2-tune --print | head -1: the run of reads ends at once, without a
// line, with 255; the console that still talks is ended, nothing more is
// sent.
TEST_F(RunEnd, ReadsWhoseReaderLeavesEndAtOnceWithoutALine)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::print_values, {out("first\n"), wait_for(go), stream(20, "more\n")});
    const auto started = std::chrono::steady_clock::now();
    Session session(menu({"--timeout=0", "--print", "--list"}));
    ASSERT_TRUE(session.expect("first\n"));
    const pid_t console = console_of(session, nullptr);
    session.close_output();
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40))
        << "the run waited for the console's own end";
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::print_values}));
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

// A run of reads whose answer is all still buffered when its reader goes
// (kedo2-tune --list | true): the last flush is the first to find the
// pipe closed, and the run ends the same way, without a line.
class ReadsIntoAClosedPipe : public RunEnd,
                             public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ReadsIntoAClosedPipe, EndWithoutALine)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::parameters, {wait_for(go), out("0,0,0,0\n")});
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    Session session(menu(GetParam()));
    ASSERT_TRUE(within(hang_guard, [&] { return fake.commands().size() == 1; }));
    session.close_output();
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadsIntoAClosedPipe,
                         ::testing::Values(std::vector<std::string>{"--list"},
                                           std::vector<std::string>{"--show"},
                                           std::vector<std::string>{"--show", "--json"},
                                           std::vector<std::string>{"--dry-run", "--write"}));

}  // namespace
}  // namespace kedo2::test
