// The command-line actions: which console commands each sends and in
// which order, what reaches stdout and stderr, the exit status; that the
// parameters are checked first, that a failure stops the rest, that no
// line on standard input cuts an answer short (-n's activation in the menu
// included); and the actions on the simulated driver, where they really
// change what the driver keeps.
#include "sim/state.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/pause.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;
using Rules = std::vector<std::pair<std::string, std::vector<std::string>>>;

constexpr char no_parameters[] =
    "kedo2-tune: the PBX console gave no answer to \"kedo2 tune menu-support 0\"\n";
constexpr char cut_list_line[] =
    "kedo2-tune: the device list is longer than 255 characters: only the 1 whole name within "
    "them is printed\n";

// The fake with a rule per command (replacing its defaults where given),
// and a program that runs the actions on it.
class ActionTest : public MenuOnFake {
protected:
    void answer(const Rules& rules)
    {
        for (const auto& [command, actions] : rules)
            fake.on(command, actions);
    }

    SessionOptions actions(std::vector<std::string> arguments, Input input = Input::pipe) const
    {
        return menu(std::move(arguments), input);
    }
};

// ---- Each action's command ------------------------------------------------

struct ActionCase {
    const char* name;
    std::vector<std::string> arguments;
    Rules rules;  // besides the fake's defaults
    std::string output = {};
    std::string errors = {};
    int status;
    Commands commands;
};

// Every command but the parameter fetch answers with its own text, so the
// output shows whose answers were copied, and in which order.
std::string answer_of(const std::string& command)
{
    return "[" + command + "] done\n";
}

Rules answering(const Commands& commands)
{
    Rules rules;
    for (const std::string& command : commands)
        rules.push_back({command, {out(answer_of(command))}});
    return rules;
}

// The check, then `commands`, each answering with its own text.
ActionCase sends(const char* name, std::vector<std::string> arguments, const Commands& commands)
{
    ActionCase c{.name = name,
                 .arguments = std::move(arguments),
                 .rules = answering(commands),
                 .status = 0,
                 .commands = {cmd::parameters}};
    for (const std::string& command : commands) {
        c.output += answer_of(command);
        c.commands.push_back(command);
    }
    return c;
}

std::vector<ActionCase> action_cases()
{
    const std::string long_name(250, 'x');  // "usb0," and it fill a line of 255
    const std::string swap_usb1 = cmd::with(cmd::swap_with, "usb1");
    std::vector<ActionCase> cases = {
        sends("Print", {"--print"}, {cmd::print_values}),
        sends("Write", {"--write"}, {cmd::write_values}),
        sends("RxVoiceLevel", {"--rx-voice-level=612"}, {cmd::with(cmd::rx_show, 612)}),
        sends("RxVoiceLevelAsNextArgument", {"--rx-voice-level", "5"},
              {cmd::with(cmd::rx_show, 5)}),
        sends("LowestLevel", {"--rx-voice-level=0"}, {cmd::with(cmd::rx_show, 0)}),
        sends("HighestLevel", {"--tx-a-level=999"}, {cmd::with(cmd::tx_a_show, 999)}),
        // As the level prompt takes them, and sent as it sends them.
        sends("LeadingZeros", {"--tx-b-level=007"}, {cmd::with(cmd::tx_b_show, 7)}),
        sends("AllZeros", {"--tx-a-level=0000"}, {cmd::with(cmd::tx_a_show, 0)}),
        sends("TxALevel", {"--tx-a-level=480"}, {cmd::with(cmd::tx_a_show, 480)}),
        sends("TxBLevel", {"--tx-b-level=333"}, {cmd::with(cmd::tx_b_show, 333)}),
        sends("Abbreviated", {"--wr"}, {cmd::write_values}),
    };

    // The swap partner, from the swap list; the command with the whole name.
    ActionCase swap = sends("Swap", {"--swap=usb1"}, {swap_usb1});
    swap.rules.push_back({cmd::swap_list, {out("usb_spare,usb1\n")}});
    swap.commands.insert(swap.commands.begin() + 1, cmd::swap_list);
    cases.push_back(swap);
    ActionCase long_swap = sends("SwapWithAWholeLongName", {"--swap=" + long_name},
                                 {cmd::with(cmd::swap_with, long_name)});
    long_swap.rules.push_back({cmd::swap_list, {out("usb0," + long_name + "\n")}});
    long_swap.commands.insert(long_swap.commands.begin() + 1, cmd::swap_list);
    cases.push_back(long_swap);

    // -n first, then the actions; its answer is copied as theirs are.
    ActionCase device = sends("DeviceThenAction", {"--write", "-n", "usb1"},
                              {cmd::with(cmd::make_active, "usb1"), cmd::write_values});
    device.rules.push_back({cmd::device_list, {out("usb0,usb1\n")}});
    device.commands.insert(device.commands.begin() + 1, cmd::device_list);
    cases.push_back(device);

    const Rules list_rules = {{cmd::device_list, {out("usb2,usb0, usb 1,usb1\n")}}};
    cases.push_back({.name = "List",
                     .arguments = {"--list"},
                     .rules = list_rules,
                     .output = " usb 1\nusb0\nusb1\nusb2\n",
                     .status = 0,
                     .commands = {cmd::parameters, cmd::device_list}});
    cases.push_back({.name = "ListWithEmptyNames",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {out(",usb0,,usb1\n")}}},
                     .output = "\n\nusb0\nusb1\n",
                     .status = 0,
                     .commands = {cmd::parameters, cmd::device_list}});
    cases.push_back({.name = "EmptyList",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {out("\n")}}},
                     .status = 0,
                     .commands = {cmd::parameters, cmd::device_list}});
    cases.push_back({.name = "ListThatBeginsWithNul",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {out(std::string("\0usb0\n", 6))}}},
                     .status = 0,
                     .commands = {cmd::parameters, cmd::device_list}});
    // Only whole names, and a line that says the list is not all of it:
    // a script's loop over the names must not pass for one over them all.
    cases.push_back({.name = "CutList",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {out("usb0," + std::string(295, 'y') + "\n")}}},
                     .output = "usb0\n",
                     .errors = cut_list_line,
                     .status = 255,
                     .commands = {cmd::parameters, cmd::device_list}});
    cases.push_back({.name = "ListOfAWholeLongName",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {out("usb0," + long_name + "\n")}}},
                     .output = "usb0\n" + long_name + "\n",
                     .status = 0,
                     .commands = {cmd::parameters, cmd::device_list}});
    cases.push_back({.name = "ListWithoutAnswer",
                     .arguments = {"--list"},
                     .rules = {{cmd::device_list, {}}},
                     .errors = "kedo2-tune: the driver gives no device list\n",
                     .status = 255,
                     .commands = {cmd::parameters, cmd::device_list}});
    return cases;
}

class EachAction : public ActionTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(EachAction, SendsItsCommandAndCopiesTheAnswer)
{
    const ActionCase& c = GetParam();
    answer(c.rules);
    Session session(actions(c.arguments));
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_EQ(session.output(), c.output);
    EXPECT_EQ(session.errors(), c.errors);
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Actions, EachAction, ::testing::ValuesIn(action_cases()), CaseName{});

// ---- Echo and COS ---------------------------------------------------------

struct ToggleCase {
    const char* name;
    const char* argument;
    const char* command;
    const char* before;  // the parameters until the command has been sent
    const char* after;
};

class EachToggle : public ActionTest, public ::testing::WithParamInterface<ToggleCase> {};

// The state asked for, from one that differs: its command, then the
// parameters read back, which report it.
TEST_P(EachToggle, SendsItsCommandAndReadsTheStateBack)
{
    const ToggleCase& c = GetParam();
    fake.parameters_change_on(c.command, answer_of(c.command), c.before, c.after);
    Session session(actions({c.argument}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), answer_of(c.command));
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, c.command, cmd::parameters}));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, EachToggle,
    ::testing::Values(ToggleCase{"EchoOn", "--echo=on", cmd::echo_on, "0,0,0,0\n", "0,0,1,0\n"},
                      ToggleCase{"EchoOff", "--echo=off", cmd::echo_off, "0,0,1,1\n", "0,0,0,1\n"},
                      ToggleCase{"CosKeyed", "--cos=keyed", cmd::cos_key, "0,0,1,0\n", "0,0,1,1\n"},
                      ToggleCase{"CosUnkeyed", "--cos=unkeyed", cmd::cos_unkey, "0,0,0,1\n", "0,0,0,0\n"}),
    CaseName{});

// ---- Several, in order ------------------------------------------------------

TEST_F(ActionTest, SeveralRunInTheOrderGivenEachAfterTheOneBefore)
{
    const Commands commands = {cmd::with(cmd::rx_show, 5),   cmd::echo_off,
                               cmd::with(cmd::tx_a_show, 480), cmd::print_values,
                               cmd::with(cmd::rx_show, 6),   cmd::write_values,
                               cmd::print_values};
    answer(answering(commands));
    // Each answer takes a while: an action sent before the one before it
    // ended would show in the log before that one's answer is complete.
    for (const std::string& command : commands)
        fake.on(command, {out("["), sleep_for(20), out(command + "] done\n")});
    // Echo mode is on until its command turns it off.
    fake.parameters_change_on(cmd::echo_off, answer_of(cmd::echo_off), "0,0,1,0\n", "0,0,0,0\n");
    Session session(actions({"--rx-voice-level=5", "--echo=off", "--tx-a-level=480", "--print",
                             "--rx-voice-level=6", "--write", "--print"}));
    EXPECT_EQ(session.wait_exit(), 0);
    std::string output;
    Commands sent = {cmd::parameters};
    for (const std::string& command : commands) {
        output += answer_of(command);
        sent.push_back(command);
        if (command == cmd::echo_off)
            sent.push_back(cmd::parameters);  // read back
    }
    EXPECT_EQ(session.output(), output);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), sent);
}

// ---- Refused before anything is sent -----------------------------------------

TEST_F(ActionTest, ValueRefusedAnywhereSendsNothingAtAll)
{
    // Good actions and -n before the bad value, and one after it.
    Session session(actions({"-n", "usb0", "--write", "--rx-voice-level=12", "--cos=on", "--print"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(session.errors(), "kedo2-tune: option '--cos' takes keyed or unkeyed, not 'on'\n"
                                "Try 'kedo2-tune --help' for more information.\n");
    EXPECT_EQ(fake.commands(), Commands{});
}

// ---- The parameter check ----------------------------------------------------

struct CheckCase {
    const char* name;
    std::vector<std::string> parameters_answer;  // the fake's actions
    std::string errors;
    // Before a menu, which takes no console's status: when it differs.
    std::string menu_errors = "";
};

class ParameterCheck : public ActionTest, public ::testing::WithParamInterface<CheckCase> {};

// A console that does not work is told as such, and nothing else is sent:
// not -n's list (whose answer would be the console's complaint), not an
// action, not the menu.
TEST_P(ParameterCheck, FailureIsToldAndNothingMoreIsSent)
{
    const CheckCase& c = GetParam();
    fake.on(cmd::parameters, c.parameters_answer);
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    const std::vector<std::vector<std::string>> argument_lists = {
        {"--write"}, {"--list"}, {"-n", "usb1"}, {"-n", "usb1", "--print"}};
    for (const auto& arguments : argument_lists) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        fake.clear_log();
        Session session(actions(arguments));
        EXPECT_EQ(session.wait_exit(), 255);
        EXPECT_EQ(session.output(), "");
        const bool menu = arguments.size() == 2 && arguments[0] == "-n";
        EXPECT_EQ(session.errors(), menu && !c.menu_errors.empty() ? c.menu_errors : c.errors);
        EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParameterCheck,
    ::testing::Values(
        CheckCase{"PbxDown", {out("Unable to connect to remote asterisk (does /var/run/asterisk/asterisk.ctl exist?)\n")},
                  "Error parsing device parameters: (Unable to connect to remote asterisk (does "
                  "/var/run/asterisk/asterisk.ctl exist?))\n"},
        CheckCase{"ConsoleRefusesTheUser", {to_stderr("Permission denied\n"), exit_with(1)},
                  "kedo2-tune: the PBX console ended with status 1 after \"kedo2 tune menu-support "
                  "0\", saying (Permission denied)\n",
                  "Error parsing device parameters: (Permission denied)\n"},
        CheckCase{"ThreeNumbers", {out("1,0,1\n")}, "Error parsing device parameters: (1,0,1)\n"},
        CheckCase{"NoAnswerAtAll", {}, no_parameters},
        CheckCase{"EmptyLine", {out("\n")},
                  "kedo2-tune: the PBX console said only empty lines to \"kedo2 tune menu-support 0\"\n"},
        CheckCase{"WordsAfterAnEmptyLine", {out("\nNo such command\n")},
                  "kedo2-tune: the PBX console said an empty line, then (No such command), to "
                  "\"kedo2 tune menu-support 0\"\n"}),
    CaseName{});

// ---- A failure part-way stops the rest ----------------------------------------

struct PartWayCase {
    const char* name;
    std::vector<std::string> arguments;  // --write, the one that fails, --print
    Rules rules;
    std::string errors;
    Commands commands;
};

class FailurePartWay : public ActionTest, public ::testing::WithParamInterface<PartWayCase> {};

TEST_P(FailurePartWay, StopsTheActionsAfterIt)
{
    const PartWayCase& c = GetParam();
    answer(answering({cmd::write_values, cmd::print_values}));
    answer(c.rules);
    Session session(actions(c.arguments));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), answer_of(cmd::write_values));
    EXPECT_EQ(session.errors(), c.errors);
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailurePartWay,
    ::testing::Values(
        PartWayCase{"SwapPartnerNotListed",
                    {"--write", "--swap=usb1", "--print"},
                    {{cmd::swap_list, {out("usb_spare,usb10\n")}}},
                    "kedo2-tune: no USB device named [usb1]; the driver lists [usb10] [usb_spare]\n",
                    {cmd::parameters, cmd::write_values, cmd::swap_list, cmd::device_list}},
        PartWayCase{"NoDeviceToSwapWith",
                    {"--write", "--swap=usb1", "--print"},
                    {{cmd::swap_list, {out(",usb1\n")}}},
                    "kedo2-tune: no USB device named [usb1]; the driver lists no device to swap with\n",
                    {cmd::parameters, cmd::write_values, cmd::swap_list, cmd::device_list}},
        PartWayCase{"SwapPartnerCutFromTheList",
                    {"--write", "--swap=" + std::string(295, 'y'), "--print"},
                    {{cmd::swap_list, {out("usb1," + std::string(295, 'y') + "\n")}}},
                    "kedo2-tune: no USB device named [" + std::string(295, 'y') +
                        "]; the driver lists [usb1] and more past 255 characters\n",
                    {cmd::parameters, cmd::write_values, cmd::swap_list, cmd::device_list}},
        PartWayCase{"SwapListWithoutAnswer",
                    {"--write", "--swap=usb1", "--print"},
                    {{cmd::swap_list, {}}},
                    "kedo2-tune: no USB device named [usb1]; the driver gives no device list\n",
                    {cmd::parameters, cmd::write_values, cmd::swap_list, cmd::device_list}},
        // The active device is in the device list but not the swap list.
        PartWayCase{"SwapWithTheActiveDevice",
                    {"--write", "--swap=usb0", "--print"},
                    {{cmd::swap_list, {out("usb1\n")}}, {cmd::device_list, {out("usb0,usb1\n")}}},
                    "kedo2-tune: [usb0] is the active USB device and cannot be swapped with itself\n",
                    {cmd::parameters, cmd::write_values, cmd::swap_list, cmd::device_list}},
        PartWayCase{"ListWithoutAnswer",
                    {"--write", "--list", "--print"},
                    {{cmd::device_list, {}}},
                    "kedo2-tune: the driver gives no device list\n",
                    {cmd::parameters, cmd::write_values, cmd::device_list}}),
    CaseName{});

// The next command cannot even start: one line that says why, and
// nothing after it.
TEST_F(ActionTest, CommandThatCannotStartStopsTheRest)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::write_values, {out("saving"), wait_for(go), out(" saved\n")});
    Session session(actions({"--write", "--print", "--write"}));
    ASSERT_TRUE(session.expect("saving"));

    // The pipe it reads fills the one spare descriptor until it is closed.
    exhaust_descriptors(session.pid());
    ASSERT_TRUE(write_file(go, ""));

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "saving saved\n");
    const std::string description = std::strerror(EMFILE);
    EXPECT_EQ(session.errors(), "kedo2-tune: cannot start the PBX console for \"kedo2 tune "
                                "menu-support 2\": cannot open a pipe: " +
                                    description + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
}

// An answer that cannot be written is a run that failed: the script would
// never see what the driver said. What it asked is still done, in order.
TEST_F(ActionTest, AnswerThatCannotBeWrittenEndsWith255AfterSendingTheRest)
{
    answer(answering({cmd::write_values, cmd::print_values}));
    SessionOptions options = actions({"--print", "--write"});
    options.out = Stream::file("/dev/full", O_WRONLY);
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), std::string("kedo2-tune: write error: ") + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::print_values, cmd::write_values}));
}

// ---- Standard input is never read -------------------------------------------

// The write's answer comes in two halves, the second only once the test
// has put a line on the program's stdin. A line read as the Enter that
// ends a command's output would cut the answer at the first half.
constexpr char first_half[] = "Saving the values of usb0";
constexpr char second_half[] = " ... saved\n";

class WaitingLine : public ActionTest {
protected:
    WaitingLine()
    {
        fake.on(cmd::write_values, {out(first_half), wait_for(go_), out(second_half)});
        fake.on(cmd::print_values, {out(answer_of(cmd::print_values))});
    }

    // Puts `line` on the program's stdin while the write's answer is half
    // written, then lets the answer go on; checks that all of it, and the
    // print after it, came through.
    void check_unaffected(Session& session, std::string_view line)
    {
        ASSERT_TRUE(session.expect(first_half));
        if (!line.empty())
            session.send(line);
        ASSERT_TRUE(write_file(go_, ""));
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.output(), first_half + std::string(second_half) + answer_of(cmd::print_values));
        EXPECT_EQ(session.errors(), "");
        EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values, cmd::print_values}));
    }

    const std::string go_ = fake.dir().file("go");
};

TEST_F(WaitingLine, OnATerminalCutsNothingShort)
{
    Session session(actions({"--write", "--print"}, Input::terminal));
    check_unaffected(session, "0\n");
}

TEST_F(WaitingLine, OnAPipeCutsNothingShort)
{
    Session session(actions({"--write", "--print"}));
    check_unaffected(session, "\n\n2\n");
}

TEST_F(WaitingLine, EndOfInputCutsNothingShort)
{
    Session session(actions({"--write", "--print"}));
    session.send_eof();
    check_unaffected(session, "");
}

// /dev/null is always readable and always at its end.
TEST_F(WaitingLine, DevNullCutsNothingShort)
{
    ASSERT_TRUE(write_file(go_, ""));
    Launch launch;
    launch.argv = {fake_menu_program(), "--write", "--print"};
    launch.env = fake.env();
    launch.in = Stream::null();
    Program program;
    ASSERT_TRUE(program.start(launch)) << program.problem();
    const Program::Exit exit = program.wait_exit(Program::Clock::now() + hang_guard);
    ASSERT_EQ(exit.how, Program::Exit::How::exited) << program.describe();
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(program.output(), first_half + std::string(second_half) + answer_of(cmd::print_values));
    EXPECT_EQ(program.errors(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values, cmd::print_values}));
}

// In the menu too: the line that waits does not end "kedo2 active usb1",
// whose answer comes in full before the first pass asks for the
// parameters. (It is taken, as any line typed ahead, as the Enter that ends
// the first pass's "kedo2 active": that one's answer waits for ever, so
// only the line can end it.)
TEST_F(ActionTest, DeviceActivationInTheMenuIsReadToItsEnd)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    fake.on(cmd::with(cmd::make_active, "usb1"), {out("Making usb1 active"), wait_for(go), out(" ... done\n")});
    fake.on(cmd::show_active, {wait_for(fake.dir().file("never")), out(active_answer)});
    Session session(actions({"-n", "usb1"}));
    ASSERT_TRUE(session.expect("Making usb1 active"));
    session.send_line("0");
    ASSERT_TRUE(write_file(go, ""));
    EXPECT_EQ(session.read_until(pass_prompt), " ... done\n\n" + menu_text(false, false, false));
    // The cut "kedo2 active" may not have told the fake yet.
    EXPECT_EQ(wait_for_commands(5), (Commands{cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, "usb1"),
                                              cmd::parameters, cmd::show_active}));
    session.send_eof();
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

// ---- Each answer, whole ----------------------------------------------------

// The commands whose answers an action run copies, each with arguments
// that send it.
struct CopiedAnswerCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string command;  // the command whose answer is copied
};

void PrintTo(const CopiedAnswerCase& c, std::ostream* os) { *os << c.name; }

class CopiedAnswer : public ActionTest, public ::testing::WithParamInterface<CopiedAnswerCase> {
protected:
    void SetUp() override
    {
        fake.on(cmd::device_list, {out("usb0,usb1\n")});
        fake.on(cmd::swap_list, {out("usb1\n")});
    }

    // The actions with a line waiting on standard input from the start, as
    // a script's here-document or a file gives it.
    SessionOptions with_a_line_waiting()
    {
        const std::string typed = fake.dir().file("typed");
        EXPECT_TRUE(write_file(typed, "typed ahead\n"));
        SessionOptions options = actions(GetParam().arguments);
        options.in = Stream::file(typed, O_RDONLY);
        return options;
    }
};

// An answer of several lines with pauses in it and no newline at its end:
// each action copies all of it, and the line that waits on standard input
// cuts nothing short.
TEST_P(CopiedAnswer, IsCopiedToItsEndWhateverWaitsOnStandardInput)
{
    const std::string answer = "first line\nsecond line\nthe end, without a newline";
    fake.on(GetParam().command, {out("first line\n"), sleep_for(300), out("second line\n"),
                                 sleep_for(300), out("the end, without a newline")});
    Session session(with_a_line_waiting());
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), answer);
    EXPECT_EQ(session.errors(), "");
}

// While an answer pauses, the run sleeps: a waiting line or the end of its
// input does not keep it busy. (The CPU time it takes in half a second of
// the answer's pause, which a loop that never sleeps fills.)
TEST_P(CopiedAnswer, SleepsWhileTheAnswerPauses)
{
    const std::string go = fake.dir().file("go");
    fake.on(GetParam().command, {out("first line\n"), wait_for(go), out("the rest\n")});
    for (const bool line_waiting : {true, false}) {
        SCOPED_TRACE(line_waiting ? "a line waits on standard input" : "standard input at its end");
        fake.clear_log();
        (void)unlink(go.c_str());
        SessionOptions options = with_a_line_waiting();
        if (!line_waiting)
            options.in = Stream::null();
        Session session(std::move(options));
        ASSERT_TRUE(session.expect("first line\n"));
        const long before = stat_of(session.pid()).processor_ticks;
        pause_ms(500);  // the measured stretch, not a wait for anything
        const long spent = stat_of(session.pid()).processor_ticks - before;
        EXPECT_LE(spent, 5) << "clock ticks of CPU time in half a second of waiting";
        ASSERT_TRUE(write_file(go, ""));
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.output(), "first line\nthe rest\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CopiedAnswer,
    ::testing::Values(
        CopiedAnswerCase{"Print", {"--print"}, cmd::print_values},
        CopiedAnswerCase{"RxVoiceLevel", {"--rx-voice-level=5"}, cmd::with(cmd::rx_show, 5)},
        CopiedAnswerCase{"TxALevel", {"--tx-a-level=6"}, cmd::with(cmd::tx_a_show, 6)},
        CopiedAnswerCase{"TxBLevel", {"--tx-b-level=7"}, cmd::with(cmd::tx_b_show, 7)},
        // After -n the run knows nothing of the device's echo mode or COS,
        // so the command is sent; the fake then reports echo mode disabled
        // and COS unkeyed, which the read-back must find. (-n's own command
        // answers nothing.)
        CopiedAnswerCase{"EchoOff", {"-n", "usb1", "--echo=off"}, cmd::echo_off},
        CopiedAnswerCase{"CosUnkeyed", {"-n", "usb1", "--cos=unkeyed"}, cmd::cos_unkey},
        CopiedAnswerCase{"Swap", {"--swap=usb1"}, cmd::with(cmd::swap_with, "usb1")},
        CopiedAnswerCase{"Write", {"--write"}, cmd::write_values},
        CopiedAnswerCase{"DeviceBeforeAnAction", {"-n", "usb1", "--write"},
                         cmd::with(cmd::make_active, "usb1")}),
    CaseName{});

// ---- On the simulated driver ------------------------------------------------

class ActionsOnSimulator : public DemoOnSim {
protected:
    ActionsOnSimulator() { EXPECT_TRUE(sim::write_state_file(state_path(), sim::default_state())); }
};

TEST_F(ActionsOnSimulator, SetLevelsAndTogglesAreKeptAndSaved)
{
    {
        Session session(demo({"-n", "usb1", "--rx-voice-level=612", "--tx-a-level=480",
                               "--tx-b-level=033", "--echo=on", "--cos=keyed", "--write"}));
        EXPECT_EQ(session.wait_exit(), 0) << session.errors();
        EXPECT_EQ(session.errors(), "");
    }
    // Asked twice, the same as once.
    {
        Session session(demo({"-n", "usb1", "--echo=on", "--cos=keyed"}));
        EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    }
    const std::optional<sim::State> state = sim::read_state_file(state_path());
    ASSERT_TRUE(state);
    ASSERT_LT(state->active, state->devices.size());
    const sim::Device& device = state->devices[state->active];
    EXPECT_EQ(device.name, "usb1");
    EXPECT_EQ(device.current.rx_voice, 612);
    EXPECT_EQ(device.current.tx_a, 480);
    EXPECT_EQ(device.current.tx_b, 33);
    EXPECT_TRUE(device.current.echo);
    EXPECT_TRUE(device.current.cos);
    EXPECT_EQ(device.saved, device.current);
    // No action keys the transmitter.
    EXPECT_EQ(state->transmitter.keying, sim::Keying::none);
}

TEST_F(ActionsOnSimulator, ListIsTheSortedNames)
{
    Session session(demo({"--list"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "usb0\nusb1\nusb_spare\n");
    EXPECT_EQ(session.errors(), "");
}

}  // namespace
}  // namespace kedo2::test
