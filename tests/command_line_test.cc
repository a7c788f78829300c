// The command line: what each argument list prints, where, with which
// status, and which console commands it sends; and -n on the simulated
// driver, where the named device really becomes the active one.
#include "sim/state.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KEDO2_VERSION
#error "KEDO2_VERSION must be the project's version"
#endif

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;

// What --help prints, as the program prints it: the tests below check its
// shape once and then expect exactly this text wherever the usage belongs.
std::string usage_text()
{
    Session session({{fake_menu_program(), "--help"}, {}, Input::pipe});
    EXPECT_EQ(session.wait_exit(), 0);
    return session.output();
}

// What follows the one line of every refusal.
std::string try_line(const std::string& program)
{
    return "Try '" + program + " --help' for more information.\n";
}

TEST(Usage, HelpIsAShortUsageThatNamesEveryOption)
{
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("Usage: kedo2-tune ", 0), 0u) << usage;
    for (const char* option : {"-n, --device=NAME", "-h, --help", "-V, --version", "--check",
                               "--timeout=SECONDS", "--dry-run", "--json", "--list", "--print", "--show", "--rx-voice-level=N",
                               "--tx-a-level=N", "--tx-b-level=N", "--echo=on|off", "--cos=keyed|unkeyed",
                               "--swap=NAME", "--write", "kedo2-tune(8)"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << " in\n" << usage;
    // The real program's help says nothing of the demo's simulator.
    for (const char* demo_only : {"KEDO2_SIM", "simulat", "kedo2-tune-demo"})
        EXPECT_EQ(usage.find(demo_only), std::string::npos) << demo_only << " in\n" << usage;
    EXPECT_EQ(usage.back(), '\n');
}

// The help's paragraph on exit statuses names each status the program ends
// with: 0, 255, and 128+N for a menu that a signal ended. Both programs.
TEST(Usage, HelpNamesEveryExitStatus)
{
    for (const char* program : {production_program(), demo_program()}) {
        SCOPED_TRACE(program);
        Session session({{program, "--help"}, {}, Input::pipe});
        EXPECT_EQ(session.wait_exit(), 0);
        const std::string usage = session.output();
        const std::size_t start = usage.find("\nExit status: ");
        ASSERT_NE(start, std::string::npos) << usage;
        std::string paragraph = usage.substr(start + 1, usage.find("\n\n", start + 1) - start - 1);
        for (char& c : paragraph) {
            if (c == '\n')
                c = ' ';
        }
        for (const char* status : {"Exit status: 0 when", "; 255 when", "; 128+N when signal N ended the menu",
                                   "130 for Ctrl-C", "--check: 255"})
            EXPECT_NE(paragraph.find(status), std::string::npos) << status << " in\n" << paragraph;
    }
}

// The usage lines, then a blank line before the description.
std::string usage_lines(const std::string& name)
{
    return "Usage: " + name + " [-n NAME]\n       " + name + " [-n NAME] [--timeout=SECONDS] [--dry-run] [--json] ACTION...\n       " +
           name + " --check [-n NAME] [--timeout=SECONDS]\n       " + name + " -h | -V\n\n";
}

// The usage speaks with the name of the program it comes from; the menu
// on the fake stands in for kedo2-tune.
TEST(Usage, EachProgramSpeaksWithItsOwnName)
{
    const struct {
        const char* program;
        std::string name;
    } programs[] = {
        {production_program(), "kedo2-tune"},
        {demo_program(), "kedo2-tune-demo"},
        {fake_menu_program(), "kedo2-tune"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        Session session({{p.program, "--help"}, {}, Input::pipe});
        EXPECT_EQ(session.wait_exit(), 0);
        const std::string usage = session.output();
        EXPECT_EQ(usage.rfind(usage_lines(p.name), 0), 0u) << usage;
        EXPECT_EQ(session.errors(), "");
    }
}

// The demo's help describes the demo: the simulated node it runs on, what
// its simulator reads, and its own manual page.
TEST(Usage, DemoHelpDescribesTheDemo)
{
    Session session({{demo_program(), "--help"}, {}, Input::pipe});
    EXPECT_EQ(session.wait_exit(), 0);
    const std::string usage = session.output();
    const std::string description = usage.substr(usage_lines("kedo2-tune-demo").size());
    EXPECT_EQ(description.rfind("Practise kedo2-tune, its menu and its actions, on a simulated radio node", 0), 0u)
        << usage;
    for (const char* item : {"KEDO2_SIM_STATE=FILE", "KEDO2_SIM_FAULT=NAME", "kedo2-tune-demo(1)",
                             "--timeout=SECONDS", "--swap=NAME"})
        EXPECT_NE(usage.find(item), std::string::npos) << item << " in\n" << usage;
    EXPECT_EQ(usage.find("kedo2-tune(8)"), std::string::npos) << usage;
    // Every fault the simulator knows, by the name it takes. The help's
    // lines may break between two names, never inside one.
    std::string words = usage;
    for (char& c : words) {
        if (c == '\n' || c == ',')
            c = ' ';
    }
    const std::string names = sim::fault_names(" ", " ");
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = std::min(names.find(' ', start), names.size());
        const std::string name = names.substr(start, end - start);
        EXPECT_NE(words.find(" " + name + " "), std::string::npos) << name << " in\n" << usage;
        start = end + 1;
    }
    EXPECT_EQ(session.errors(), "");
}

// A refused command line says what is wrong in one line and where the help
// is, in the name of the program that refused it; nothing else, on stdout
// or stderr, and no console command. The demo's simulator would write its
// state file for the --write.
TEST(Usage, RefusalPointsToTheHelpOfTheProgramThatRefused)
{
    const struct {
        const char* program;
        std::string name;
    } programs[] = {
        {demo_program(), "kedo2-tune-demo"},
        {fake_menu_program(), "kedo2-tune"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        FakePbx fake;
        Environment env = fake.env();
        const std::string state = fake.dir().file("sim-state");
        env.emplace_back("KEDO2_SIM_STATE", state);
        Session session({{p.program, "--write", "--echo=maybe"}, env, Input::pipe});
        session.send_eof();
        EXPECT_EQ(session.wait_exit(), 255);
        EXPECT_EQ(session.output(), "");
        EXPECT_EQ(session.errors(),
                  p.name + ": option '--echo' takes on or off, not 'maybe'\n" + try_line(p.name));
        EXPECT_EQ(fake.commands(), Commands{});
        EXPECT_NE(access(state.c_str(), F_OK), 0) << state;
    }
}

// How a case ends. Every case ends with `status`, `errors` on stderr and
// `commands` sent, and:
enum class Outcome {
    ends,     // with `output` on stdout
    menu,     // at the menu, `output` shown before its first prompt; the test
              // then leaves with 0
    refused,  // with the one line `errors` and the Try line on stderr, nothing
              // on stdout, status 255 and no console command
    usage,    // with the usage as its output
};

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments = {};  // after the program's path
    std::optional<std::string> list;          // the device list's answer; none: no answer
    std::string output = {};
    std::string errors = {};
    int status;
    Commands commands = {};
    Outcome outcome = Outcome::ends;
};

// A command line that is refused: `line` says what is wrong. The fake
// lists `list`, which nothing may ask for.
ArgumentCase refused(const char* name, std::vector<std::string> arguments, std::string line,
                     std::string list = "usb0")
{
    return {name, std::move(arguments), std::move(list), "", std::move(line), 255, {}, Outcome::refused};
}

constexpr char made_active[] = "Device made active\n";

// A menu after -n: the answer of "kedo2 active NAME", then the first pass.
std::string after_activation()
{
    return made_active + screen();
}

// With -n the parameters are fetched first, as a check that the console
// works, then the list, "kedo2 active NAME" and the first pass.
Commands activated(const std::string& name)
{
    return {cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, name), cmd::parameters,
            cmd::show_active};
}

// -n with a name that is not listed: the check and the list, nothing more.
const Commands not_activated = {cmd::parameters, cmd::device_list};

std::string version_line()
{
    return std::string("kedo2-tune ") + KEDO2_VERSION + " (PBX: " + fake_pbx_program() + ")\n";
}

const std::string long_x(250, 'x');  // "usb0," and these fill a line of 255
const std::string long_y(295, 'y');  // "usb0," and these run past the cut

std::vector<ArgumentCase> argument_cases()
{
    return {
        // No arguments: the dialogue as ever, no list fetched.
        {.name = "NoArguments",
         .list = "usb0,usb1",
         .output = screen(),
         .status = 0,
         .commands = {cmd::parameters, cmd::show_active},
         .outcome = Outcome::menu},
        {.name = "OptionsEndAtDoubleDash",
         .arguments = {"--"},
         .list = "usb0,usb1",
         .output = screen(),
         .status = 0,
         .commands = {cmd::parameters, cmd::show_active},
         .outcome = Outcome::menu},

        {.name = "HelpShort",
         .arguments = {"-h"},
         .list = "usb0",
         .status = 0,
         .outcome = Outcome::usage},
        {.name = "HelpLong",
         .arguments = {"--help"},
         .list = "usb0",
         .status = 0,
         .outcome = Outcome::usage},
        {.name = "HelpAbbreviated",
         .arguments = {"--he"},
         .list = "usb0",
         .status = 0,
         .outcome = Outcome::usage},
        {.name = "HelpBeforeDeviceSendsNothing",
         .arguments = {"-h", "-n", "usb1"},
         .list = "usb1",
         .status = 0,
         .outcome = Outcome::usage},
        {.name = "HelpGroupedWithUnknown",
         .arguments = {"-hx"},
         .list = "usb0",
         .status = 0,
         .outcome = Outcome::usage},
        {.name = "VersionShort",
         .arguments = {"-V"},
         .list = "usb0",
         .output = version_line(),
         .status = 0},
        {.name = "VersionLong",
         .arguments = {"--version"},
         .list = "usb0",
         .output = version_line(),
         .status = 0},

        refused("UnknownShortOption", {"-x"}, "kedo2-tune: unknown option '-x'\n"),
        refused("UnknownOptionInGroup", {"-xh"}, "kedo2-tune: unknown option '-x'\n"),
        refused("UnknownLongOption", {"--verbose"}, "kedo2-tune: unknown option '--verbose'\n"),
        refused("UnknownLongOptionWithValue", {"--colour=no"}, "kedo2-tune: unknown option '--colour=no'\n"),
        refused("ValueForAnOptionWithout", {"--help=yes"}, "kedo2-tune: option '--help' takes no value\n"),
        refused("ShortDeviceWithoutName", {"-n"}, "kedo2-tune: option '-n' needs a device name\n"),
        refused("LongDeviceWithoutName", {"--device"}, "kedo2-tune: option '--device' needs a device name\n"),
        refused("Operand", {"usb1"}, "kedo2-tune: unexpected argument 'usb1'\n", "usb1"),
        // Options end at the first operand: nothing after it is an option.
        refused("OperandBeforeHelp", {"usb1", "--help"}, "kedo2-tune: unexpected argument 'usb1'\n", "usb1"),
        refused("OperandAfterDevice", {"-n", "usb1", "usb2"},
                "kedo2-tune: unexpected argument 'usb2'\n", "usb1,usb2"),
        refused("OperandAfterDoubleDash", {"--", "-n"}, "kedo2-tune: unexpected argument '-n'\n"),
        refused("LoneDash", {"-"}, "kedo2-tune: unexpected argument '-'\n"),

        // The actions' values, each checked before anything is sent.
        refused("LevelTooHigh", {"--rx-voice-level=1000"},
                "kedo2-tune: option '--rx-voice-level' takes a level from 0 to 999, not '1000'\n"),
        refused("LevelFarTooHigh", {"--tx-a-level=99999999999999999999"},
                "kedo2-tune: option '--tx-a-level' takes a level from 0 to 999, not '99999999999999999999'\n"),
        refused("NegativeLevel", {"--tx-b-level=-1"},
                "kedo2-tune: option '--tx-b-level' takes a level from 0 to 999, not '-1'\n"),
        refused("SignedLevel", {"--tx-b-level=+5"},
                "kedo2-tune: option '--tx-b-level' takes a level from 0 to 999, not '+5'\n"),
        refused("LevelWithBlank", {"--rx-voice-level= 5"},
                "kedo2-tune: option '--rx-voice-level' takes a level from 0 to 999, not ' 5'\n"),
        refused("LevelWithNewline", {"--rx-voice-level=5\n"},
                "kedo2-tune: option '--rx-voice-level' takes a level from 0 to 999, not '5\n'\n"),
        refused("LevelNotANumber", {"--tx-a-level=high"},
                "kedo2-tune: option '--tx-a-level' takes a level from 0 to 999, not 'high'\n"),
        refused("EmptyLevel", {"--rx-voice-level="},
                "kedo2-tune: option '--rx-voice-level' takes a level from 0 to 999, not ''\n"),
        refused("LevelMissing", {"--tx-a-level"},
                "kedo2-tune: option '--tx-a-level' needs a level from 0 to 999\n"),
        refused("EchoOtherWord", {"--echo=yes"}, "kedo2-tune: option '--echo' takes on or off, not 'yes'\n"),
        refused("EchoOtherCase", {"--echo=ON"}, "kedo2-tune: option '--echo' takes on or off, not 'ON'\n"),
        refused("EchoMissing", {"--echo"}, "kedo2-tune: option '--echo' needs on or off\n"),
        refused("CosOtherWord", {"--cos=on"},
                "kedo2-tune: option '--cos' takes keyed or unkeyed, not 'on'\n"),
        refused("CosMissing", {"--cos"}, "kedo2-tune: option '--cos' needs keyed or unkeyed\n"),
        refused("SwapEmptyName", {"--swap="}, "kedo2-tune: option '--swap' needs a device name\n"),
        refused("SwapMissing", {"--swap"}, "kedo2-tune: option '--swap' needs a device name\n"),
        refused("ValueForAnActionWithout", {"--write=now"}, "kedo2-tune: option '--write' takes no value\n"),
        refused("AbbreviatedActionWithValue", {"--li=all"}, "kedo2-tune: option '--list' takes no value\n"),
        // The options it could be, in alphabetical order, "or" before the last.
        refused("AmbiguousAbbreviation", {"--tx=5"},
                "kedo2-tune: ambiguous option '--tx=5'; it could be --tx-a-level or --tx-b-level\n"),
        refused("AmbiguousAbbreviationOfThree", {"--t=5"},
                "kedo2-tune: ambiguous option '--t=5'; it could be --timeout, --tx-a-level or --tx-b-level\n"),
        refused("AmbiguousAbbreviationWithoutValue", {"--c"},
                "kedo2-tune: ambiguous option '--c'; it could be --check or --cos\n"),
        refused("BadValueAfterGoodOnes", {"-n", "usb0", "--write", "--print", "--echo=maybe"},
                "kedo2-tune: option '--echo' takes on or off, not 'maybe'\n"),
        refused("BadValueBeforeHelp", {"--cos=x", "--help"},
                "kedo2-tune: option '--cos' takes keyed or unkeyed, not 'x'\n"),
        // --timeout: seconds from 0 to 3600, for an action run or --check.
        refused("TimeoutPastItsHighest", {"--timeout=3601", "--write"},
                "kedo2-tune: option '--timeout' takes a number of seconds from 0 to 3600, not '3601'\n"),
        refused("TimeoutNegative", {"--timeout=-1", "--write"},
                "kedo2-tune: option '--timeout' takes a number of seconds from 0 to 3600, not '-1'\n"),
        refused("TimeoutNotANumber", {"--timeout=1s", "--write"},
                "kedo2-tune: option '--timeout' takes a number of seconds from 0 to 3600, not '1s'\n"),
        refused("TimeoutWithoutAnAction", {"--timeout=5"},
                "kedo2-tune: option '--timeout' goes with an action or --check\n"),
        // -n alone opens the menu: no action for the limit to bound, and
        // no device is made active.
        refused("TimeoutWithOnlyADevice", {"-n", "usb0", "--timeout=5"},
                "kedo2-tune: option '--timeout' goes with an action or --check\n"),
        {.name = "TimeoutAtItsHighest",
         .arguments = {"--timeout=3600", "--list"},
         .list = "usb1,usb0",
         .output = "usb0\nusb1\n",
         .status = 0,
         .commands = {cmd::parameters, cmd::device_list}},
        {.name = "TimeoutZeroIsNoLimit",
         .arguments = {"--list", "--timeout=0"},
         .list = "usb0",
         .output = "usb0\n",
         .status = 0,
         .commands = {cmd::parameters, cmd::device_list}},
        {.name = "HelpAfterActions",
         .arguments = {"--write", "--list", "-h"},
         .list = "usb0",
         .status = 0,
         .outcome = Outcome::usage},
        refused("OperandAfterActions", {"--write", "now"}, "kedo2-tune: unexpected argument 'now'\n"),

        // --json shapes what --show prints; --dry-run what an action run sends.
        refused("JsonWithoutShow", {"--json", "--print", "--write"},
                "kedo2-tune: option '--json' goes with --show\n"),
        refused("JsonAlone", {"--json"}, "kedo2-tune: option '--json' goes with --show\n"),
        refused("DryRunWithoutAction", {"--dry-run"}, "kedo2-tune: option '--dry-run' goes with an action\n"),
        refused("DryRunOfAMenu", {"--dry-run", "-n", "usb1"},
                "kedo2-tune: option '--dry-run' goes with an action\n"),
        refused("DryRunOfACheck", {"--check", "--dry-run"},
                "kedo2-tune: option '--dry-run' goes with an action\n"),
        refused("DryRunWithBadValue", {"--dry-run", "--rx-voice-level=1000"},
                "kedo2-tune: option '--rx-voice-level' takes a level from 0 to 999, not '1000'\n"),
        refused("ShowTakesNoValue", {"--show=json"}, "kedo2-tune: option '--show' takes no value\n"),

        // Listed names, in every spelling of the option.
        {.name = "DeviceShort",
         .arguments = {"-n", "usb1"},
         .list = "usb0,usb1,usb2",
         .output = after_activation(),
         .status = 0,
         .commands = activated("usb1"),
         .outcome = Outcome::menu},
        {.name = "DeviceJoined",
         .arguments = {"-nusb1"},
         .list = "usb0,usb1,usb2",
         .output = after_activation(),
         .status = 0,
         .commands = activated("usb1"),
         .outcome = Outcome::menu},
        {.name = "DeviceLong",
         .arguments = {"--device", "usb1"},
         .list = "usb0,usb1,usb2",
         .output = after_activation(),
         .status = 0,
         .commands = activated("usb1"),
         .outcome = Outcome::menu},
        {.name = "DeviceLongWithEquals",
         .arguments = {"--device=usb2"},
         .list = "usb0,usb1,usb2",
         .output = after_activation(),
         .status = 0,
         .commands = activated("usb2"),
         .outcome = Outcome::menu},
        {.name = "LastDeviceCounts",
         .arguments = {"-n", "usb0", "-n", "usb2"},
         .list = "usb0,usb2",
         .output = after_activation(),
         .status = 0,
         .commands = activated("usb2"),
         .outcome = Outcome::menu},
        {.name = "NameWithBlanks",
         .arguments = {"-n", " usb 1"},
         .list = "usb0, usb 1",
         .output = after_activation(),
         .status = 0,
         .commands = activated(" usb 1"),
         .outcome = Outcome::menu},
        {.name = "EmptyListedName",
         .arguments = {"-n", ""},
         .list = ",usb0",
         .output = after_activation(),
         .status = 0,
         .commands = activated(""),
         .outcome = Outcome::menu},
        {.name = "NameThatLooksLikeAnOption",
         .arguments = {"-n", "-V"},
         .list = "usb0,-V",
         .output = after_activation(),
         .status = 0,
         .commands = activated("-V"),
         .outcome = Outcome::menu},
        {.name = "LongNameEndingTheFullLine",
         .arguments = {"-n", long_x},
         .list = "usb0," + long_x,
         .output = after_activation(),
         .status = 0,
         .commands = activated(long_x),
         .outcome = Outcome::menu},
        {.name = "LongNameEndingRightAtTheCut",
         .arguments = {"-n", long_x},
         .list = "usb0," + long_x + ",usb1",
         .output = after_activation(),
         .status = 0,
         .commands = activated(long_x),
         .outcome = Outcome::menu},

        // Names that are not listed, byte for byte.
        {.name = "NotListed",
         .arguments = {"-n", "usb1"},
         .list = "usb2,usb0",
         .errors = "kedo2-tune: no USB device named [usb1]; the driver lists [usb0] [usb2]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "PrefixOfAListedName",
         .arguments = {"-n", "usb"},
         .list = "usb0,usb1",
         .errors = "kedo2-tune: no USB device named [usb]; the driver lists [usb0] [usb1]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "ListedNameIsAPrefix",
         .arguments = {"-n", "usb00"},
         .list = "usb0",
         .errors = "kedo2-tune: no USB device named [usb00]; the driver lists [usb0]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "OtherCase",
         .arguments = {"-n", "USB0"},
         .list = "usb0",
         .errors = "kedo2-tune: no USB device named [USB0]; the driver lists [usb0]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "BlankInTheListOnly",
         .arguments = {"-n", "usb1"},
         .list = "usb0, usb1",
         .errors = "kedo2-tune: no USB device named [usb1]; the driver lists [ usb1] [usb0]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "BlankInTheNameOnly",
         .arguments = {"-n", "usb1 "},
         .list = "usb0,usb1",
         .errors = "kedo2-tune: no USB device named [usb1 ]; the driver lists [usb0] [usb1]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "CarriageReturnInTheList",
         .arguments = {"-n", "usb1"},
         .list = "usb0,usb1\r",
         .errors = "kedo2-tune: no USB device named [usb1]; the driver lists [usb0] [usb1\\r]\n",
         .status = 255,
         .commands = not_activated},
        {.name = "LongNameCutByTheLine",
         .arguments = {"-n", long_y},
         .list = "usb0," + long_y,
         .errors = "kedo2-tune: no USB device named [" + long_y +
                   "]; the driver lists [usb0] and more past 255 characters\n",
         .status = 255,
         .commands = not_activated},
        {.name = "WhatTheCutLeftOfALongName",
         .arguments = {"-n", long_x},
         .list = "usb0," + long_y,
         .errors = "kedo2-tune: no USB device named [" + long_x +
                   "]; the driver lists [usb0] and more past 255 characters\n",
         .status = 255,
         .commands = not_activated},
        // A byte from 0x80 up after the cut is a byte like any other: the
        // name goes on past it.
        {.name = "NameCutBeforeByteFF",
         .arguments = {"-n", long_x},
         .list = "usb0," + long_x + "\xff,usb1",
         .errors = "kedo2-tune: no USB device named [" + long_x +
                   "]; the driver lists [usb0] and more past 255 characters\n",
         .status = 255,
         .commands = not_activated},
        {.name = "NameCutInsideAUtf8Character",
         .arguments = {"-n", long_x},
         .list = "usb0," + long_x + "\xc3\xa9,usb1",
         .errors = "kedo2-tune: no USB device named [" + long_x +
                   "]; the driver lists [usb0] and more past 255 characters\n",
         .status = 255,
         .commands = not_activated},
        {.name = "OnlyNameCut",
         .arguments = {"-n", long_y},
         .list = long_y,
         .errors = "kedo2-tune: no USB device named [" + long_y +
                   "]; the driver lists no whole name within 255 characters\n",
         .status = 255,
         .commands = not_activated},
        {.name = "NameLongerThanAnyLine",
         .arguments = {"-n", std::string(400, 'z')},
         .list = "usb0",
         .errors = "kedo2-tune: no USB device named [" + std::string(400, 'z') +
                   "]; the driver lists [usb0]\n",
         .status = 255,
         .commands = not_activated},

        // No list to look in.
        {.name = "NoAnswer",
         .arguments = {"-n", "usb1"},
         .list = std::nullopt,
         .errors = "kedo2-tune: no USB device named [usb1]; the driver gives no device list\n",
         .status = 255,
         .commands = not_activated},
        {.name = "EmptyAnswer",
         .arguments = {"-n", "usb1"},
         .list = "",
         .errors = "kedo2-tune: no USB device named [usb1]; the driver gives no device list\n",
         .status = 255,
         .commands = not_activated},
    };
}

class CommandLine : public ::testing::TestWithParam<ArgumentCase> {
protected:
    FakePbx fake;
};

TEST_P(CommandLine, PrintsSendsAndEndsAsExpected)
{
    const ArgumentCase& c = GetParam();
    fake.on(cmd::show_active, {out(active_answer)});
    // No list: the command answers nothing at all.
    fake.on(cmd::device_list, c.list ? std::vector<std::string>{out(*c.list + "\n")} : std::vector<std::string>{});
    // Every "kedo2 active NAME" answers alike; which one was sent is in the log.
    fake.on("*", {out(made_active)});

    SessionOptions options{{fake_menu_program()}, fake.env(), Input::pipe};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    Session session(options);

    if (c.outcome == Outcome::menu) {
        EXPECT_EQ(session.read_until(pass_prompt), c.output);
        session.send_line("0");
        EXPECT_EQ(session.wait_exit(), 0);
    } else {
        // Nothing is read here: a program that went on to the menu by
        // mistake ends at its prompt at once instead of waiting out the
        // guard.
        session.send_eof();
        EXPECT_EQ(session.wait_exit(), c.status);
        EXPECT_EQ(session.output(), c.outcome == Outcome::usage ? usage_text() : c.output);
    }
    EXPECT_EQ(session.errors(), c.outcome == Outcome::refused ? c.errors + try_line("kedo2-tune") : c.errors);
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(ArgumentLists, CommandLine, ::testing::ValuesIn(argument_cases()),
                         CaseName{});

// Whether any user may run the program at `path`: every folder above it
// searchable by others, and the program executable by them.
bool anyone_may_run(std::string path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) == -1 || (status.st_mode & S_IXOTH) == 0)
        return false;
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/')) {
        path.resize(slash);
        if (stat(path.c_str(), &status) == -1 || (status.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

// The device asked for cannot be made active when its command cannot even
// be started: the program must end, not go on tuning whichever device is
// active. The menu runs as a user of its own allowed three processes:
// itself, and the consoles of the parameter check and of the list, which
// live on after their answers; so the fork for "kedo2 active usb1" fails.
TEST(DeviceOption, ActivationThatCannotBeStartedEndsTheProgram)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run the menu as another user";
    for (const char* program : {fake_menu_program(), fake_pbx_program()}) {
        if (!anyone_may_run(program))
            GTEST_SKIP() << "another user may not run " << program
                         << " where this build put it (a folder of mode 0700 above it?)";
    }
    FakePbx fake;
    ASSERT_EQ(chmod(fake.dir().path().c_str(), 0777), 0) << std::strerror(errno);
    // The parameter check's console and the list's stay alive, each after
    // its answer, so that the activation is the third process of this user.
    fake.on(cmd::parameters,
            {out(parameters_answer), close_output, wait_for(fake.dir().file("never"))});
    fake.on(cmd::device_list,
            {out("usb0,usb1\n"), close_output, wait_for(fake.dir().file("never"))});
    // Of this test alone: no other process of the machine counts against it.
    const std::string user = std::to_string(60000 + getpid() % 5000);
    Environment env = fake.env();
    // LeakSanitizer's checker needs a process of its own at the end, which
    // this user may not have.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
                                         ":detect_leaks=0");
    Session session({{"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                      "/usr/bin/prlimit", "--nproc=3", "--", fake_menu_program(), "-n", "usb1"},
                     env});

    EXPECT_EQ(session.wait_exit(), 255);
    const std::string reason = std::strerror(EAGAIN);
    EXPECT_EQ(session.errors(), "Error: cannot fork: " + reason +
                                    "\nError getting response from Asterisk: " + reason + "\n");
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(fake.commands(), not_activated);
}

// ---- The version ------------------------------------------------------------

TEST(Version, NamesThePbxEachProgramWasBuiltFor)
{
    const struct {
        const char* program;
        const char* name;  // the name it speaks with
        std::string pbx;
    } programs[] = {
        {production_program(), "kedo2-tune", KEDO2_PBX_EXECUTABLE},
        {demo_program(), "kedo2-tune-demo", sim_program()},
        {fake_menu_program(), "kedo2-tune", fake_pbx_program()},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        Session session({{p.program, "--version"}, {}, Input::pipe});
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.output(), std::string(p.name) + " " + KEDO2_VERSION + " (PBX: " + p.pbx + ")\n");
        EXPECT_EQ(session.errors(), "");
    }
}

// The package's version is the program's: debian/changelog's latest entry
// repeats the project's version.
TEST(Version, DebianChangelogRepeatsIt)
{
    const std::string changelog = read_file(std::string(KEDO2_SOURCE_DIR) + "/debian/changelog");
    const std::string first_line = changelog.substr(0, changelog.find('\n'));
    EXPECT_EQ(first_line.rfind(std::string("kedo2-tune (") + KEDO2_VERSION + ") ", 0), 0u) << first_line;
}

// ---- -h and -V on an output that cannot be written -----------------------------

enum class Unwritable { closed, full_device, terminal_gone };

struct UnwritableCase {
    const char* name;
    const char* option;
    Unwritable output;
    int error;  // what the write fails with
};

class UnwritableOutput : public ::testing::TestWithParam<UnwritableCase> {};

// The usage or the version line is the whole answer: one that does not
// arrive is a failure, and says why. On a terminal whose other side has
// gone, the failed write is the only sign: a line-buffered stream drops
// what it could not write, so the last flush has nothing left to fail on.
TEST_P(UnwritableOutput, HelpAndVersionEndWith255SayingWhy)
{
    const UnwritableCase& c = GetParam();
    Launch launch;
    launch.argv = {fake_menu_program(), c.option};
    int terminal = -1;
    switch (c.output) {
    case Unwritable::closed:
        launch.out = Stream::closed();
        break;
    case Unwritable::full_device:
        launch.out = Stream::file("/dev/full", O_WRONLY);
        break;
    case Unwritable::terminal_gone: {
        // The program's side of a pseudo-terminal whose other side is
        // closed before the program starts. The C library still takes it
        // for a terminal (by its device number) and buffers it by line.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_NE(master, -1) << std::strerror(errno);
        ASSERT_EQ(grantpt(master), 0) << std::strerror(errno);
        ASSERT_EQ(unlockpt(master), 0) << std::strerror(errno);
        const char* name = ptsname(master);
        ASSERT_NE(name, nullptr);
        terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        close(master);
        ASSERT_NE(terminal, -1) << std::strerror(errno);
        launch.out = Stream::descriptor(terminal);
        break;
    }
    }
    Program program;
    const bool started = program.start(launch);
    if (terminal != -1)
        close(terminal);
    ASSERT_TRUE(started) << program.problem();
    const Program::Exit exit = program.wait_exit(Program::Clock::now() + hang_guard);
    ASSERT_EQ(exit.how, Program::Exit::How::exited) << program.describe();
    EXPECT_EQ(exit.code, 255);
    EXPECT_EQ(program.errors(), std::string("kedo2-tune: write error: ") + std::strerror(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UnwritableOutput,
    ::testing::Values(UnwritableCase{"HelpOnClosedOutput", "--help", Unwritable::closed, EBADF},
                      UnwritableCase{"VersionOnClosedOutput", "-V", Unwritable::closed, EBADF},
                      UnwritableCase{"HelpOnFullDevice", "-h", Unwritable::full_device, ENOSPC},
                      UnwritableCase{"VersionOnFullDevice", "--version", Unwritable::full_device, ENOSPC},
                      UnwritableCase{"HelpOnATerminalThatHungUp", "-h", Unwritable::terminal_gone, EIO},
                      UnwritableCase{"VersionOnATerminalThatHungUp", "-V", Unwritable::terminal_gone, EIO}),
    CaseName{});

// ---- -n on the simulated driver ---------------------------------------------

// The demo, started with `arguments`, on a state of the test's own.
class DeviceOnSimulator : public DemoOnSim {
protected:
    Session& start(const sim::State& state, std::vector<std::string> arguments)
    {
        EXPECT_TRUE(sim::write_state_file(state_path(), state));
        session_.emplace(demo(std::move(arguments)));
        return *session_;
    }

    std::string active_after() const
    {
        const std::optional<sim::State> state = sim::read_state_file(state_path());
        if (!state || state->active >= state->devices.size())
            return "(none)";
        return state->devices[state->active].name;
    }

    std::optional<Session> session_;
};

TEST_F(DeviceOnSimulator, NamedDeviceIsActiveFromTheFirstMenuOn)
{
    sim::State state = sim::default_state();
    state.devices.push_back({" left side", {}, {}});
    state.devices[1].current = state.devices[1].saved = {612, 480, 333, true, false};
    state.devices.back().current = state.devices.back().saved = {111, 222, 444, false, true};
    const struct {
        std::string name;
        const char* echo_line;
        const char* levels;
    } cases[] = {
        {"usb1", "E) Toggle Echo Mode (currently Enabled)\n",
         "  Rx voice level: 612\n  Tx A level: 480\n  Tx B level: 333\n"},
        {" left side", "K) Toggle COS (currently Keyed)\n",
         "  Rx voice level: 111\n  Tx A level: 222\n  Tx B level: 444\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-n [" + c.name + "]");
        Session& session = start(state, {"-n", c.name});
        const std::string first = session.read_until(pass_prompt);
        EXPECT_NE(first.find("\nActive USB Radio device is [" + c.name + "]\n1) Select USB device\n"),
                  std::string::npos)
            << first;
        EXPECT_NE(first.find(c.echo_line), std::string::npos) << first;

        session.send_line("P");
        const std::string printed = session.read_until(pass_prompt);
        EXPECT_NE(printed.find("USB Radio device [" + c.name + "]:\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.levels), std::string::npos) << printed;
        session.send_line("0");
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.errors(), "");
        EXPECT_EQ(active_after(), c.name);
    }
}

TEST_F(DeviceOnSimulator, UnlistedNameChangesNothingAndFails)
{
    Session& session = start(sim::default_state(), {"--device=usb"});
    session.send_eof();  // a menu started by mistake ends at once
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              "kedo2-tune-demo: no USB device named [usb]; the driver lists [usb0] [usb1] [usb_spare]\n");
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(active_after(), "usb0");
}

}  // namespace
}  // namespace kedo2::test
