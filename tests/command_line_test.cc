// The command line: what each argument list prints, where, with which
// status, and which console commands it sends; and -n on the simulated
// driver, where the named device really becomes the active one.
#include "sim/state.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(Usage, HelpIsAShortUsageThatNamesEveryOption)
{
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("Usage: kedo2-tune ", 0), 0u) << usage;
    for (const char* option : {"-n, --device=NAME", "-h, --help", "-V, --version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << " in\n" << usage;
    EXPECT_EQ(usage.back(), '\n');
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program's path
    std::optional<std::string> list;     // the device list's answer; none: no answer
    // The outcome. A case that reaches the menu shows `output` before its
    // first prompt; the test then leaves with 0. `usage_after_error` adds
    // the usage after `errors`; `usage_output` makes the usage the output.
    std::string output;
    std::string errors;
    int status;
    Commands commands;
    bool reaches_menu = false;
    bool usage_after_error = false;
    bool usage_output = false;
};

constexpr char made_active[] = "Device made active\n";

// A menu after -n: the answer of "kedo2 active NAME", then the first pass.
std::string after_activation()
{
    return made_active + screen();
}

Commands activated(const std::string& name)
{
    return {cmd::device_list, cmd::with(cmd::make_active, name), cmd::parameters, cmd::show_active};
}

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
        {"NoArguments", {}, "usb0,usb1", screen(), "", 0, {cmd::parameters, cmd::show_active}, true},
        {"OptionsEndAtDoubleDash", {"--"}, "usb0,usb1", screen(), "", 0, {cmd::parameters, cmd::show_active}, true},

        {"HelpShort", {"-h"}, "usb0", "", "", 0, {}, false, false, true},
        {"HelpLong", {"--help"}, "usb0", "", "", 0, {}, false, false, true},
        {"HelpAbbreviated", {"--he"}, "usb0", "", "", 0, {}, false, false, true},
        {"HelpBeforeDeviceSendsNothing", {"-h", "-n", "usb1"}, "usb1", "", "", 0, {}, false, false, true},
        {"HelpGroupedWithUnknown", {"-hx"}, "usb0", "", "", 0, {}, false, false, true},
        {"VersionShort", {"-V"}, "usb0", version_line(), "", 0, {}},
        {"VersionLong", {"--version"}, "usb0", version_line(), "", 0, {}},

        {"UnknownShortOption", {"-x"}, "usb0", "", "kedo2-tune: unknown option '-x'\n", 255, {}, false, true},
        {"UnknownOptionInGroup", {"-xh"}, "usb0", "", "kedo2-tune: unknown option '-x'\n", 255, {}, false, true},
        {"UnknownLongOption", {"--verbose"}, "usb0", "",
         "kedo2-tune: unknown option '--verbose'\n", 255, {}, false, true},
        {"UnknownLongOptionWithValue", {"--colour=no"}, "usb0", "",
         "kedo2-tune: unknown option '--colour=no'\n", 255, {}, false, true},
        {"ValueForAnOptionWithout", {"--help=yes"}, "usb0", "",
         "kedo2-tune: option '--help' takes no value\n", 255, {}, false, true},
        {"ShortDeviceWithoutName", {"-n"}, "usb0", "",
         "kedo2-tune: option '-n' needs a device name\n", 255, {}, false, true},
        {"LongDeviceWithoutName", {"--device"}, "usb0", "",
         "kedo2-tune: option '--device' needs a device name\n", 255, {}, false, true},
        {"Operand", {"usb1"}, "usb1", "", "kedo2-tune: unexpected argument 'usb1'\n", 255, {}, false, true},
        // Options end at the first operand: nothing after it is an option.
        {"OperandBeforeHelp", {"usb1", "--help"}, "usb1", "", "kedo2-tune: unexpected argument 'usb1'\n", 255, {}, false, true},
        {"OperandAfterDevice", {"-n", "usb1", "usb2"}, "usb1,usb2", "",
         "kedo2-tune: unexpected argument 'usb2'\n", 255, {}, false, true},
        {"OperandAfterDoubleDash", {"--", "-n"}, "usb0", "",
         "kedo2-tune: unexpected argument '-n'\n", 255, {}, false, true},
        {"LoneDash", {"-"}, "usb0", "", "kedo2-tune: unexpected argument '-'\n", 255, {}, false, true},

        // Listed names, in every spelling of the option.
        {"DeviceShort", {"-n", "usb1"}, "usb0,usb1,usb2", after_activation(), "", 0, activated("usb1"), true},
        {"DeviceJoined", {"-nusb1"}, "usb0,usb1,usb2", after_activation(), "", 0, activated("usb1"), true},
        {"DeviceLong", {"--device", "usb1"}, "usb0,usb1,usb2", after_activation(), "", 0, activated("usb1"), true},
        {"DeviceLongWithEquals", {"--device=usb2"}, "usb0,usb1,usb2", after_activation(), "", 0, activated("usb2"), true},
        {"LastDeviceCounts", {"-n", "usb0", "-n", "usb2"}, "usb0,usb2", after_activation(), "", 0, activated("usb2"), true},
        {"NameWithBlanks", {"-n", " usb 1"}, "usb0, usb 1", after_activation(), "", 0, activated(" usb 1"), true},
        {"EmptyListedName", {"-n", ""}, ",usb0", after_activation(), "", 0, activated(""), true},
        {"NameThatLooksLikeAnOption", {"-n", "-V"}, "usb0,-V", after_activation(), "", 0, activated("-V"), true},
        {"LongNameEndingTheFullLine", {"-n", long_x}, "usb0," + long_x, after_activation(), "", 0, activated(long_x), true},
        {"LongNameEndingRightAtTheCut", {"-n", long_x}, "usb0," + long_x + ",usb1", after_activation(), "", 0,
         activated(long_x), true},

        // Names that are not listed, byte for byte.
        {"NotListed", {"-n", "usb1"}, "usb2,usb0", "",
         "kedo2-tune: no USB device named [usb1]; the driver lists [usb0] [usb2]\n", 255, {cmd::device_list}},
        {"PrefixOfAListedName", {"-n", "usb"}, "usb0,usb1", "",
         "kedo2-tune: no USB device named [usb]; the driver lists [usb0] [usb1]\n", 255, {cmd::device_list}},
        {"ListedNameIsAPrefix", {"-n", "usb00"}, "usb0", "",
         "kedo2-tune: no USB device named [usb00]; the driver lists [usb0]\n", 255, {cmd::device_list}},
        {"OtherCase", {"-n", "USB0"}, "usb0", "",
         "kedo2-tune: no USB device named [USB0]; the driver lists [usb0]\n", 255, {cmd::device_list}},
        {"BlankInTheListOnly", {"-n", "usb1"}, "usb0, usb1", "",
         "kedo2-tune: no USB device named [usb1]; the driver lists [ usb1] [usb0]\n", 255, {cmd::device_list}},
        {"BlankInTheNameOnly", {"-n", "usb1 "}, "usb0,usb1", "",
         "kedo2-tune: no USB device named [usb1 ]; the driver lists [usb0] [usb1]\n", 255, {cmd::device_list}},
        {"CarriageReturnInTheList", {"-n", "usb1"}, "usb0,usb1\r", "",
         "kedo2-tune: no USB device named [usb1]; the driver lists [usb0] [usb1\r]\n", 255, {cmd::device_list}},
        {"LongNameCutByTheLine", {"-n", long_y}, "usb0," + long_y, "",
         "kedo2-tune: no USB device named [" + long_y + "]; the driver lists [usb0] and more past 255 characters\n",
         255, {cmd::device_list}},
        {"WhatTheCutLeftOfALongName", {"-n", long_x}, "usb0," + long_y, "",
         "kedo2-tune: no USB device named [" + long_x + "]; the driver lists [usb0] and more past 255 characters\n",
         255, {cmd::device_list}},
        {"OnlyNameCut", {"-n", long_y}, long_y, "",
         "kedo2-tune: no USB device named [" + long_y + "]; the driver lists no whole name within 255 characters\n",
         255, {cmd::device_list}},
        {"NameLongerThanAnyLine", {"-n", std::string(400, 'z')}, "usb0", "",
         "kedo2-tune: no USB device named [" + std::string(400, 'z') + "]; the driver lists [usb0]\n", 255,
         {cmd::device_list}},

        // No list to look in.
        {"NoAnswer", {"-n", "usb1"}, std::nullopt, "",
         "kedo2-tune: no USB device named [usb1]; the driver gives no device list\n", 255, {cmd::device_list}},
        {"EmptyAnswer", {"-n", "usb1"}, "", "",
         "kedo2-tune: no USB device named [usb1]; the driver gives no device list\n", 255, {cmd::device_list}},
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

    SessionOptions options{{fake_menu_program()}, fake.env(), Input::terminal};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    Session session(options);

    if (c.reaches_menu) {
        EXPECT_EQ(session.read_until(pass_prompt), c.output);
        session.send_line("0");
        EXPECT_EQ(session.wait_exit(), 0);
    } else {
        EXPECT_EQ(session.wait_exit(), c.status);
        EXPECT_EQ(session.output(), c.usage_output ? usage_text() : c.output);
    }
    EXPECT_EQ(session.errors(), c.usage_after_error ? c.errors + usage_text() : c.errors);
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(ArgumentLists, CommandLine, ::testing::ValuesIn(argument_cases()),
                         CaseName{});

// ---- The version ------------------------------------------------------------

TEST(Version, NamesThePbxEachProgramWasBuiltFor)
{
    const struct {
        const char* program;
        std::string pbx;
    } programs[] = {
        {production_program(), KEDO2_PBX_EXECUTABLE},
        {demo_program(), sim_program()},
        {fake_menu_program(), fake_pbx_program()},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        Session session({{p.program, "--version"}, {}, Input::pipe});
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.output(), std::string("kedo2-tune ") + KEDO2_VERSION + " (PBX: " + p.pbx + ")\n");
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

// ---- -n on the simulated driver ---------------------------------------------

// The demo, started with `arguments`, on a state of the test's own.
class DeviceOnSimulator : public ::testing::Test {
protected:
    Session& start(const sim::State& state, std::vector<std::string> arguments)
    {
        EXPECT_TRUE(sim::write_state_file(dir_.file("state"), state));
        arguments.insert(arguments.begin(), demo_program());
        session_.emplace(SessionOptions{
            arguments, {{"KEDO2_SIM_STATE", dir_.file("state")}, {"KEDO2_SIM_PACE", "0"}}});
        return *session_;
    }

    std::string active_after() const
    {
        const std::optional<sim::State> state = sim::read_state_file(dir_.file("state"));
        if (!state || state->active >= state->devices.size())
            return "(none)";
        return state->devices[state->active].name;
    }

    TempDir dir_;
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
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(),
              "kedo2-tune: no USB device named [usb]; the driver lists [usb0] [usb1] [usb_spare]\n");
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(active_after(), "usb0");
}

}  // namespace
}  // namespace kedo2::test
