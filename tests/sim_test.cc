// The simulated PBX console: its state file, and the driver commands run
// as the menu runs them, one child process each.
#include "sim/state.h"
#include "support/proc.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::sim {

// Failure messages show a state as its file text.
void PrintTo(const State& state, std::ostream* os)
{
    *os << "\n" << format_state(state);
}

}  // namespace kedo2::sim

namespace {

using namespace std::chrono_literals;
using kedo2::sim::Device;
using kedo2::sim::Keying;
using kedo2::sim::Levels;
using kedo2::sim::State;
using kedo2::sim::Transmitter;
using kedo2::test::Environment;
using kedo2::test::Input;
using kedo2::test::Program;
using kedo2::test::Session;
using kedo2::test::SessionOptions;
using kedo2::test::Stream;
using kedo2::test::TempDir;
using kedo2::test::read_file;
using kedo2::test::write_file;
using Clock = std::chrono::steady_clock;

Levels levels(int rx, int tx_a, int tx_b, bool echo = false, bool cos = false)
{
    return Levels{rx, tx_a, tx_b, echo, cos};
}

Device device(std::string name, Levels current = {}, std::optional<Levels> saved = std::nullopt)
{
    return Device{std::move(name), current, saved.value_or(current)};
}

// ---- The state file ---------------------------------------------------------

struct OddName {
    const char* label;
    std::string name;
};

const std::vector<OddName> odd_names = {
    {"empty", ""},
    {"blank", " "},
    {"blanks around", "  usb0  "},
    {"comma", "usb0,usb1"},
    {"carriage return", "usb0\r"},
    {"newline escaped", std::string("line\none")},
    {"tab", "a\tb"},
    {"quote and backslash", "say \"hi\" \\ there\\"},
    {"escape look-alike", "\\x41\\n"},
    {"control and high bytes", std::string("\x01\x1f\x7f\x80\xff", 5)},
    {"utf-8", "r\xc3\xa4" "dio"},
    {"comment look-alike", "# not a comment"},
    {"device line look-alike", "device \"x\""},
    {"very long", std::string(300, 'n') + "," + std::string(40, 'x')},
};

TEST(SimStateFormatTest, OddNamesSurviveTheRoundTrip)
{
    for (const OddName& odd : odd_names) {
        SCOPED_TRACE(odd.label);
        State state;
        state.devices = {device("usb0", levels(0, 999, 1, true, false)),
                         device(odd.name, levels(999, 0, 500, false, true), levels(1, 2, 3, true, true))};
        state.active = 1;
        const std::string text = kedo2::sim::format_state(state);
        // Every device takes exactly three lines, whatever its name holds.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 3 * 2) << text;
        std::string error;
        const std::optional<State> parsed = kedo2::sim::parse_state(text, &error);
        ASSERT_TRUE(parsed) << error << "\n" << text;
        EXPECT_EQ(*parsed, state);
    }
}

TEST(SimStateFormatTest, KeyedTransmitterAndAllDevicesSurviveTheFile)
{
    TempDir dir;
    const std::string path = dir.file("state");
    State state;
    for (const OddName& odd : odd_names)
        state.devices.push_back(device(odd.name, levels(7, 8, 9, true, true), levels(1, 2, 3)));
    state.active = state.devices.size() - 1;
    state.transmitter = Transmitter{Keying::tx_b, 4242};

    ASSERT_TRUE(kedo2::sim::write_state_file(path, state)) << std::strerror(errno);
    std::string error;
    const std::optional<State> read = kedo2::sim::read_state_file(path, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, state);
    // The temporary file was renamed, not left behind; only the state remains.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state"});
}

TEST(SimStateFormatTest, HandWrittenTextWithCommentsParses)
{
    const std::string text =
        "# two radios, the second one active\n"
        "kedo2-sim-state 1\n"
        "active 1\n"
        "transmitter unkeyed\n"
        "\n"
        "device \"left\"\n"
        "current rx 300 txa 400 txb 010 echo on cos unkeyed\n"
        "saved   rx 300 txa 400 txb 10  echo off cos unkeyed\n"
        "device \"right,\\r\"\n"
        "current rx 0 txa 999 txb 5 echo off cos keyed\n"
        "saved rx 0 txa 999 txb 5 echo off cos keyed\n";
    std::string error;
    const std::optional<State> parsed = kedo2::sim::parse_state(text, &error);
    ASSERT_TRUE(parsed) << error;
    State expected;
    expected.devices = {device("left", levels(300, 400, 10, true), levels(300, 400, 10)),
                        device("right,\r", levels(0, 999, 5, false, true))};
    expected.active = 1;
    EXPECT_EQ(*parsed, expected);
}

TEST(SimStateFormatTest, CorruptTextIsRejectedWithItsLine)
{
    const std::string head = "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\n";
    const std::string good_device =
        "device \"usb0\"\ncurrent rx 1 txa 2 txb 3 echo off cos unkeyed\n"
        "saved rx 1 txa 2 txb 3 echo off cos unkeyed\n";
    const auto with_current = [&](const std::string& current) {
        return head + "device \"usb0\"\n" + current + "\nsaved rx 1 txa 2 txb 3 echo off cos unkeyed\n";
    };
    struct Case {
        const char* label;
        std::string text;
        const char* reason;  // part of the error
    };
    const Case cases[] = {
        {"empty", "", "empty"},
        {"no header", "active 0\n", "line 1"},
        {"other version", "kedo2-sim-state 2\nactive 0\n", "version 2"},
        {"truncated", head + good_device.substr(0, good_device.size() - 1), "line 6"},
        {"level too high", with_current("current rx 1000 txa 2 txb 3 echo off cos unkeyed"), "line 5"},
        {"negative level", with_current("current rx -1 txa 2 txb 3 echo off cos unkeyed"), "line 5"},
        {"level with sign", with_current("current rx +1 txa 2 txb 3 echo off cos unkeyed"), "line 5"},
        {"bad echo", with_current("current rx 1 txa 2 txb 3 echo 1 cos unkeyed"), "line 5"},
        {"missing field", with_current("current rx 1 txa 2 txb 3 echo off"), "line 5"},
        {"saved first", with_current("saved rx 1 txa 2 txb 3 echo off cos unkeyed"), "line 5"},
        {"device without saved values", head + "device \"usb0\"\ncurrent rx 1 txa 2 txb 3 echo off cos unkeyed\n",
         "saved"},
        {"active out of range", "kedo2-sim-state 1\nactive 1\ntransmitter unkeyed\n" + good_device,
         "active"},
        {"bad transmitter", "kedo2-sim-state 1\nactive 0\ntransmitter tx-a\n" + good_device, "line 3"},
        {"unquoted name", head + "device usb0\n", "line 4"},
        {"raw quote in name", head + "device \"us\"b0\"\n", "line 4"},
        {"unknown escape", head + "device \"usb\\q\"\n", "line 4"},
        {"short hex escape", head + "device \"usb\\x4\"\n", "line 4"},
        {"escaped NUL", head + "device \"usb\\x00\"\n", "line 4"},
        {"raw NUL", head + "device \"us" + std::string(1, '\0') + "b\"\n", "line 4"},
        {"carriage return line ends", "kedo2-sim-state 1\r\nactive 0\r\n", "line 1"},
        {"stray line", head + good_device + "hello\n", "line 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        EXPECT_FALSE(kedo2::sim::parse_state(c.text, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
    }
}

TEST(SimStateFileTest, MissingFileIsTheDefaultState)
{
    TempDir dir;
    std::string error;
    const std::optional<State> state = kedo2::sim::read_state_file(dir.file("none"), &error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(*state, kedo2::sim::default_state());
    ASSERT_GE(state->devices.size(), 2u);
    EXPECT_EQ(state->devices[state->active].name, "usb0");
    EXPECT_EQ(state->devices[state->active].current, Levels{});
}

TEST(SimStateFileTest, UnreadableAndCorruptFilesAreToldApart)
{
    TempDir dir;
    kedo2::sim::LoadFailure failure = kedo2::sim::LoadFailure::none;
    std::string error;
    EXPECT_FALSE(kedo2::sim::load_state_file(dir.path(), &failure, &error));
    EXPECT_EQ(failure, kedo2::sim::LoadFailure::unreadable) << error;

    write_file(dir.file("state"), "garbage\n");
    EXPECT_FALSE(kedo2::sim::load_state_file(dir.file("state"), &failure, &error));
    EXPECT_EQ(failure, kedo2::sim::LoadFailure::corrupt) << error;
}

TEST(SimStateFileTest, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    EXPECT_FALSE(kedo2::sim::write_state_file(dir.file("no/such/dir/state"), State{}));
    // A directory in the way cannot be renamed over.
    std::filesystem::create_directory(dir.file("state"));
    write_file(dir.file("state/inside"), "kept");
    EXPECT_FALSE(kedo2::sim::write_state_file(dir.file("state"), kedo2::sim::default_state()));
    EXPECT_EQ(read_file(dir.file("state/inside")), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";
}

// ---- The simulator as a child process -------------------------------------------

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The simulator started exactly as the menu starts the PBX: argv "asterisk",
// "-rx", the command; standard output and standard error on one pipe,
// standard input /dev/null. The test holds the read end and can close it, as
// the menu does when the operator presses Enter.
class PipedSim {
public:
    PipedSim(const std::string& command, const Environment& env)
    {
        kedo2::test::Launch launch;
        launch.argv = {kedo2::test::sim_program(), "-rx", command};
        launch.name = "asterisk";
        launch.env = env;
        launch.in = Stream::null();
        launch.err = Stream::like_stdout();
        if (!sim_.start(launch))
            ADD_FAILURE() << "cannot start the simulator: " << sim_.problem();
    }

    pid_t pid() const { return sim_.pid(); }

    // Reads until the output past the consumed point holds `text`; returns
    // what came before it and consumes both. nullopt (and a failure) when
    // the output ends or the time runs out first.
    std::optional<std::string> read_until(std::string_view text,
                                          std::chrono::milliseconds timeout = kedo2::test::hang_guard)
    {
        std::string before;
        switch (sim_.read_until(text, Clock::now() + timeout, &before)) {
        case Program::Found::yes:
            return before;
        case Program::Found::ended:
            ADD_FAILURE() << "output ended before \"" << text << "\"\n" << sim_.describe();
            return std::nullopt;
        case Program::Found::timed_out:
            break;
        }
        ADD_FAILURE() << "the simulator hung: no \"" << text << "\" within " << timeout.count()
                      << " ms\n"
                      << sim_.describe();
        return std::nullopt;
    }

    void close_pipe() { sim_.close_output(); }

    // The exit status, or nullopt (and a failure) when it was killed by a
    // signal or is still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kedo2::test::hang_guard)
    {
        const Program::Exit exit = sim_.wait_exit(Clock::now() + timeout);
        if (exit.how == Program::Exit::How::timed_out) {
            ADD_FAILURE() << "the simulator hung: it still runs after " << timeout.count() << " ms";
            return std::nullopt;
        }
        if (exit.how != Program::Exit::How::exited) {
            ADD_FAILURE() << "the simulator was killed by signal " << exit.code << " "
                          << sim_.problem();
            return std::nullopt;
        }
        return exit.code;
    }

private:
    Program sim_;
};

// Each test has its own state file; delays are off unless a test asks.
class SimTest : public ::testing::Test {
protected:
    Environment env(std::string pace = "0") const
    {
        return {{"KEDO2_SIM_STATE", state_path}, {"KEDO2_SIM_PACE", std::move(pace)}};
    }

    Result run(const std::string& command, std::string pace = "0") const
    {
        return run_args({"-rx", command}, env(std::move(pace)));
    }

    Result run_args(std::vector<std::string> args, Environment environment) const
    {
        SessionOptions options;
        options.argv = {kedo2::test::sim_program()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = std::move(environment);
        options.input = Input::pipe;
        Session session(std::move(options));
        Result result;
        result.status = session.wait_exit();
        result.out = session.output();
        result.err = session.errors();
        return result;
    }

    void write_state(const State& state) const
    {
        ASSERT_TRUE(kedo2::sim::write_state_file(state_path, state)) << std::strerror(errno);
    }

    State read_state() const
    {
        std::string error;
        const std::optional<State> state = kedo2::sim::read_state_file(state_path, &error);
        EXPECT_TRUE(state) << error;
        return state.value_or(State{});
    }

    // usb0 (active) at 100/200/300, usb1 at 400/500/600 with echo and COS,
    // and usb_spare at the defaults.
    State three_devices() const
    {
        State state;
        state.devices = {device("usb0", levels(100, 200, 300)),
                         device("usb1", levels(400, 500, 600, true, true), levels(401, 501, 601)),
                         device("usb_spare")};
        return state;
    }

    TempDir dir;
    std::string state_path = dir.file("state");
};

TEST_F(SimTest, ParameterLineIsFourNumbersOfTheActiveDevice)
{
    struct Case {
        Levels active;
        const char* line;
    };
    const Case cases[] = {
        {levels(500, 500, 500), "500,500,0,0\n"},
        {levels(612, 7, 999, true, false), "612,7,1,0\n"},
        {levels(0, 999, 0, false, true), "0,999,0,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        State state = three_devices();
        state.devices[2].current = c.active;
        state.active = 2;
        write_state(state);
        const Result result = run("kedo2 tune menu-support 0");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.line);
    }
}

TEST_F(SimTest, DeviceListsAreNamesJoinedInStateOrder)
{
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::size_t active;
        std::string all;     // menu-support 1
        std::string others;  // menu-support 3
    };
    const std::string long_name(300, 'L');
    const Case cases[] = {
        {"defaults order kept", {"usb1", "usb0", "usb_spare"}, 1, "usb1,usb0,usb_spare\n", "usb1,usb_spare\n"},
        {"only one device", {"usb0"}, 0, "usb0\n", ",\n"},
        {"blank, comma and carriage return", {" a", "b,c", "d\r"}, 0, " a,b,c,d\r\n", "b,c,d\r\n"},
        {"empty name first", {"", "usb0", "usb1"}, 1, ",usb0,usb1\n", ",usb1\n"},
        {"duplicates", {"usb0", "usb0"}, 0, "usb0,usb0\n", "usb0\n"},
        {"very long name", {"usb0", long_name}, 0, "usb0," + long_name + "\n", long_name + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        State state;
        for (const std::string& name : c.names)
            state.devices.push_back(device(name));
        state.active = c.active;
        write_state(state);
        const Result all = run("kedo2 tune menu-support 1");
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.out, c.all);
        const Result others = run("kedo2 tune menu-support 3");
        EXPECT_EQ(others.status, 0);
        EXPECT_EQ(others.out, c.others);
    }
}

TEST_F(SimTest, ActiveDeviceIsShownInBrackets)
{
    State state = three_devices();
    state.devices[1].name = "left, \r";
    state.active = 1;
    write_state(state);
    const Result result = run("kedo2 active");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Active USB Radio device is [left, \r]\n");
}

TEST_F(SimTest, MissingStateFileStartsFromDefaultsAndIsCreatedOnChange)
{
    const Result shown = run("kedo2 active");
    EXPECT_EQ(shown.out, "Active USB Radio device is [usb0]\n");
    EXPECT_EQ(run("kedo2 tune menu-support 1").out, "usb0,usb1,usb_spare\n");
    EXPECT_FALSE(std::filesystem::exists(state_path)) << "looking must not write";

    EXPECT_EQ(run("kedo2 tune menu-support c612").status, 0);
    State expected = kedo2::sim::default_state();
    expected.devices[0].current.rx_voice = 612;
    EXPECT_EQ(read_state(), expected);
    EXPECT_TRUE(std::filesystem::exists(state_path + ".lock"));
}

TEST_F(SimTest, SelectingMakesTheExactNameActive)
{
    State state = three_devices();
    state.devices.push_back(device(" odd,name\r"));
    write_state(state);

    Result result = run("kedo2 active  odd,name\r");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_state().active, 3u);
    EXPECT_EQ(run("kedo2 active").out, "Active USB Radio device is [ odd,name\r]\n");

    result = run("kedo2 active usb1");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("usb1"), std::string::npos) << result.out;
    EXPECT_EQ(read_state().active, 1u);
    // The active device's own name changes nothing and is not a failure.
    EXPECT_EQ(run("kedo2 active usb1").status, 0);
    EXPECT_EQ(read_state().active, 1u);
}

TEST_F(SimTest, UnknownDeviceChangesNothing)
{
    write_state(three_devices());
    const std::string before = read_file(state_path);
    // Names are exact: no trimming, no case folding, no prefix match.
    for (const char* command : {"kedo2 active usb9", "kedo2 active usb1 ", "kedo2 active USB1",
                                "kedo2 active usb", "kedo2 active ", "kedo2 tune swap usb9",
                                "kedo2 tune swap  usb1", "kedo2 tune swap "}) {
        SCOPED_TRACE(command);
        const Result result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("not found"), std::string::npos) << result.out;
        EXPECT_EQ(read_file(state_path), before);
    }
}

TEST_F(SimTest, EmptyNameIsADeviceLikeAnyOther)
{
    State state = three_devices();
    state.devices.push_back(device("", levels(1, 2, 3)));
    write_state(state);
    EXPECT_EQ(run("kedo2 active ").status, 0);
    EXPECT_EQ(read_state().active, 3u);
    EXPECT_EQ(run("kedo2 active").out, "Active USB Radio device is []\n");
    EXPECT_EQ(run("kedo2 tune menu-support 0").out, "1,2,0,0\n");
}

TEST_F(SimTest, SwapMovesSettingsButNotTheActiveName)
{
    const State before = three_devices();
    write_state(before);
    const Result result = run("kedo2 tune swap usb1");
    EXPECT_EQ(result.status, 0) << result.out;

    State expected = before;
    std::swap(expected.devices[0].current, expected.devices[1].current);
    std::swap(expected.devices[0].saved, expected.devices[1].saved);
    EXPECT_EQ(read_state(), expected);
    EXPECT_EQ(run("kedo2 active").out, "Active USB Radio device is [usb0]\n");
    EXPECT_EQ(run("kedo2 tune menu-support 0").out, "400,500,1,1\n");

    // Swapping back restores the start.
    EXPECT_EQ(run("kedo2 tune swap usb1").status, 0);
    EXPECT_EQ(read_state(), before);
}

TEST_F(SimTest, SwapWithTheActiveDeviceItselfIsRefused)
{
    write_state(three_devices());
    const std::string before = read_file(state_path);
    const Result result = run("kedo2 tune swap usb0");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("usb0"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(state_path), before);
}

TEST_F(SimTest, SwapWithATwinOfTheActiveNameTakesTheTwin)
{
    State state;
    state.devices = {device("usb0", levels(1, 1, 1)), device("usb0", levels(2, 2, 2))};
    write_state(state);
    EXPECT_EQ(run("kedo2 tune menu-support 3").out, "usb0\n");
    EXPECT_EQ(run("kedo2 tune swap usb0").status, 0);
    const State after = read_state();
    EXPECT_EQ(after.active, 0u);
    EXPECT_EQ(after.devices.at(0).current, levels(2, 2, 2));
    EXPECT_EQ(after.devices.at(1).current, levels(1, 1, 1));
}

TEST_F(SimTest, SettingCommandsChangeOnlyTheirKnobOfTheActiveDevice)
{
    struct Case {
        const char* command;
        Levels expected;  // the active device's current values afterwards
    };
    // usb1 is active, at 400/500/600 with echo and COS on.
    const Case cases[] = {
        {"kedo2 tune menu-support c612", levels(612, 500, 600, true, true)},
        {"kedo2 tune menu-support c0", levels(0, 500, 600, true, true)},
        {"kedo2 tune menu-support c007", levels(7, 500, 600, true, true)},
        {"kedo2 tune menu-support f999", levels(400, 999, 600, true, true)},
        {"kedo2 tune menu-support g1", levels(400, 500, 1, true, true)},
        {"kedo2 tune menu-support fK250", levels(400, 250, 600, true, true)},
        {"kedo2 tune menu-support gK750", levels(400, 500, 750, true, true)},
        {"kedo2 tune menu-support k0", levels(400, 500, 600, false, true)},
        {"kedo2 tune menu-support k1", levels(400, 500, 600, true, true)},
        {"kedo2 tune menu-support p", levels(400, 500, 600, true, false)},
        {"kedo2 tune menu-support P", levels(400, 500, 600, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        State state = three_devices();
        state.active = 1;
        write_state(state);
        const Result result = run(c.command);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_FALSE(result.out.empty()) << "a change is always confirmed";

        State expected = state;
        expected.devices[1].current = c.expected;
        EXPECT_EQ(read_state(), expected);
    }
}

TEST_F(SimTest, ShowCommandsPrintTheCurrentLevel)
{
    State state = three_devices();
    state.active = 1;
    write_state(state);
    const std::string before = read_file(state_path);
    EXPECT_EQ(run("kedo2 tune menu-support c").out, "Current Rx voice setting: 400\n");
    EXPECT_EQ(run("kedo2 tune menu-support f").out, "Current Tx A level setting: 500\n");
    EXPECT_EQ(run("kedo2 tune menu-support g").out, "Current Tx B level setting: 600\n");
    EXPECT_EQ(read_file(state_path), before);
}

TEST_F(SimTest, MalformedLevelsAreRefusedAndChangeNothing)
{
    write_state(three_devices());
    const std::string before = read_file(state_path);
    for (const char* command :
         {"kedo2 tune menu-support c1000", "kedo2 tune menu-support c12a", "kedo2 tune menu-support c-1",
          "kedo2 tune menu-support c+5", "kedo2 tune menu-support c 5", "kedo2 tune menu-support c5 ",
          "kedo2 tune menu-support c99999999999999999999", "kedo2 tune menu-support cK5",
          "kedo2 tune menu-support f1000", "kedo2 tune menu-support fKK", "kedo2 tune menu-support fK-3",
          "kedo2 tune menu-support g0x10", "kedo2 tune menu-support gK1000"}) {
        SCOPED_TRACE(command);
        const Result result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("0 to 999"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Keying"), std::string::npos) << "keyed after a bad level";
        EXPECT_EQ(read_file(state_path), before);
    }
}

TEST_F(SimTest, SaveCopiesCurrentValuesAndPrintShowsTheDifference)
{
    write_state(three_devices());
    EXPECT_EQ(run("kedo2 tune menu-support c612").status, 0);
    EXPECT_EQ(run("kedo2 tune menu-support k1").status, 0);

    State state = read_state();
    EXPECT_EQ(state.devices[0].current, levels(612, 200, 300, true, false));
    EXPECT_EQ(state.devices[0].saved, levels(100, 200, 300)) << "a change is not a write";

    const Result unsaved = run("kedo2 tune menu-support 2");
    EXPECT_EQ(unsaved.status, 0);
    for (const char* part : {"[usb0]", "Rx voice level: 612 (saved: 100)\n", "Tx A level: 200\n",
                             "Tx B level: 300\n", "Echo mode: Enabled (saved: Disabled)\n",
                             "COS: Unkeyed\n", "not saved"}) {
        EXPECT_NE(unsaved.out.find(part), std::string::npos) << "no " << part << " in\n" << unsaved.out;
    }

    const Result saved = run("kedo2 tune menu-support j");
    EXPECT_EQ(saved.status, 0);
    EXPECT_NE(saved.out.find("usb0"), std::string::npos) << saved.out;
    state = read_state();
    EXPECT_EQ(state.devices[0].saved, state.devices[0].current);
    EXPECT_EQ(state.devices[1].saved, levels(401, 501, 601)) << "only the active device is written";

    const Result printed = run("kedo2 tune menu-support 2");
    EXPECT_EQ(printed.out.find("(saved:"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("All values are saved"), std::string::npos) << printed.out;
}

TEST_F(SimTest, UnknownCommandsGetTheConsoleAnswer)
{
    write_state(three_devices());
    const std::string before = read_file(state_path);
    for (const std::string command :
         {"", "kedo2", "kedo2 tune", "kedo2 tune menu-support", "kedo2 tune menu-support ",
          "kedo2 tune menu-support z", "kedo2 tune menu-support k2", "kedo2 tune menu-support 00",
          "kedo2 tune menu-support 4", "kedo2 activeusb1", "kedo2 tune swap", "core show channels",
          "Kedo2 active", " kedo2 active"}) {
        SCOPED_TRACE(command);
        const Result result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "No such command '" + command + "' (type 'core show help " + command +
                                  "' for other possible commands)\n");
        EXPECT_EQ(read_file(state_path), before);
    }
}

TEST_F(SimTest, OtherArgumentsGetAUsageLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-rx"}, {"-x", "kedo2 active"}, {"kedo2 active"}, {"-rx", "kedo2 active", "extra"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result result = run_args(args, env());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage"), std::string::npos) << result.err;
    }
}

TEST_F(SimTest, CorruptStateIsReportedAndLeftAlone)
{
    const std::string contents[] = {
        "",
        "not a state\n",
        "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\ndevice \"usb0\"\n",
        "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\ndevice \"usb0\"\ncurrent rx 1",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        write_file(state_path, content);
        for (const char* command : {"kedo2 active", "kedo2 tune menu-support 0",
                                    "kedo2 tune menu-support c5", "kedo2 tune menu-support j",
                                    "kedo2 tune menu-support b", "kedo2 tune menu-support fK"}) {
            SCOPED_TRACE(command);
            const Result result = run(command);
            EXPECT_EQ(result.status, 1);
            const std::string prefix = "kedo2-sim: corrupt state file " + state_path + ": ";
            EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
            EXPECT_GT(result.err.size(), prefix.size() + 1) << "no reason given";
            EXPECT_EQ(read_file(state_path), content);
        }
    }
}

// Without the lock, two changes that overlap read the same state and the
// later write drops the earlier change.
TEST_F(SimTest, ConcurrentChangesAreNotLost)
{
    write_state(three_devices());
    std::vector<std::unique_ptr<Session>> sessions;
    const char* commands[] = {"kedo2 tune menu-support c111", "kedo2 tune menu-support f222",
                              "kedo2 tune menu-support g333", "kedo2 tune menu-support k1",
                              "kedo2 tune menu-support P"};
    for (int round = 0; round < 6; ++round) {
        for (const char* command : commands) {
            SessionOptions options;
            options.argv = {kedo2::test::sim_program(), "-rx", command};
            options.env = env();
            options.input = Input::pipe;
            sessions.push_back(std::make_unique<Session>(std::move(options)));
        }
    }
    for (auto& session : sessions)
        EXPECT_EQ(session->wait_exit(), 0) << session->errors();
    EXPECT_EQ(read_state().devices[0].current, levels(111, 222, 333, true, true));
}

// ---- Long outputs -------------------------------------------------------------------

// A meter frame: the bar with its zone and the level beside it.
const std::regex frame_shape(R"(Rx level \[([=#:.]{40})\] +([0-9]{1,3}))");

TEST_F(SimTest, LevelDisplayMovesAroundTheRxSettingTenTimesASecond)
{
    State state = three_devices();
    state.devices[0].current.rx_voice = 200;
    write_state(state);
    const auto start = Clock::now();
    PipedSim sim("kedo2 tune menu-support b", env("0"));
    const std::optional<std::string> heading = sim.read_until("\n");
    ASSERT_TRUE(heading);
    EXPECT_NE(heading->find("Enter"), std::string::npos) << *heading;
    ASSERT_TRUE(sim.read_until("\r"));

    std::vector<int> seen;
    for (int frame = 0; frame < 8; ++frame) {
        const std::optional<std::string> text = sim.read_until("\r");
        ASSERT_TRUE(text);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(*text, match, frame_shape)) << "frame: " << *text;
        const int level = std::stoi(match[2]);
        EXPECT_NEAR(level, 200, 150);
        // The bar fills as far as the number says.
        const std::string bar = match[1];
        const auto filled = std::count_if(bar.begin(), bar.end(), [](char c) { return c == '=' || c == '#'; });
        EXPECT_NEAR(static_cast<double>(filled), level * 40.0 / 1000.0, 1.0) << bar;
        EXPECT_NE(bar.find(':'), std::string::npos) << "no target zone in " << bar;
        seen.push_back(level);
    }
    // Paced by the clock even with delays off: the ninth frame starts
    // 0.8 s after the first.
    EXPECT_GE(Clock::now() - start, 750ms);
    EXPECT_GT(std::set<int>(seen.begin(), seen.end()).size(), 1u) << "the meter does not move";

    sim.close_pipe();
    EXPECT_EQ(sim.wait_exit(), 0);
}

TEST_F(SimTest, TestToneKeysAndUnkeysQuicklyAtPaceZero)
{
    write_state(three_devices());
    struct Case {
        const char* command;
        const char* lines;
    };
    const Case cases[] = {
        {"kedo2 tune menu-support fK", "Keying Tx A with test tone...\n...unkeyed\n"},
        {"kedo2 tune menu-support gK", "Keying Tx B with test tone...\n...unkeyed\n"},
        {"kedo2 tune menu-support fK250",
         "Tx A level set to 250 (was 200)\nKeying Tx A with test tone...\n...unkeyed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto start = Clock::now();
        const Result result = run(c.command);
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.lines);
        EXPECT_EQ(read_state().transmitter, Transmitter{});
    }
}

TEST_F(SimTest, FlashTogglesSeveralTimesQuicklyAtPaceZero)
{
    write_state(three_devices());
    const auto start = Clock::now();
    const Result result = run("kedo2 tune menu-support l");
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(result.status, 0);
    std::size_t keyed = 0;
    for (std::size_t at = 0; (at = result.out.find("PTT keyed", at)) != std::string::npos; ++at)
        ++keyed;
    EXPECT_GE(keyed, 3u) << result.out;
    EXPECT_EQ(result.out.substr(result.out.rfind("PTT")), "PTT unkeyed, tone off\nFlash done\n");
    EXPECT_EQ(read_state().transmitter, Transmitter{});
}

TEST_F(SimTest, PaceScalesTheToneDuration)
{
    write_state(three_devices());
    const auto start = Clock::now();
    const Result result = run("kedo2 tune menu-support fK", "0.1");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(Clock::now() - start, 300ms) << "about 3 s at pace 1";
}

TEST_F(SimTest, BadPaceIsRefused)
{
    for (const char* pace : {"fast", "-1", "1x", "nan", "inf"}) {
        SCOPED_TRACE(pace);
        const Result result = run("kedo2 active", pace);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("KEDO2_SIM_PACE"), std::string::npos) << result.err;
    }
}

// The operator may cut a tone short (the menu closes the pipe) or the
// console may be stopped: the transmitter must never stay keyed.
TEST_F(SimTest, CutShortToneUnkeysAtOnce)
{
    enum class Cut { close_pipe, terminate };
    for (const Cut cut : {Cut::close_pipe, Cut::terminate}) {
        SCOPED_TRACE(cut == Cut::close_pipe ? "pipe closed" : "SIGTERM");
        write_state(three_devices());
        // Pace 10: a 30 s tone, far longer than the wait below.
        PipedSim sim("kedo2 tune menu-support gK", env("10"));
        ASSERT_TRUE(sim.read_until("Keying Tx B with test tone...\n"));
        EXPECT_EQ(read_state().transmitter, (Transmitter{Keying::tx_b, static_cast<long>(sim.pid())}));
        const Result printed = run("kedo2 tune menu-support 2");
        EXPECT_NE(printed.out.find("Transmitter: keyed\n"), std::string::npos) << printed.out;

        if (cut == Cut::close_pipe)
            sim.close_pipe();
        else
            kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.wait_exit(), 0);
        EXPECT_EQ(read_state().transmitter, Transmitter{});
    }
}

TEST_F(SimTest, KeyingRecordOfAProcessThatIsGoneReadsAsUnkeyed)
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    while (waitpid(gone, nullptr, 0) == -1 && errno == EINTR) {
    }
    State state = three_devices();
    state.transmitter = Transmitter{Keying::tx_a, static_cast<long>(gone)};
    write_state(state);
    const Result printed = run("kedo2 tune menu-support 2");
    EXPECT_NE(printed.out.find("Transmitter: unkeyed\n"), std::string::npos) << printed.out;
}

TEST_F(SimTest, NoDevicesIsReportedNotInvented)
{
    write_state(State{});
    EXPECT_EQ(run("kedo2 tune menu-support 1").out, "\n");
    for (const char* command : {"kedo2 active", "kedo2 tune menu-support 0", "kedo2 tune menu-support c5",
                                "kedo2 tune menu-support b", "kedo2 tune menu-support l"}) {
        SCOPED_TRACE(command);
        const Result result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("No USB Radio devices"), std::string::npos) << result.out;
    }
    EXPECT_EQ(read_state(), State{});
}

}  // namespace
