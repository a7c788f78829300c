// The menu loop driven as an operator drives it: what it shows, which
// console commands each choice sends, and how the program ends.
// The fake PBX answers where exact commands and odd answers matter; the demo
// on the simulator shows that the toggles really toggle.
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
#include <cstring>
#include <string>
#include <vector>


namespace kedo2::test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

using Commands = std::vector<std::string>;

// The commands of `passes` passes that only fetched and showed the menu.
Commands plain_passes(int passes)
{
    Commands commands;
    for (int i = 0; i < passes; ++i) {
        commands.push_back(cmd::parameters);
        commands.push_back(cmd::show_active);
    }
    return commands;
}

std::string emfile_messages(const char* caller_message)
{
    const std::string description = std::strerror(EMFILE);
    return "Error: cannot open pipe: " + description + "\n" + caller_message + ": " + description +
           "\n";
}

// Every process whose parent is `pid`, from each process's stat line.
std::vector<pid_t> processes_with_parent(pid_t pid)
{
    std::vector<pid_t> children;
    for (const pid_t process : all_processes())
        if (stat_of(process).parent == pid)
            children.push_back(process);
    return children;
}

class MenuTest : public MenuOnFake {
protected:
    void answer_parameters(std::string_view line) { fake.on(cmd::parameters, {out(line)}); }
};

// ---- The menu as drawn ----------------------------------------------------

struct ScreenCase {
    const char* name;
    std::vector<std::string> answer;  // the fake's actions for the fetch
    bool echo_mode;
    bool cos_keyed;
};

class MenuScreenTest : public MenuTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(MenuScreenTest, FirstScreenShowsActiveDeviceAndFetchedState)
{
    const ScreenCase& c = GetParam();
    fake.on(cmd::parameters, c.answer);
    Session session(menu());

    EXPECT_EQ(session.read_until(pass_prompt), screen(c.echo_mode, c.cos_keyed));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

INSTANTIATE_TEST_SUITE_P(
    FetchedState, MenuScreenTest,
    ::testing::Values(
        ScreenCase{"AllOff", {out("0,0,0,0\n")}, false, false},
        ScreenCase{"EchoOn", {out("512,300,1,0\n")}, true, false},
        ScreenCase{"CosKeyed", {out("512,300,0,1\n")}, false, true},
        ScreenCase{"AnyNonzeroIsOn", {out("-1,-1,-7,2\n")}, true, true},
        ScreenCase{"TextAfterFourthNumber", {out("0,0,1,1 and more text\n")}, true, true},
        ScreenCase{"NoNewlineBeforeEnd", {out("0,0,0,1")}, false, true},
        ScreenCase{"CarriageReturnAtEnd", {out("0,0,1,0\r\n")}, true, false},
        // What has arrived before the console died is all there is; when it
        // is enough, the menu goes on with it.
        ScreenCase{"CompleteBeforeTheConsoleDied", {out("0,0,1,1"), die_by(SIGSEGV)}, true, true},
        // A NUL ends the line as a C string; what follows it is not parsed.
        ScreenCase{"NumbersBeforeANul", {out("0,0,1,0\0,garbage\n"s)}, true, false}),
    CaseName{});

TEST_F(MenuTest, TestToneToggleChangesItsLinesAndSendsNothing)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send_line("T");
    EXPECT_EQ(session.read_until(pass_prompt),
              test_tone_enabled + screen(false, false, true));
    // The mode outlives passes that do not touch it.
    session.send_line("x");
    EXPECT_EQ(session.read_until(pass_prompt), invalid_entry + screen(false, false, true));
    session.send_line("t");
    EXPECT_EQ(session.read_until(pass_prompt),
              test_tone_disabled + screen(false, false, false));

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), plain_passes(4));
}

// ---- Direct commands --------------------------------------------------------

struct DirectCase {
    const char* name;
    const char* choice;
    const char* parameters;
    const char* command;
};

class DirectCommandTest : public MenuTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectCommandTest, ChoiceSendsItsCommandBetweenPassesAndEchoesTheAnswer)
{
    const DirectCase& c = GetParam();
    answer_parameters(c.parameters);
    const std::string reply = std::string("driver says: ") + c.command + "\nsecond line\n";
    fake.on(c.command, {out(reply)});
    Session session(menu());
    const std::string first = session.read_until(pass_prompt);

    session.send_line(c.choice);
    // The driver here does not change state, so the next pass looks the same.
    EXPECT_EQ(session.read_until(pass_prompt), reply + first);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::show_active, c.command,
                                         cmd::parameters, cmd::show_active}));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DirectCommandTest,
    ::testing::Values(
        DirectCase{"EchoOnSendsK0", "E", "0,0,1,0\n", cmd::echo_off},
        DirectCase{"LowerEchoOnSendsK0", "e", "0,0,1,0\n", cmd::echo_off},
        DirectCase{"EchoOffSendsK1", "E", "0,0,0,1\n", cmd::echo_on},
        DirectCase{"LowerEchoOffSendsK1", "e", "0,0,0,0\n", cmd::echo_on},
        DirectCase{"CosKeyedSendsUnkey", "K", "0,0,0,1\n", cmd::cos_unkey},
        DirectCase{"LowerCosKeyedSendsUnkey", "k", "0,0,0,-1\n", cmd::cos_unkey},
        DirectCase{"CosUnkeyedSendsKey", "K", "0,0,1,0\n", cmd::cos_key},
        DirectCase{"LowerCosUnkeyedSendsKey", "k", "0,0,0,0\n", cmd::cos_key},
        DirectCase{"Flash", "F", "0,0,0,0\n", cmd::flash},
        DirectCase{"LowerFlash", "f", "0,0,1,1\n", cmd::flash},
        DirectCase{"Print", "P", "0,0,0,0\n", cmd::print_values},
        DirectCase{"LowerPrint", "p", "0,0,1,1\n", cmd::print_values},
        DirectCase{"Write", "W", "0,0,0,0\n", cmd::write_values},
        DirectCase{"LowerWrite", "w", "0,0,1,1\n", cmd::write_values}),
    CaseName{});

TEST_F(MenuTest, ToggleFollowsStateFetchedForItsOwnPass)
{
    answer_parameters("0,0,1,1\n");
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen(true, true));

    // The driver changes its mind while the operator reads the menu: the
    // choice still acts on what this menu showed.
    answer_parameters("0,0,0,0\n");
    session.send_line("E");
    EXPECT_EQ(session.read_until(pass_prompt), screen(false, false));
    answer_parameters("0,0,1,1\n");
    session.send_line("K");
    EXPECT_EQ(session.read_until(pass_prompt), screen(true, true));

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(),
              (Commands{cmd::parameters, cmd::show_active, cmd::echo_off, cmd::parameters,
                        cmd::show_active, cmd::cos_key, cmd::parameters, cmd::show_active}));
}

// What each console starts with, asked of the fake by `action`.
struct InheritedCase {
    const char* name;
    const char* action;
    std::string answer;  // as a console started as it should be tells it
};

class ConsoleStartTest : public MenuTest, public ::testing::WithParamInterface<InheritedCase> {};

TEST_P(ConsoleStartTest, EveryConsoleStartsAsItShould)
{
    const InheritedCase& c = GetParam();
    fake.on(cmd::show_active, {c.action});
    fake.on(cmd::print_values, {c.action});
    Session session(menu());
    const std::string pass = "\n" + c.answer + menu_text(false, false, false);

    EXPECT_EQ(session.read_until(pass_prompt), pass);
    session.send_line("P");
    EXPECT_EQ(session.read_until(pass_prompt), c.answer + pass);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inherited, ConsoleStartTest,
    ::testing::Values(
        // Only descriptors 0, 1 and 2, and /dev/null to read and write.
        InheritedCase{"OnlyStandardDescriptorsAndNullInput", list_fds, standard_fds_answer},
        // SIGPIPE as every program expects to find it: a console left to
        // ignore it would go on writing to a menu that stopped reading
        // instead of ending.
        InheritedCase{"SigpipeAtItsDefault", sigpipe_state, "sigpipe=default unblocked\n"}),
    CaseName{});

// ---- Invalid entries ----------------------------------------------------

struct EntryCase {
    const char* name;
    const char* line;
};

class InvalidEntryTest : public MenuTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(InvalidEntryTest, EntryIsRejectedAndMenuFetchedAgain)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send(GetParam().line);
    EXPECT_EQ(session.read_until(pass_prompt), invalid_entry + screen());
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), plain_passes(2));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, InvalidEntryTest,
    ::testing::Values(EntryCase{"BareNewline", "\n"}, EntryCase{"TwoCharacters", "EE\n"},
                      EntryCase{"BlankAfterChoice", "0 \n"}, EntryCase{"BlankBeforeChoice", " P\n"},
                      EntryCase{"Word", "Exit\n"}, EntryCase{"UnknownLetter", "x\n"},
                      EntryCase{"UnknownCapital", "Z\n"}, EntryCase{"DigitAboveFour", "5\n"},
                      EntryCase{"Nine", "9\n"}, EntryCase{"Punctuation", "?\n"},
                      EntryCase{"Tab", "\t\n"}),
    CaseName{});

struct LongLineCase {
    const char* name;
    std::string line;     // sent with its newline
    int invalid_entries;  // pieces rejected before the last one
    const char* command;  // what the last piece sends, or null
};

class LongLineTest : public MenuTest, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(LongLineTest, LineIsTakenInPiecesOf254Characters)
{
    const LongLineCase& c = GetParam();
    if (c.command != nullptr)
        fake.on(c.command, {out("done\n")});
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    session.send_line(c.line);
    for (int i = 0; i < c.invalid_entries; ++i)
        EXPECT_EQ(session.read_until(pass_prompt), invalid_entry + screen()) << "piece " << i + 1;
    Commands expected = plain_passes(1 + c.invalid_entries);
    if (c.command != nullptr) {
        EXPECT_EQ(session.read_until(pass_prompt), "done\n" + screen());
        expected.push_back(c.command);
        expected.push_back(cmd::parameters);
        expected.push_back(cmd::show_active);
    }
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLineTest,
    ::testing::Values(
        // 255 characters: 254 of them, then the last with the newline.
        LongLineCase{"LastOf255IsChoice", std::string(254, 'x') + "P", 1,
                     cmd::print_values},
        // 254 characters: all of them, then the newline alone.
        LongLineCase{"NewlineAfter254IsOwnEntry", std::string(253, 'x') + "W", 2, nullptr},
        LongLineCase{"ThirdPieceIsChoice", std::string(508, 'x') + "w", 2,
                     cmd::write_values},
        // A choice character opening a long line is no choice.
        LongLineCase{"ChoiceOpeningLongLine", "E" + std::string(300, 'x'), 2, nullptr}),
    CaseName{});

// ---- Input from a pipe ----------------------------------------------------

struct PipedLastLineCase {
    const char* name;
    const char* sent;         // the last bytes before the end of input
    const char* before_pass;  // what the menu says before its next pass
    std::size_t commands;     // all the commands sent
    long print_values;        // how many of them print the values
};

class PipedLastLineTest : public MenuTest,
                          public ::testing::WithParamInterface<PipedLastLineCase> {};

// The last line from a pipe may have no newline. A choice is a line of two
// characters, the second one normally its newline: "Px" is carried out as
// P, a lone "P" is an invalid entry.
TEST_P(PipedLastLineTest, LastLineWithoutNewlineIsJudgedAsAnyOther)
{
    const PipedLastLineCase& c = GetParam();
    Session session(menu());
    ASSERT_TRUE(session.expect(pass_prompt));

    session.send(c.sent);
    session.send_eof();
    // At end of input every echo ends at once: the next pass shows no
    // active device.
    EXPECT_EQ(session.read_until(pass_prompt),
              c.before_pass + std::string("\n") + menu_text(false, false, false));
    // Before the program's end takes its process group with it.
    const Commands commands = wait_for_commands(c.commands);
    EXPECT_EQ(session.wait_exit(), 0);

    // The console of the cut-short echo may start after the next one.
    ASSERT_EQ(commands.size(), c.commands);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::print_values), c.print_values);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::parameters), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::show_active), 2);
    EXPECT_EQ(commands.front(), cmd::parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PipedLastLineTest,
    ::testing::Values(PipedLastLineCase{"TwoCharactersAreCarriedOut", "Px", "", 5, 1},
                      PipedLastLineCase{"OneCharacterIsInvalid", "P", invalid_entry, 4, 0}),
    CaseName{});

// ---- How the program ends -----------------------------------------------

TEST_F(MenuTest, ExitChoiceEndsWithStatusZero)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(pass_prompt));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), screen() + pass_prompt);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

TEST_F(MenuTest, EndOfInputAtPromptEndsWithStatusZero)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(pass_prompt));
    session.send_line("x");
    ASSERT_TRUE(session.expect(pass_prompt));
    session.send_eof();
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), screen() + pass_prompt + invalid_entry + screen() + pass_prompt);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), plain_passes(2));
}

struct ParameterFailureCase {
    const char* name;
    std::vector<std::string> answer;  // the fake's actions for the fetch
    const char* message;              // on stderr
};

class ParameterFailureTest : public MenuTest,
                             public ::testing::WithParamInterface<ParameterFailureCase> {};

TEST_P(ParameterFailureTest, UnusableParametersEndWithStatus255)
{
    const ParameterFailureCase& c = GetParam();
    fake.on(cmd::parameters, c.answer);
    Session session(menu());

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), c.message);
    // Nothing of the pass was shown, not even its empty line.
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParameterFailureTest,
    ::testing::Values(
        // Nothing to parse: no output or an empty line, whether the console ends,
        // fails or is killed.
        ParameterFailureCase{"NoOutput", {}, ""},
        ParameterFailureCase{"EmptyLine", {out("\n")}, ""},
        ParameterFailureCase{"FailedWithoutOutput", {exit_with(1)}, ""},
        ParameterFailureCase{"KilledBeforeOutput", {die_by(SIGKILL)}, ""},
        ParameterFailureCase{
            "ThreeNumbers", {out("1,0,1\n")}, "Error parsing device parameters: (1,0,1)\n"},
        ParameterFailureCase{
            "ThreeNumbersNoNewline", {out("1,0,1")}, "Error parsing device parameters: (1,0,1)\n"},
        ParameterFailureCase{"AboveInt",
                             {out("99999999999,0,0,0\n")},
                             "Error parsing device parameters: (99999999999,0,0,0)\n"},
        ParameterFailureCase{"BelowInt",
                             {out("0,0,0,-2147483649\n")},
                             "Error parsing device parameters: (0,0,0,-2147483649)\n"},
        ParameterFailureCase{
            "EmptyField", {out("0,0,,0\n")}, "Error parsing device parameters: (0,0,,0)\n"},
        ParameterFailureCase{
            "ConsoleComplaint",
            {out("unknown command 'kedo2 tune'\r\n")},
            "Error parsing device parameters: (unknown command 'kedo2 tune'\r)\n"},
        // A console that dies in the middle of its line.
        ParameterFailureCase{"KilledMidLine",
                             {out("0,0,1"), die_by(SIGKILL)},
                             "Error parsing device parameters: (0,0,1)\n"},
        ParameterFailureCase{"CrashedMidNumber",
                             {out("512,3"), die_by(SIGSEGV)},
                             "Error parsing device parameters: (512,3)\n"},
        // The message is a C string: it shows the line up to the NUL.
        ParameterFailureCase{"NulInsideLine",
                             {out("1,2\0,3,4\n"s)},
                             "Error parsing device parameters: (1,2)\n"},
        ParameterFailureCase{"ControlBytes",
                             {out("\x1b[2J\x01\x7f\x08\r\n")},
                             "Error parsing device parameters: (\x1b[2J\x01\x7f\x08\r)\n"}),
    CaseName{});

TEST_F(MenuTest, ParametersAreFetchedAgainAfterInvalidEntry)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(pass_prompt), screen());

    answer_parameters("1,0,1\n");
    session.send_line("x");
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), screen() + pass_prompt + invalid_entry);
    EXPECT_EQ(session.errors(), "Error parsing device parameters: (1,0,1)\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::show_active, cmd::parameters}));
}

TEST_F(MenuTest, ActiveDeviceThatCannotBeShownEndsWithStatus255)
{
    // The answer's line stays open until the test ends it, so the program
    // is known to be waiting for it when its descriptors run out.
    fake.on(cmd::parameters, {out("0,0,0,0"), sleep_for(30000)});
    Session session(menu());
    ASSERT_EQ(wait_for_commands(1), Commands{cmd::parameters});

    exhaust_descriptors(session.pid());
    const std::vector<pid_t> children = processes_with_parent(session.pid());
    ASSERT_EQ(children.size(), 1u);
    ASSERT_NE(command_line_of(children[0]).find(cmd::parameters), std::string::npos);
    ASSERT_EQ(kill(children[0], SIGKILL), 0);

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "\n");
    EXPECT_EQ(session.errors(), emfile_messages("Error getting response from Asterisk"));
    EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
}

struct UnstartableCommandCase {
    const char* name;
    const char* choice;
    const char* answer;          // what the menu says to the choice
    const char* caller_message;  // the perror text after the runner's own
};

class UnstartableCommandTest : public MenuTest,
                               public ::testing::WithParamInterface<UnstartableCommandCase> {};

// With its descriptors used up, the next console command the choice leads
// to cannot start: a direct command at once, the parameter fetch of the
// next pass after an invalid entry.
TEST_P(UnstartableCommandTest, CommandThatCannotStartEndsWithStatus255)
{
    const UnstartableCommandCase& c = GetParam();
    Session session(menu());
    ASSERT_TRUE(session.expect(pass_prompt));

    exhaust_descriptors(session.pid());
    session.send_line(c.choice);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), screen() + pass_prompt + c.answer);
    EXPECT_EQ(session.errors(), emfile_messages(c.caller_message));
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

constexpr char direct_failure[] = "Error getting response from Asterisk";

INSTANTIATE_TEST_SUITE_P(
    Choices, UnstartableCommandTest,
    ::testing::Values(
        UnstartableCommandCase{"E", "E", "", direct_failure},
        UnstartableCommandCase{"f", "f", "", direct_failure},
        UnstartableCommandCase{"K", "K", "", direct_failure},
        UnstartableCommandCase{"p", "p", "", direct_failure},
        UnstartableCommandCase{"W", "W", "", direct_failure},
        UnstartableCommandCase{"ParametersAfterInvalidEntry", "x", invalid_entry,
                               "Error getting data from Asterisk"}),
    CaseName{});

// ---- On the simulator -----------------------------------------------------

// The demo's smoke tests: as an operator runs it, on a terminal.
class DemoOnATerminal : public DemoOnSim {
protected:
    SessionOptions demo_on_terminal() const { return demo({}, Input::terminal); }
};

std::string demo_screen(bool echo_mode, bool cos_keyed)
{
    return "\n" + std::string(sim_active_answer) + menu_text(echo_mode, cos_keyed, false);
}

struct DemoToggleCase {
    const char* name;
    const char* on_choice;
    const char* on_message;
    bool echo_mode;  // what the menu shows once it is on
    bool cos_keyed;
    const char* off_choice;
    const char* off_message;
};

class DemoToggleOnATerminal : public DemoOnATerminal, public ::testing::WithParamInterface<DemoToggleCase> {};

TEST_P(DemoToggleOnATerminal, ToggleFollowsDriverStateBothWays)
{
    const DemoToggleCase& c = GetParam();
    Session session(demo_on_terminal());
    ASSERT_EQ(session.read_until(pass_prompt), demo_screen(false, false));

    session.send_line(c.on_choice);
    EXPECT_EQ(session.read_until(pass_prompt),
              c.on_message + demo_screen(c.echo_mode, c.cos_keyed));
    session.send_line(c.off_choice);
    EXPECT_EQ(session.read_until(pass_prompt), c.off_message + demo_screen(false, false));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Toggles, DemoToggleOnATerminal,
                         ::testing::Values(DemoToggleCase{.name = "Echo",
                                                          .on_choice = "E",
                                                          .on_message = "Echo mode enabled\n",
                                                          .echo_mode = true,
                                                          .cos_keyed = false,
                                                          .off_choice = "e",
                                                          .off_message = "Echo mode disabled\n"},
                                           DemoToggleCase{.name = "Cos",
                                                          .on_choice = "k",
                                                          .on_message = "COS keyed\n",
                                                          .echo_mode = false,
                                                          .cos_keyed = true,
                                                          .off_choice = "K",
                                                          .off_message = "COS unkeyed\n"}),
                         CaseName{});

TEST_F(DemoOnATerminal, PrintShowsValuesAndWriteSavesThem)
{
    Session session(demo_on_terminal());
    ASSERT_TRUE(session.expect(pass_prompt));

    session.send_line("E");
    ASSERT_TRUE(session.expect(pass_prompt));
    session.send_line("P");
    const std::string before = session.read_until(pass_prompt);
    EXPECT_NE(before.find("USB Radio device [usb0]:\n"), std::string::npos) << before;
    EXPECT_NE(before.find("  Echo mode: Enabled (saved: Disabled)\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Some values are not saved"), std::string::npos) << before;

    session.send_line("W");
    EXPECT_EQ(session.read_until(pass_prompt),
              "Parameters of USB Radio device [usb0] saved\n" + demo_screen(true, false));
    session.send_line("p");
    const std::string after = session.read_until(pass_prompt);
    EXPECT_NE(after.find("  Echo mode: Enabled\n"), std::string::npos) << after;
    EXPECT_NE(after.find("All values are saved\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("saved:"), std::string::npos) << after;

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

}  // namespace
}  // namespace kedo2::test
