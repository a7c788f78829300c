// The menu loop driven through a terminal as an operator drives it: what it
// shows, which console commands each choice sends, and how the program ends.
// The fake PBX answers where exact commands and odd answers matter; the demo
// on the simulator shows that the toggles really toggle.
#include "support/fake.h"
#include "support/menu_screen.h"
#include "support/proc.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace kedo2::test {
namespace {

constexpr char prompt_text[] = "\nPlease enter your selection now: ";
constexpr char invalid_text[] = "Invalid Entry, try again\n";

constexpr char fetch[] = "kedo2 tune menu-support 0";
constexpr char show_active[] = "kedo2 active";

using Commands = std::vector<std::string>;

// The commands of `passes` passes that only fetched and showed the menu.
Commands plain_passes(int passes)
{
    Commands commands;
    for (int i = 0; i < passes; ++i) {
        commands.push_back(fetch);
        commands.push_back(show_active);
    }
    return commands;
}

std::string emfile_messages(const char* caller_message)
{
    const std::string description = std::strerror(EMFILE);
    return "Error: cannot open pipe: " + description + "\n" + caller_message + ": " + description +
           "\n";
}

// From now on the program has room for one descriptor beside 0, 1 and 2:
// not enough for a pipe, so the next console command cannot start. (One,
// not none: a leak checker at exit still needs to open a file.)
void exhaust_descriptors(pid_t pid)
{
    const rlimit limit{4, 4};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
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

// Names parameterised tests after each case's own `name`.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { fake.on(show_active, {out(active_answer)}); }

    SessionOptions menu(Input input = Input::terminal) const
    {
        return {{fake_menu_program()}, fake.env(), input};
    }

    void answer_parameters(std::string_view line) { fake.on(fetch, {out(line)}); }

    // The fake logs a command when it starts, which may be after the menu
    // has moved on when it does not wait for the answer (input at end of
    // file). Waits for `count` commands in all.
    Commands wait_for_commands(std::size_t count)
    {
        Commands commands;
        (void)within(
            hang_guard,
            [&] {
                commands = fake.commands();
                return commands.size() >= count;
            },
            10ms);
        return commands;
    }

    FakePbx fake;
};

// ---- The menu as drawn ----------------------------------------------------

struct ScreenCase {
    const char* name;
    const char* parameters;
    bool echo_mode;
    bool cos_keyed;
};

class MenuScreenTest : public MenuTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(MenuScreenTest, FirstScreenShowsActiveDeviceAndFetchedState)
{
    const ScreenCase& c = GetParam();
    answer_parameters(c.parameters);
    Session session(menu());

    EXPECT_EQ(session.read_until(prompt_text), screen(c.echo_mode, c.cos_keyed));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

INSTANTIATE_TEST_SUITE_P(
    FetchedState, MenuScreenTest,
    ::testing::Values(ScreenCase{"AllOff", "0,0,0,0\n", false, false},
                      ScreenCase{"EchoOn", "512,300,1,0\n", true, false},
                      ScreenCase{"CosKeyed", "512,300,0,1\n", false, true},
                      ScreenCase{"AnyNonzeroIsOn", "-1,-1,-7,2\n", true, true},
                      ScreenCase{"TextAfterFourthNumber", "0,0,1,1 and more text\n", true, true},
                      ScreenCase{"NoNewlineBeforeEnd", "0,0,0,1", false, true},
                      ScreenCase{"CarriageReturnAtEnd", "0,0,1,0\r\n", true, false}),
    CaseName{});

TEST_F(MenuTest, TestToneToggleChangesItsLinesAndSendsNothing)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(prompt_text), screen());

    session.send_line("T");
    EXPECT_EQ(session.read_until(prompt_text),
              "Transmit Test Tone/Keying is now Enabled\n" + screen(false, false, true));
    // The mode outlives passes that do not touch it.
    session.send_line("x");
    EXPECT_EQ(session.read_until(prompt_text), invalid_text + screen(false, false, true));
    session.send_line("t");
    EXPECT_EQ(session.read_until(prompt_text),
              "Transmit Test Tone/Keying is now Disabled\n" + screen(false, false, false));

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
    const std::string first = session.read_until(prompt_text);

    session.send_line(c.choice);
    // The driver here does not change state, so the next pass looks the same.
    EXPECT_EQ(session.read_until(prompt_text), reply + first);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), (Commands{fetch, show_active, c.command, fetch, show_active}));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DirectCommandTest,
    ::testing::Values(
        DirectCase{"EchoOnSendsK0", "E", "0,0,1,0\n", "kedo2 tune menu-support k0"},
        DirectCase{"LowerEchoOnSendsK0", "e", "0,0,1,0\n", "kedo2 tune menu-support k0"},
        DirectCase{"EchoOffSendsK1", "E", "0,0,0,1\n", "kedo2 tune menu-support k1"},
        DirectCase{"LowerEchoOffSendsK1", "e", "0,0,0,0\n", "kedo2 tune menu-support k1"},
        DirectCase{"CosKeyedSendsUnkey", "K", "0,0,0,1\n", "kedo2 tune menu-support p"},
        DirectCase{"LowerCosKeyedSendsUnkey", "k", "0,0,0,-1\n", "kedo2 tune menu-support p"},
        DirectCase{"CosUnkeyedSendsKey", "K", "0,0,1,0\n", "kedo2 tune menu-support P"},
        DirectCase{"LowerCosUnkeyedSendsKey", "k", "0,0,0,0\n", "kedo2 tune menu-support P"},
        DirectCase{"Flash", "F", "0,0,0,0\n", "kedo2 tune menu-support l"},
        DirectCase{"LowerFlash", "f", "0,0,1,1\n", "kedo2 tune menu-support l"},
        DirectCase{"Print", "P", "0,0,0,0\n", "kedo2 tune menu-support 2"},
        DirectCase{"LowerPrint", "p", "0,0,1,1\n", "kedo2 tune menu-support 2"},
        DirectCase{"Write", "W", "0,0,0,0\n", "kedo2 tune menu-support j"},
        DirectCase{"LowerWrite", "w", "0,0,1,1\n", "kedo2 tune menu-support j"}),
    CaseName{});

TEST_F(MenuTest, ToggleFollowsStateFetchedForItsOwnPass)
{
    answer_parameters("0,0,1,1\n");
    Session session(menu());
    ASSERT_EQ(session.read_until(prompt_text), screen(true, true));

    // The driver changes its mind while the operator reads the menu: the
    // choice still acts on what this menu showed.
    answer_parameters("0,0,0,0\n");
    session.send_line("E");
    EXPECT_EQ(session.read_until(prompt_text), screen(false, false));
    answer_parameters("0,0,1,1\n");
    session.send_line("K");
    EXPECT_EQ(session.read_until(prompt_text), screen(true, true));

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(),
              (Commands{fetch, show_active, "kedo2 tune menu-support k0", fetch, show_active,
                        "kedo2 tune menu-support P", fetch, show_active}));
}

TEST_F(MenuTest, ConsoleStartsWithOnlyStandardDescriptorsAndNullInput)
{
    const std::string fds = "fds=0,1,2 stdin=/dev/null\n";
    fake.on(show_active, {list_fds});
    fake.on("kedo2 tune menu-support 2", {list_fds});
    Session session(menu());
    const std::string pass = "\n" + fds + menu_text(false, false, false);

    EXPECT_EQ(session.read_until(prompt_text), pass);
    session.send_line("P");
    EXPECT_EQ(session.read_until(prompt_text), fds + pass);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
}

// ---- Invalid entries ----------------------------------------------------

struct EntryCase {
    const char* name;
    const char* line;
};

class InvalidEntryTest : public MenuTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(InvalidEntryTest, EntryIsRejectedAndMenuFetchedAgain)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(prompt_text), screen());

    session.send(GetParam().line);
    EXPECT_EQ(session.read_until(prompt_text), invalid_text + screen());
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
    ASSERT_EQ(session.read_until(prompt_text), screen());

    session.send_line(c.line);
    for (int i = 0; i < c.invalid_entries; ++i)
        EXPECT_EQ(session.read_until(prompt_text), invalid_text + screen()) << "piece " << i + 1;
    Commands expected = plain_passes(1 + c.invalid_entries);
    if (c.command != nullptr) {
        EXPECT_EQ(session.read_until(prompt_text), "done\n" + screen());
        expected.push_back(c.command);
        expected.push_back(fetch);
        expected.push_back(show_active);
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
                     "kedo2 tune menu-support 2"},
        // 254 characters: all of them, then the newline alone.
        LongLineCase{"NewlineAfter254IsOwnEntry", std::string(253, 'x') + "W", 2, nullptr},
        LongLineCase{"ThirdPieceIsChoice", std::string(508, 'x') + "w", 2,
                     "kedo2 tune menu-support j"},
        // A choice character opening a long line is no choice.
        LongLineCase{"ChoiceOpeningLongLine", "E" + std::string(300, 'x'), 2, nullptr}),
    CaseName{});

// ---- Input from a pipe ----------------------------------------------------

TEST_F(MenuTest, PipedLastLineOfTwoCharactersIsCarriedOut)
{
    Session session(menu(Input::pipe));
    ASSERT_TRUE(session.expect(prompt_text));

    session.send("Px");
    session.send_eof();
    // At end of input every echo ends at once: the next pass shows no
    // active device.
    EXPECT_EQ(session.read_until(prompt_text), "\n" + menu_text(false, false, false));
    // Before the program's end takes its process group with it.
    const Commands commands = wait_for_commands(5);
    EXPECT_EQ(session.wait_exit(), 0);

    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "kedo2 tune menu-support 2"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), fetch), 2);
    EXPECT_EQ(commands.front(), fetch);
}

TEST_F(MenuTest, PipedLastLineOfOneCharacterIsInvalid)
{
    Session session(menu(Input::pipe));
    ASSERT_TRUE(session.expect(prompt_text));

    session.send("P");
    session.send_eof();
    EXPECT_EQ(session.read_until(prompt_text),
              invalid_text + std::string("\n") + menu_text(false, false, false));
    const Commands commands = wait_for_commands(4);
    EXPECT_EQ(session.wait_exit(), 0);

    EXPECT_EQ(std::count(commands.begin(), commands.end(), fetch), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), show_active), 2);
    EXPECT_EQ(commands.size(), 4u);
}

// ---- How the program ends -----------------------------------------------

TEST_F(MenuTest, ExitChoiceEndsWithStatusZero)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(prompt_text));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), screen() + prompt_text);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

TEST_F(MenuTest, EndOfInputAtPromptEndsWithStatusZero)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(prompt_text));
    session.send_line("x");
    ASSERT_TRUE(session.expect(prompt_text));
    session.send_eof();
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), screen() + prompt_text + invalid_text + screen() + prompt_text);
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
    fake.on(fetch, c.answer);
    Session session(menu());

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), c.message);
    // Nothing of the pass was shown, not even its empty line.
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(fake.commands(), Commands{fetch});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParameterFailureTest,
    ::testing::Values(
        ParameterFailureCase{"NoOutput", {}, ""},
        ParameterFailureCase{"EmptyLine", {out("\n")}, ""},
        ParameterFailureCase{"FailedWithoutOutput", {exit_with(1)}, ""},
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
            {out("No such command 'kedo2 tune'\r\n")},
            "Error parsing device parameters: (No such command 'kedo2 tune'\r)\n"},
        // A console that dies, at once or in the middle of its line.
        ParameterFailureCase{"EndsWithoutOutput", {}, ""},
        ParameterFailureCase{"FailsWithoutOutput", {exit_with(1)}, ""},
        ParameterFailureCase{"KilledBeforeOutput", {die_by(SIGKILL)}, ""},
        ParameterFailureCase{"KilledMidLine",
                             {out("0,0,1"), die_by(SIGKILL)},
                             "Error parsing device parameters: (0,0,1)\n"},
        ParameterFailureCase{"CrashedMidNumber",
                             {out("512,3"), die_by(SIGSEGV)},
                             "Error parsing device parameters: (512,3)\n"},
        // The message is a C string: it shows the line up to the NUL.
        ParameterFailureCase{"NulInsideLine",
                             {out(std::string("1,2\0,3,4\n", 10))},
                             "Error parsing device parameters: (1,2)\n"},
        ParameterFailureCase{"ControlBytes",
                             {out("\x1b[2J\x01\x7f\x08\r\n")},
                             "Error parsing device parameters: (\x1b[2J\x01\x7f\x08\r)\n"}),
    CaseName{});

TEST_F(MenuTest, ParametersAreFetchedAgainAfterInvalidEntry)
{
    Session session(menu());
    ASSERT_EQ(session.read_until(prompt_text), screen());

    answer_parameters("1,0,1\n");
    session.send_line("x");
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), screen() + prompt_text + invalid_text);
    EXPECT_EQ(session.errors(), "Error parsing device parameters: (1,0,1)\n");
    EXPECT_EQ(fake.commands(), (Commands{fetch, show_active, fetch}));
}

TEST_F(MenuTest, ParameterCommandThatCannotStartEndsWithStatus255)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(prompt_text));

    exhaust_descriptors(session.pid());
    session.send_line("x");
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), screen() + prompt_text + invalid_text);
    EXPECT_EQ(session.errors(), emfile_messages("Error getting data from Asterisk"));
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

TEST_F(MenuTest, ActiveDeviceThatCannotBeShownEndsWithStatus255)
{
    // The answer's line stays open until the test ends it, so the program
    // is known to be waiting for it when its descriptors run out.
    fake.on(fetch, {out("0,0,0,0"), sleep_ms(30000)});
    Session session(menu());
    ASSERT_EQ(wait_for_commands(1), Commands{fetch});

    exhaust_descriptors(session.pid());
    const std::vector<pid_t> children = processes_with_parent(session.pid());
    ASSERT_EQ(children.size(), 1u);
    ASSERT_NE(command_line_of(children[0]).find(fetch), std::string::npos);
    ASSERT_EQ(kill(children[0], SIGKILL), 0);

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "\n");
    EXPECT_EQ(session.errors(), emfile_messages("Error getting response from Asterisk"));
    EXPECT_EQ(fake.commands(), Commands{fetch});
}

class FailedDirectCommandTest : public MenuTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedDirectCommandTest, CommandThatCannotStartEndsWithStatus255)
{
    Session session(menu());
    ASSERT_TRUE(session.expect(prompt_text));

    exhaust_descriptors(session.pid());
    session.send_line(GetParam());
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), screen() + prompt_text);
    EXPECT_EQ(session.errors(), emfile_messages("Error getting response from Asterisk"));
    EXPECT_EQ(fake.commands(), plain_passes(1));
}

INSTANTIATE_TEST_SUITE_P(Choices, FailedDirectCommandTest,
                         ::testing::Values("E", "f", "K", "p", "W"),
                         [](const ::testing::TestParamInfo<const char*>& choice) {
                             return std::string(choice.param);
                         });

// ---- On the simulator -----------------------------------------------------

class DemoTest : public ::testing::Test {
protected:
    SessionOptions demo() const
    {
        return {{demo_program()},
                {{"KEDO2_SIM_STATE", state.file("state")}, {"KEDO2_SIM_PACE", "0"}},
                Input::terminal};
    }

    TempDir state;
};

constexpr char demo_active[] = "Active USB Radio device is [usb0]\n";

std::string demo_screen(bool echo_mode, bool cos_keyed)
{
    return "\n" + std::string(demo_active) + menu_text(echo_mode, cos_keyed, false);
}

TEST_F(DemoTest, EchoToggleFollowsDriverStateBothWays)
{
    Session session(demo());
    ASSERT_EQ(session.read_until(prompt_text), demo_screen(false, false));

    session.send_line("E");
    EXPECT_EQ(session.read_until(prompt_text), "Echo mode enabled\n" + demo_screen(true, false));
    session.send_line("e");
    EXPECT_EQ(session.read_until(prompt_text), "Echo mode disabled\n" + demo_screen(false, false));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

TEST_F(DemoTest, CosToggleFollowsDriverStateBothWays)
{
    Session session(demo());
    ASSERT_EQ(session.read_until(prompt_text), demo_screen(false, false));

    session.send_line("k");
    EXPECT_EQ(session.read_until(prompt_text), "COS keyed\n" + demo_screen(false, true));
    session.send_line("K");
    EXPECT_EQ(session.read_until(prompt_text), "COS unkeyed\n" + demo_screen(false, false));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

TEST_F(DemoTest, PrintShowsValuesAndWriteSavesThem)
{
    Session session(demo());
    ASSERT_TRUE(session.expect(prompt_text));

    session.send_line("E");
    ASSERT_TRUE(session.expect(prompt_text));
    session.send_line("P");
    const std::string before = session.read_until(prompt_text);
    EXPECT_NE(before.find("USB Radio device [usb0]:\n"), std::string::npos) << before;
    EXPECT_NE(before.find("  Echo mode: Enabled (saved: Disabled)\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Some values are not saved"), std::string::npos) << before;

    session.send_line("W");
    EXPECT_EQ(session.read_until(prompt_text),
              "Parameters of USB Radio device [usb0] saved\n" + demo_screen(true, false));
    session.send_line("p");
    const std::string after = session.read_until(prompt_text);
    EXPECT_NE(after.find("  Echo mode: Enabled\n"), std::string::npos) << after;
    EXPECT_NE(after.find("All values are saved\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("saved:"), std::string::npos) << after;

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
}

}  // namespace
}  // namespace kedo2::test
