// kedo2-tune --check: every finding it prints, against the fake and the
// simulated node, the commands it sends (the three data commands, each
// once, and nothing else), its status, and a standard input it never reads.
#include "sim/state.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::string_literals;
using Commands = std::vector<std::string>;

const Commands all_three = {cmd::parameters, cmd::device_list, cmd::show_active};

// The findings as --check prints them.
std::string pbx_ok(const std::string& pbx)
{
    return "ok   PBX executable " + pbx + ": there, and this user may execute it\n";
}

constexpr char ask_console[] =
    "is the PBX running (start it), is the USB radio driver loaded in it (load the driver's "
    "module), and may this user use its console (run as root or as the PBX's user, for instance "
    "with sudo)?";

std::string console_ok(const char* echo, const char* cos)
{
    return "ok   console and driver: echo mode "s + echo + ", COS " + cos + "\n";
}
const std::string console_plain = console_ok("Disabled", "Unkeyed");

std::string console_said(const std::string& words, const std::string& hint = ask_console)
{
    return "FAIL console and driver: the console said (" + words + ") to \"" + cmd::parameters +
           "\", not four numbers; " + hint + "\n";
}

// A console that ended with a status other than 0, what it said, and what
// to try for the cause its words tell.
std::string console_failed(const std::string& words, const std::string& hint = ask_console,
                           int status = 1)
{
    return "FAIL console and driver: the PBX console ended with status " + std::to_string(status) +
           " after \"" + cmd::parameters + "\", saying (" + words + "); " + hint + "\n";
}

constexpr char not_running_hint[] = "the PBX is not running; start it";
constexpr char refused_hint[] =
    "the PBX refuses its console to this user; run as root or as the PBX's user, for instance "
    "with sudo";
constexpr char no_driver_hint[] =
    "the PBX runs, but its USB radio driver is not loaded; load the driver's module";
constexpr char no_interface_hint[] =
    "no USB interface is configured in the driver; configure one in the driver's configuration "
    "and load the driver's module again";
const std::string no_interface = "; "s + no_interface_hint + "\n";
const std::string no_list = "FAIL devices: the driver gives no device list" + no_interface;

std::string devices_ok(const std::vector<std::string>& sorted)
{
    std::string line = "ok   devices: the driver lists " + std::to_string(sorted.size()) +
                       (sorted.size() == 1 ? " whole name:" : " whole names:");
    for (const std::string& name : sorted)
        line += " [" + name + "]";
    return line + "\n";
}

const std::string cut_warning =
    "warn devices: the list was cut at 255 characters; some devices are not shown\n";

std::string active_ok(const std::string& answer)
{
    return "ok   active device: " + answer + "\n";
}
const std::string fake_active = active_ok("Active USB device: usb0");

// An answer that names no listed device, whole.
std::string active_unnamed(const std::string& answer)
{
    return "warn active device: the driver answers (" + answer +
           "), which names none of the devices it lists\n";
}
const std::string fake_unnamed = active_unnamed("Active USB device: usb0");

// After a list that holds no whole name: the answer as it came, with no
// claim about a list.
const std::string fake_uncompared =
    "ok   active device: Active USB device: usb0 (no listed device to compare it with)\n";

const std::string echo_warning =
    "warn echo mode: Enabled; the node sends back what it receives; --echo=off, or E in the "
    "menu, turns it off\n";
const std::string cos_warning =
    "warn COS: Keyed; the node acts as if a signal arrived; --cos=unkeyed, or K in the menu, "
    "unkeys it\n";

// ---- Against the fake: every finding, from what the console answers ---------

struct FakeCase {
    const char* name;
    std::vector<std::string> arguments = {};  // after --check
    // The answers; nullopt: the command prints nothing at all.
    std::optional<std::string> parameters = "0,0,0,0\n";
    std::optional<std::string> list;
    std::optional<std::string> active = "Active USB device: usb0\n";
    std::string output;  // after the PBX line
    int status;
    Commands commands = all_three;
};

// A failure names the row, not its bytes.
void PrintTo(const FakeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string long_x(250, 'x');  // "usb0," and these fill a line of 255
const std::string long_y(295, 'y');  // "usb0," and these run past the cut

std::vector<FakeCase> fake_cases()
{
    const std::string two = devices_ok({"usb0", "usb1"});
    return {
        {.name = "AllWell",
         .parameters = "500,500,0,0\n",
         .list = "usb1,usb0\n",
         .output = console_plain + two + fake_active,
         .status = 0},
        {.name = "NamesSortedByteWise",
         .list = "usb2,usb0, usb1,USB9\n",
         .output = console_plain + devices_ok({" usb1", "USB9", "usb0", "usb2"}) + fake_active,
         .status = 0},
        {.name = "OneName",
         .list = "usb0\n",
         .output = console_plain + devices_ok({"usb0"}) + fake_active,
         .status = 0},

        // Left on after tuning: a warn each, and still status 0.
        {.name = "EchoLeftOn",
         .parameters = "0,0,1,0\n",
         .list = "usb0,usb1\n",
         .output = console_ok("Enabled", "Unkeyed") + two + fake_active + echo_warning,
         .status = 0},
        {.name = "CosLeftKeyed",
         .parameters = "0,0,0,7\n",
         .list = "usb0,usb1\n",
         .output = console_ok("Disabled", "Keyed") + two + fake_active + cos_warning,
         .status = 0},
        {.name = "BothLeftOn",
         .parameters = "1,2,-1,1\n",
         .list = "usb0,usb1\n",
         .output = console_ok("Enabled", "Keyed") + two + fake_active + echo_warning + cos_warning,
         .status = 0},

        // The console and the driver: what it said, shown as it said it;
        // nothing more is sent.
        {.name = "ConsoleWords",
         .parameters = "Cannot reach the PBX here\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("Cannot reach the PBX here"),
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "ThreeNumbers",
         .parameters = "1,2,3\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("1,2,3"),
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "NumberOutOfRange",
         .parameters = "0,0,99999999999,0\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("0,0,99999999999,0"),
         .status = 255,
         .commands = {cmd::parameters}},
        // A console that ends with status 0 and says why it has no answer
        // is told by its words all the same.
        {.name = "DriverNotLoadedWithStatus0",
         .parameters = "No such command 'kedo2 tune menu-support 0' (type 'core show help kedo2' "
                       "for other possible commands)\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("No such command 'kedo2 tune menu-support 0' (type 'core show "
                                "help kedo2' for other possible commands)",
                                no_driver_hint),
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "NotRunningWithStatus0",
         .parameters = "Asterisk is not running here\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("Asterisk is not running here", not_running_hint),
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "CarriageReturnKept",
         .parameters = "no\r\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = console_said("no\r"),
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "SaidNothing",
         .parameters = std::nullopt,
         .list = "usb0\n",
         .active = "x\n",
         .output = "FAIL console and driver: the console said nothing to \""s + cmd::parameters +
                   "\"; " + ask_console + "\n",
         .status = 255,
         .commands = {cmd::parameters}},
        {.name = "OnlyEmptyLines",
         .parameters = "\n\n\n",
         .list = "usb0\n",
         .active = "x\n",
         .output = "FAIL console and driver: the console said nothing to \""s + cmd::parameters +
                   "\"; " + ask_console + "\n",
         .status = 255,
         .commands = {cmd::parameters}},
        // Four numbers after an empty line are not the answer the menu
        // reads: it reads the first line.
        {.name = "WordsAfterAnEmptyLine",
         .parameters = "\n\n0,0,0,0\n",
         .list = "usb0\n",
         .active = "x\n",
         .output =
             "FAIL console and driver: the console said an empty line, then (0,0,0,0), to \""s +
             cmd::parameters + "\"; " + ask_console + "\n",
         .status = 255,
         .commands = {cmd::parameters}},

        // The devices.
        {.name = "EmptyList",
         .list = "\n",
         .output = console_plain + no_list + fake_uncompared,
         .status = 255},
        {.name = "NoList",
         .list = std::nullopt,
         .output = console_plain + no_list + fake_uncompared,
         .status = 255},
        {.name = "ListOfANulByte",
         .list = "\0usb0\n"s,
         .output =
             console_plain + "FAIL devices: the driver lists none" + no_interface + fake_uncompared,
         .status = 255},
        {.name = "FullLineIsWhole",
         .list = "usb0," + long_x + "\n",
         .output = console_plain + devices_ok({"usb0", long_x}) + fake_active,
         .status = 0},
        {.name = "CutList",
         .list = "usb0," + long_y + "\n",
         .output = console_plain + devices_ok({"usb0"}) + cut_warning + fake_active,
         .status = 0},
        {.name = "CutRightAfterAName",
         .list = "usb0," + long_x + ",usb1\n",
         .output = console_plain + devices_ok({"usb0", long_x}) + cut_warning + fake_active,
         .status = 0},
        {.name = "CutWithNoWholeName",
         .list = long_y + "\n",
         .output =
             console_plain +
             "warn devices: the list was cut at 255 characters, within which it holds no whole "
             "name; some devices are not shown\n" +
             fake_uncompared,
         .status = 0},

        // -n NAME: one more line; nothing is made active.
        {.name = "NameListed",
         .arguments = {"-n", "usb1"},
         .list = "usb1,usb0\n",
         .output = console_plain + two + "ok   device [usb1]: listed\n" + fake_active,
         .status = 0},
        {.name = "LongNameListed",
         .arguments = {"--device=" + long_x},
         .list = "usb0," + long_x + ",usb1\n",
         .output = console_plain + devices_ok({"usb0", long_x}) + cut_warning + "ok   device [" +
                   long_x + "]: listed\n" + fake_active,
         .status = 0},
        {.name = "NameNotListed",
         .arguments = {"-n", "usb9"},
         .list = "usb1,usb0\n",
         .output = console_plain + two +
                   "FAIL device [usb9]: not listed; the driver lists [usb0] [usb1]\n" + fake_active,
         .status = 255},
        {.name = "PrefixIsNotTheName",
         .arguments = {"-n", "usb"},
         .list = "usb1,usb0\n",
         .output = console_plain + two +
                   "FAIL device [usb]: not listed; the driver lists [usb0] [usb1]\n" + fake_active,
         .status = 255},
        {.name = "BlankMakesAnotherName",
         .arguments = {"-n", "usb1"},
         .list = "usb0, usb1\n",
         .output = console_plain + devices_ok({" usb1", "usb0"}) +
                   "FAIL device [usb1]: not listed; the driver lists [ usb1] [usb0]\n" +
                   fake_active,
         .status = 255},
        {.name = "NameCutByTheList",
         .arguments = {"-n", long_y},
         .list = "usb0," + long_y + "\n",
         .output = console_plain + devices_ok({"usb0"}) + cut_warning + "FAIL device [" + long_y +
                   "]: not listed; the driver lists [usb0] and more past 255 characters\n" +
                   fake_active,
         .status = 255},
        {.name = "NameWithoutAList",
         .arguments = {"-n", "usb1"},
         .list = "\n",
         .output = console_plain + no_list +
                   "FAIL device [usb1]: not listed; the driver gives no device list\n" +
                   fake_uncompared,
         .status = 255},

        // The active device: its answer line as the driver words it.
        {.name = "ActiveAsWorded",
         .list = "usb0\n",
         .active = "  Active: [usb0] \r\nmore text\n",
         .output = console_plain + devices_ok({"usb0"}) + active_ok("  Active: [usb0] \r"),
         .status = 0},
        {.name = "ActiveAfterAnEmptyLine",
         .list = "usb0\n",
         .active = "\nActive is usb0\n",
         .output = console_plain + devices_ok({"usb0"}) + active_ok("Active is usb0"),
         .status = 0},
        // Only a listed name, whole, makes it ok: still status 0.
        {.name = "ActiveNamesNoDevice",
         .list = "usb0\n",
         .active = "No USB Radio devices are configured\n",
         .output = console_plain + devices_ok({"usb0"}) +
                   active_unnamed("No USB Radio devices are configured"),
         .status = 0},
        {.name = "ActiveNameInsideALongerOne",
         .list = "usb1\n",
         .active = "Active: usb10\n",
         .output = console_plain + devices_ok({"usb1"}) + active_unnamed("Active: usb10"),
         .status = 0},
        // Still followed by what was left on: the parameters came.
        {.name = "ActiveSaysNothing",
         .parameters = "0,0,1,0\n",
         .list = "usb0\n",
         .active = std::nullopt,
         .output =
             console_ok("Enabled", "Unkeyed") + devices_ok({"usb0"}) +
             "FAIL active device: the console said nothing to \"kedo2 active\"; ask the driver by "
             "hand: " +
             fake_pbx_program() + " -rx \"kedo2 active\"\n" + echo_warning,
         .status = 255},
    };
}

class CheckOnFake : public ::testing::TestWithParam<FakeCase> {
protected:
    FakePbx fake;
};

TEST_P(CheckOnFake, PrintsEachFindingAndSendsOnlyTheDataCommands)
{
    const FakeCase& c = GetParam();
    const auto answer = [](const std::optional<std::string>& text) {
        return text ? std::vector<std::string>{out(*text)} : std::vector<std::string>{};
    };
    fake.on(cmd::parameters, answer(c.parameters));
    fake.on(cmd::device_list, answer(c.list));
    fake.on(cmd::show_active, answer(c.active));
    // Anything else it sent would be logged and answered.
    fake.on("*", {out("unexpected\n")});

    SessionOptions options{{fake_menu_program(), "--check"}, fake.env(), Input::pipe};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    Session session(options);
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_EQ(session.output(), pbx_ok(fake_pbx_program()) + c.output);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckOnFake, ::testing::ValuesIn(fake_cases()), CaseName{});

// ---- The PBX executable ------------------------------------------------------

struct PbxCase {
    const char* name;
    const char* program;
    const char* pbx;
    std::string finding;
    // Written at `pbx` with mode 0644 before the check, or null: an answer
    // that would pass, had it been run, so that only the missing execute
    // permission fails.
    const char* unexecutable_script = nullptr;
};

class CheckPbxExecutable : public ::testing::TestWithParam<PbxCase> {};

// Nothing can be asked of a PBX that cannot be run: the one line, and no
// console is started (it would say why on stderr).
TEST_P(CheckPbxExecutable, FailsNamingThePathAndTriesNothingMore)
{
    const PbxCase& c = GetParam();
    if (c.unexecutable_script != nullptr) {
        ASSERT_TRUE(put_file(c.pbx, 0644, c.unexecutable_script));
    }
    Session session({{c.program, "--check", "-n", "usb0"}, {}, Input::pipe});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "FAIL PBX executable " + std::string(c.pbx) + ": " + c.finding + "\n");
    EXPECT_EQ(session.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Executables, CheckPbxExecutable,
    ::testing::Values(
        PbxCase{"Missing", KEDO2_NOPBX_MENU, KEDO2_NOPBX_PATH,
                "missing; is the PBX installed? this kedo2-tune was built for "s + KEDO2_NOPBX_PATH},
        // Root may run only what has an execute bit: sudo would not help.
        PbxCase{"NotExecutable", KEDO2_NOEXEC_MENU, KEDO2_NOEXEC_PBX,
                getuid() == 0 ? "has no execute bit, so not even root may run it; give it one "
                                "(chmod +x)"
                              : "not executable by this user; run it as a user who may use the "
                                "PBX console, for instance with sudo",
                "#!/bin/sh\necho 0,0,0,0\n"}),
    CaseName{});

// ---- Commands that cannot be started -------------------------------------------

// A command that cannot be started for want of a pipe, as its FAIL says.
std::string no_pipe(const std::string& command)
{
    return "cannot start the PBX console for \"" + command + "\": cannot open a pipe: " +
           std::strerror(EMFILE) +
           "; free some of this machine's resources (open files, processes) and try again\n";
}

// Room for one descriptor beside 0, 1 and 2: not enough for a pipe. (One,
// not none: a leak checker at exit still needs to open a file.)
std::vector<std::string> with_few_descriptors(const std::string& program, const char* arguments)
{
    return {"/bin/sh", "-c", "ulimit -n 4 && exec '" + program + "' " + arguments};
}

using CheckUnstartable = MenuOnFake;

TEST_F(CheckUnstartable, ParameterCommandEndsTheCheckSayingWhy)
{
    Session session({with_few_descriptors(fake_menu_program(), "--check"), fake.env(), Input::pipe});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(),
              pbx_ok(fake_pbx_program()) + "FAIL console and driver: " + no_pipe(cmd::parameters));
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), Commands{});
}

// Once the parameters came, the list and the active device are each worth
// trying, and what was left on is still told.
TEST_F(CheckUnstartable, LaterCommandsAreEachTriedAndFail)
{
    const std::string gate = fake.dir().file("gate");
    fake.on(cmd::parameters, {wait_for(gate), out("0,0,1,0\n")});
    Session session({{fake_menu_program(), "--check"}, fake.env(), Input::pipe});
    // The parameter command has started: from now on no pipe can be had.
    ASSERT_EQ(wait_for_commands(1), Commands{cmd::parameters});
    exhaust_descriptors(session.pid());
    write_file(gate, "");

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(),
              pbx_ok(fake_pbx_program()) + console_ok("Enabled", "Unkeyed") +
                  "FAIL devices: " + no_pipe(cmd::device_list) +
                  "FAIL active device: " + no_pipe(cmd::show_active) + echo_warning);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), Commands{cmd::parameters});
}

// A console that cannot be started after one that failed is told in its
// own words, not in those of the one before.
TEST_F(CheckUnstartable, CommandAfterAFailedOneIsToldForItself)
{
    const std::string gate = fake.dir().file("gate");
    fake.on(cmd::device_list, {wait_for(gate), out("usb0\n"), exit_with(1)});
    Session session({{fake_menu_program(), "--check"}, fake.env(), Input::pipe});
    ASSERT_EQ(wait_for_commands(2), (Commands{cmd::parameters, cmd::device_list}));
    exhaust_descriptors(session.pid());
    write_file(gate, "");

    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(),
              pbx_ok(fake_pbx_program()) + console_plain +
                  "FAIL devices: the PBX console ended with status 1 after \"" + cmd::device_list +
                  "\", saying (usb0); " + ask_console + "\nFAIL active device: " +
                  no_pipe(cmd::show_active));
    EXPECT_EQ(session.errors(), "");
}

// ---- Standard input and output -----------------------------------------------

// A line typed before or during the check is left for whatever reads the
// terminal next: here the shell that started it.
TEST(CheckInput, LineWaitingOnATerminalIsLeftUntouched)
{
    FakePbx fake;
    const std::string gate = fake.dir().file("gate");
    // The line is typed while the check waits for the console.
    fake.on(cmd::parameters, {wait_for(gate), out("0,0,0,0\n")});
    fake.on(cmd::device_list, {out("usb0\n")});
    Session session({{"/bin/sh", "-c",
                      "'" + std::string(fake_menu_program()) +
                          "' --check; echo \"status $?\"; IFS= read -r line; echo \"after: $line\""},
                     fake.env(), Input::terminal});
    session.send_line("typed ahead");
    write_file(gate, "");
    EXPECT_EQ(session.read_until("status 0\n"),
              pbx_ok(fake_pbx_program()) + console_plain + devices_ok({"usb0"}) + fake_active);
    // Had the check taken the first line, the shell would read this one.
    session.send_line("typed later");
    EXPECT_TRUE(session.expect("after: typed ahead\n"));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), all_three);
}

// The findings are the whole answer: a check whose findings cannot be
// written fails, though each of them is ok.
TEST(CheckOutput, UnwritableOutputEndsWith255AndAWriteError)
{
    FakePbx fake;
    fake.on(cmd::device_list, {out("usb0\n")});
    const std::string check = "exec '" + std::string(fake_menu_program()) + "' --check";
    {
        Session written({{"/bin/sh", "-c", check}, fake.env(), Input::pipe});
        EXPECT_EQ(written.wait_exit(), 0) << written.output();
    }
    Session session({{"/bin/sh", "-c", check + " >/dev/full"}, fake.env(), Input::pipe});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), "kedo2-tune: write error: "s + std::strerror(ENOSPC) + "\n");
}

// ---- The command line ------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;  // the one line that says what is wrong
};

std::string with_check(const std::string& action)
{
    return "kedo2-tune: '" + action + "' cannot go with --check, which changes nothing\n";
}

class CheckUsage : public ::testing::TestWithParam<UsageCase> {
protected:
    FakePbx fake;
};

TEST_P(CheckUsage, IsRefusedBeforeAnyCommand)
{
    const UsageCase& c = GetParam();
    SessionOptions options{{fake_menu_program()}, fake.env(), Input::pipe};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(session.errors(), c.error + "Try 'kedo2-tune --help' for more information.\n");
    EXPECT_EQ(fake.commands(), Commands{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CheckUsage,
    ::testing::Values(UsageCase{"Operand", {"--check", "usb0"}, "kedo2-tune: unexpected argument 'usb0'\n"},
                      UsageCase{"Value", {"--check=yes"}, "kedo2-tune: option '--check' takes no value\n"},
                      UsageCase{"NoShortForm", {"-c"}, "kedo2-tune: unknown option '-c'\n"},
                      // It only looks: an action is refused, wherever it stands.
                      UsageCase{"WithAnAction", {"--check", "--print"}, with_check("--print")},
                      UsageCase{"AfterAnAction", {"--echo=off", "--check"}, with_check("--echo")},
                      UsageCase{"FirstOfSeveralActionsNamed",
                                {"-n", "usb0", "--cos", "keyed", "--check", "--write", "--list"},
                                with_check("--cos")},
                      UsageCase{"WithASwap", {"--check", "--swap=usb1"}, with_check("--swap")}),
    CaseName{});

TEST(CheckUsageText, NamesTheOption)
{
    Session session({{fake_menu_program(), "--help"}, {}, Input::pipe});
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_NE(session.output().find("\n      --check  "), std::string::npos) << session.output();
}

// ---- The demo on the simulated node ----------------------------------------------

class CheckOnSimulator : public DemoOnSim {
protected:
    // --check and `arguments` on the demo; the simulator's fault, if any,
    // from the environment.
    Session& run(const sim::State& state, std::vector<std::string> arguments,
                 const std::string& fault = "")
    {
        EXPECT_TRUE(sim::write_state_file(state_path(), state));
        before_ = read_file(state_path());
        arguments.insert(arguments.begin(), "--check");
        SessionOptions options = demo(std::move(arguments));
        options.env.emplace_back("KEDO2_SIM_FAULT", fault);
        session_.emplace(std::move(options));
        return *session_;
    }

    // --check changes nothing on the node.
    void expect_state_untouched() const { EXPECT_EQ(read_file(state_path()), before_); }

    std::string before_;
    std::optional<Session> session_;
};

const std::string sim_active = active_ok("Active USB Radio device is [usb0]");
const std::string sim_devices = devices_ok({"usb0", "usb1", "usb_spare"});

TEST_F(CheckOnSimulator, HealthyNodeIsAllOk)
{
    Session& session = run(sim::default_state(), {"-n", "usb_spare"});
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), pbx_ok(sim_program()) + console_plain + sim_devices +
                                    "ok   device [usb_spare]: listed\n" + sim_active);
    EXPECT_EQ(session.errors(), "");
    expect_state_untouched();
}

TEST_F(CheckOnSimulator, WhatWasLeftOnIsWarnedAndLeftOn)
{
    sim::State state = sim::default_state();
    state.devices[0].current.echo = true;
    state.devices[0].current.cos = true;
    Session& session = run(state, {});
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), pbx_ok(sim_program()) + console_ok("Enabled", "Keyed") + sim_devices +
                                    sim_active + echo_warning + cos_warning);
    expect_state_untouched();
}

TEST_F(CheckOnSimulator, UnlistedNameFailsAndNothingIsMadeActive)
{
    Session& session = run(sim::default_state(), {"-n", "usb"});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(),
              pbx_ok(sim_program()) + console_plain + sim_devices +
                  "FAIL device [usb]: not listed; the driver lists [usb0] [usb1] [usb_spare]\n" +
                  sim_active);
    expect_state_untouched();
}

TEST_F(CheckOnSimulator, CutListIsWarned)
{
    sim::State state = sim::default_state();
    state.devices.push_back({std::string(300, 'z'), {}, {}});
    Session& session = run(state, {});
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), pbx_ok(sim_program()) + console_plain + sim_devices + cut_warning + sim_active);
}

struct SimFaultCase {
    const char* name;
    const char* fault;
    std::string output;  // after the PBX line
};

class CheckOnFaultySimulator : public CheckOnSimulator,
                               public ::testing::WithParamInterface<SimFaultCase> {};

// What a trainee meets on a node that does not work, in the console's own
// words.
TEST_P(CheckOnFaultySimulator, FailsShowingWhatTheConsoleSaid)
{
    const SimFaultCase& c = GetParam();
    Session& session = run(sim::default_state(), {"-n", "usb1"}, c.fault);
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), pbx_ok(sim_program()) + c.output);
    EXPECT_EQ(session.errors(), "");
    expect_state_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckOnFaultySimulator,
    ::testing::Values(
        SimFaultCase{"NotRunning", "not-running",
                     console_failed("kedo2-sim: the simulated PBX is not running, so there is no "
                                    "console to connect to",
                                    not_running_hint)},
        SimFaultCase{"ConsoleRefused", "console-refused",
                     console_failed("kedo2-sim: the simulated PBX refuses its console to this user",
                                    refused_hint)},
        SimFaultCase{"DriverNotLoaded", "driver-not-loaded",
                     console_failed("kedo2-sim: the simulated PBX has no USB radio driver loaded and "
                                    "knows no command 'kedo2 tune menu-support 0'",
                                    no_driver_hint)},
        SimFaultCase{"NoInterfaces", "no-interfaces",
                     console_plain + no_list +
                         "FAIL device [usb1]: not listed; the driver gives no device list\n"
                         "FAIL active device: the PBX console ended with status 1 after \"kedo2 "
                         "active\", saying (No USB Radio devices are configured); " +
                         no_interface_hint + "\n"}),
    CaseName{});

// The fault recorded in the state file is met the same way.
TEST_F(CheckOnSimulator, FaultInTheStateFileIsMetToo)
{
    sim::State state = sim::default_state();
    state.fault = sim::Fault::console_refused;
    Session& session = run(state, {});
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(),
              pbx_ok(sim_program()) +
                  console_failed("kedo2-sim: the simulated PBX refuses its console to this user",
                                 refused_hint));
    expect_state_untouched();
}

// Relayed through the fake, which logs each command: the same three, once
// each, against the simulator too.
TEST(CheckOnRelayedSimulator, SendsTheThreeDataCommandsOnly)
{
    TempDir dir;
    sim::State state = sim::default_state();
    state.devices[1].current.cos = true;
    state.active = 1;
    ASSERT_TRUE(sim::write_state_file(dir.file("state"), state));
    FakePbx fake;
    fake.forget(cmd::parameters);
    fake.forget(cmd::show_active);
    fake.on("*", {relay_to(sim_program())});
    Environment env = fake.env();
    for (auto& variable : sim_environment(dir.file("state")))
        env.push_back(std::move(variable));
    Session session({{fake_menu_program(), "--check", "-n", "usb0"}, env, Input::pipe});
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), pbx_ok(fake_pbx_program()) + console_ok("Disabled", "Keyed") +
                                    sim_devices + "ok   device [usb0]: listed\n" +
                                    active_ok("Active USB Radio device is [usb1]") + cos_warning);
    EXPECT_EQ(fake.commands(), all_three);
}

}  // namespace
}  // namespace kedo2::test
