// The simulated PBX console: its state file, and the driver commands run
// as the menu runs them, one child process each.
#include "sim/state.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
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
using namespace std::string_literals;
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
using kedo2::test::sim_active_answer;
namespace cmd = kedo2::test::cmd;
using kedo2::test::merged_environment;
using kedo2::test::read_file;
using kedo2::test::state_of;
using kedo2::test::within;
using kedo2::test::write_file;
using Clock = std::chrono::steady_clock;

// Shorthand for the test tables: three numbers in the order Rx, Tx A, Tx B, then echo and COS,
// both off when left out. A true last argument means COS keyed, so levels(0, 999, 5, false, true)
// is what the file text calls "echo off cos keyed".
Levels levels(int rx, int tx_a, int tx_b, bool echo = false, bool cos = false)
{
    return Levels{rx, tx_a, tx_b, echo, cos};
}

// Without a third argument the saved values are a copy of the current ones, so the device starts
// with nothing unsaved. Tests that tell a change from a write pass different saved values, as
// three_devices does for usb1.
Device device(std::string name, Levels current = {}, std::optional<Levels> saved = std::nullopt)
{
    return Device{std::move(name), current, saved.value_or(current)};
}

// ---- The state file ---------------------------------------------------------

struct OddName {
    // Printed through SCOPED_TRACE when a case fails, because many of the names below are
    // invisible or hard to tell apart in a log.
    const char* label;
    std::string name;
};

// Names that could break a line-based, quoted format: separators, line ends, quotes, escapes, raw
// bytes and text that looks like the file's own syntax. The utf-8 row is split into two literals
// because a hex escape takes in every hex digit that follows, and the "d" of "dio" would become
// part of it. The last name is 300 + 1 + 40 = 341 characters long.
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
    {"control and high bytes", "\x01\x1f\x7f\x80\xff"s},
    {"utf-8", "r\xc3\xa4" "dio"},
    {"comment look-alike", "# not a comment"},
    {"device line look-alike", "device \"x\""},
    {"very long", std::string(300, 'n') + "," + std::string(40, 'x')},
};

// Formats and parses in memory, without a file, one odd name at a time, so that a failure points
// to a single name.
TEST(SimStateFormatTest, OddNamesSurviveTheRoundTrip)
{
    for (const OddName& odd : odd_names) {
        SCOPED_TRACE(odd.label);
        State state;
        // The two devices differ in their levels and flags, and the odd one also has saved values
        // unlike its current ones. A parser that mixed up devices, fields, or current and saved
        // would not give back an equal state.
        state.devices = {device("usb0", levels(0, 999, 1, true, false)),
                         device(odd.name, levels(999, 0, 500, false, true), levels(1, 2, 3, true, true))};
        state.active = 1;
        // The expected count is three head lines (version, active, transmitter) plus two devices
        // of three lines, 9 in all. If the name "line\none" were written with its raw newline, the
        // count would be 10.
        const std::string text = kedo2::sim::format_state(state);
        // Every device takes exactly three lines, whatever its name holds.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 3 * 2) << text;
        std::string error;
        const std::optional<State> parsed = kedo2::sim::parse_state(text, &error);
        // A fatal check, since the next line dereferences the optional.
        ASSERT_TRUE(parsed) << error << "\n" << text;
        EXPECT_EQ(*parsed, state);
    }
}

// The same round trip through a real file, with the odd names together in one state and a keying
// record set, which the in-memory test leaves at its default.
TEST(SimStateFormatTest, KeyedTransmitterAndAllDevicesSurviveTheFile)
{
    TempDir dir;
    const std::string path = dir.file("state");
    State state;
    for (const OddName& odd : odd_names)
        state.devices.push_back(device(odd.name, levels(7, 8, 9, true, true), levels(1, 2, 3)));
    // The last device is active, so the index must survive at the top of its range: 14 devices
    // give index 13, and 14 would be refused as out of range.
    state.active = state.devices.size() - 1;
    // The third value does not fit in 32 bits, so a reader or writer that narrowed it would fail
    // the comparison below.
    state.transmitter = Transmitter{Keying::tx_b, 4242, 1'766'000'000'123};

    // The streamed message is built only when the check fails, so errno is read right after the
    // write that set it.
    ASSERT_TRUE(kedo2::sim::write_state_file(path, state)) << std::strerror(errno);
    std::string error;
    const std::optional<State> read = kedo2::sim::read_state_file(path, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, state);
    // The temporary file was renamed, not left behind; only the state remains.
    std::vector<std::string> names;
    // The order in which a directory is listed is unspecified. That does not matter here, since
    // the expected list has one name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state"});
}

TEST(SimStateFormatTest, HandWrittenTextWithCommentsParses)
{
    // What a person may write but format_state need not produce: a comment, an empty line, runs of
    // blanks between words and a level with a leading zero. "010" must read as decimal 10, not as
    // octal 8. The name's "\\r" is a backslash and an r in the file, which the parser turns into a
    // carriage return.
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
    // The left device differs between current and saved only in echo (on against off). The right
    // one has equal sets, so its saved argument is left out.
    expected.devices = {device("left", levels(300, 400, 10, true), levels(300, 400, 10)),
                        device("right,\r", levels(0, 999, 5, false, true))};
    expected.active = 1;
    EXPECT_EQ(*parsed, expected);
}

// Each row breaks one rule of the format, and the error has to name the line or the thing at
// fault, so that someone editing the file by hand can find the place.
TEST(SimStateFormatTest, CorruptTextIsRejectedWithItsLine)
{
    const std::string head = "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\n";
    const std::string good_device =
        "device \"usb0\"\ncurrent rx 1 txa 2 txb 3 echo off cos unkeyed\n"
        "saved rx 1 txa 2 txb 3 echo off cos unkeyed\n";
    const auto with_current = [&](const std::string& current) {
        return head + "device \"usb0\"\n" + current + "\nsaved rx 1 txa 2 txb 3 echo off cos unkeyed\n";
    };
    // The text is a std::string and not a char pointer because one row holds a NUL byte, which
    // would end a C string early.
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
        // Looks for a part of the message, so the wording may change as long as the line number or
        // the key word stays.
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
    }
}

TEST(SimStateFormatTest, FaultLineIsWrittenOnlyForAFaultAndReadBack)
{
    // The default state has no fault, and its text must not mention one: the line is left out
    // rather than written as "fault none".
    State state = kedo2::sim::default_state();
    EXPECT_EQ(kedo2::sim::format_state(state).find("fault"), std::string::npos);
    for (const auto fault : {kedo2::sim::Fault::not_running, kedo2::sim::Fault::console_refused,
                             kedo2::sim::Fault::driver_not_loaded, kedo2::sim::Fault::no_interfaces}) {
        SCOPED_TRACE(kedo2::sim::fault_name(fault));
        state.fault = fault;
        const std::string text = kedo2::sim::format_state(state);
        EXPECT_EQ(text.substr(0, text.find("active")),
                  "kedo2-sim-state 1\nfault "s + kedo2::sim::fault_name(fault) + "\n");
        std::string error;
        const std::optional<State> parsed = kedo2::sim::parse_state(text, &error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(*parsed, state);
    }
    // "fault none" is not written by format_state but is accepted when read, and means the same as
    // no line. The error argument may be left out of the call.
    const std::optional<State> none =
        kedo2::sim::parse_state("kedo2-sim-state 1\nfault none\nactive 0\ntransmitter unkeyed\n");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->fault, kedo2::sim::Fault::none);
    // In turn: no name, an unknown name, a word too many, and a known name in the wrong case.
    // Fault names are matched exactly.
    for (const char* line : {"fault\n", "fault broken\n", "fault none extra\n", "fault Not-Running\n"}) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(kedo2::sim::parse_state("kedo2-sim-state 1\n"s + line +
                                                 "active 0\ntransmitter unkeyed\n",
                                             &error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

// A missing file is not an error: reading gives the default state. The commands that only look
// depend on this when they run before any change has been made.
TEST(SimStateFileTest, MissingFileIsTheDefaultState)
{
    TempDir dir;
    std::string error;
    const std::optional<State> state = kedo2::sim::read_state_file(dir.file("none"), &error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(*state, kedo2::sim::default_state());
    // With at least two devices the default state gives a trainee something to switch to and to
    // swap with; usb0 is the one active at the start, at the default levels.
    ASSERT_GE(state->devices.size(), 2u);
    EXPECT_EQ(state->devices[state->active].name, "usb0");
    EXPECT_EQ(state->devices[state->active].current, Levels{});
}

TEST(SimStateFileTest, UnreadableAndCorruptFilesAreToldApart)
{
    TempDir dir;
    // Starts as none, so the first check proves that the loader set it. The second call must then
    // replace the value left by the first one.
    kedo2::sim::LoadFailure failure = kedo2::sim::LoadFailure::none;
    std::string error;
    // The folder itself is passed as the state file: the path exists, so this is not the missing
    // file that yields defaults, but its content cannot be read.
    EXPECT_FALSE(kedo2::sim::load_state_file(dir.path(), &failure, &error));
    EXPECT_EQ(failure, kedo2::sim::LoadFailure::unreadable) << error;

    write_file(dir.file("state"), "garbage\n");
    EXPECT_FALSE(kedo2::sim::load_state_file(dir.file("state"), &failure, &error));
    EXPECT_EQ(failure, kedo2::sim::LoadFailure::corrupt) << error;
}

TEST(SimStateFileTest, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    // First way to fail: the parent folder does not exist, so no new file can be made there.
    EXPECT_FALSE(kedo2::sim::write_state_file(dir.file("no/such/dir/state"), State{}));
    // A directory in the way cannot be renamed over.
    std::filesystem::create_directory(dir.file("state"));
    // Second way: the target is a folder with a file in it. The file gives the test something to
    // check afterwards, and a folder that is not empty cannot be replaced by a rename.
    write_file(dir.file("state/inside"), "kept");
    EXPECT_FALSE(kedo2::sim::write_state_file(dir.file("state"), kedo2::sim::default_state()));
    EXPECT_EQ(read_file(dir.file("state/inside")), "kept");
    // Counts the entries directly in the folder. Only "state" may be there, so a temporary file
    // left beside it would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";
}

// ---- The simulator as a child process -------------------------------------------

struct Result {
    // Exit statuses are not negative, so a Result that was never filled in cannot pass for a run
    // that ended.
    int status = -1;
    std::string out;
    std::string err;
};

// The simulator started as the menu starts the PBX, with "-rx" and the
// command; standard output and standard error on one pipe, standard input
// /dev/null. The test holds the read end and can close it
// (Session::close_output), as the menu does when the operator presses Enter.
SessionOptions piped_sim(const std::string& command, const Environment& env)
{
    // The fields are filled by position: arguments, environment, input mode, then the streams for
    // standard input, standard output and standard error.
    // ToneOrFlashThatCannotUnkeyEndsWithStatusOne replaces the last one to read the errors apart.
    return {{kedo2::test::sim_program(), "-rx", command}, env, Input::pipe, Stream::null(), Stream::pipe(),
            Stream::like_stdout()};
}

// Each test has its own state file; delays are off unless a test asks.
class SimTest : public ::testing::Test {
protected:
    // The pace multiplies the simulator's delays: "0" drops them, "0.1" makes a tone of about 3 s
    // last 0.3 s, and "10" stretches it to 30 s. The meter display keeps its own rate whatever the
    // pace.
    Environment env(std::string pace = "0") const
    {
        return {{"KEDO2_SIM_STATE", state_path}, {"KEDO2_SIM_PACE", std::move(pace)}};
    }

    // Sends one console command to a fresh process and waits for it. The tests can therefore read
    // the state file straight afterwards.
    Result run(const std::string& command, std::string pace = "0") const
    {
        return run_args({"-rx", command}, env(std::move(pace)));
    }

    // Takes the raw arguments, for tests that need something other than "-rx COMMAND", another
    // environment or another program file. The program becomes argv[0], and the given arguments
    // follow it.
    Result run_args(std::vector<std::string> args, Environment environment,
                    const char* program = kedo2::test::sim_program()) const
    {
        SessionOptions options;
        options.argv = {program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = std::move(environment);
        options.input = Input::pipe;
        Session session(std::move(options));
        Result result;
        // The process has ended before its output and errors are collected, so the strings hold
        // what it wrote up to its exit.
        result.status = session.wait_exit();
        result.out = session.output();
        result.err = session.errors();
        return result;
    }

    void write_state(const State& state) const
    {
        // ASSERT_TRUE returns from this helper only, not from the test that called it. It also
        // needs a function that returns void.
        ASSERT_TRUE(kedo2::sim::write_state_file(state_path, state)) << std::strerror(errno);
    }

    State read_state() const
    {
        std::string error;
        const std::optional<State> state = kedo2::sim::read_state_file(state_path, &error);
        // A function with a return value cannot use ASSERT_TRUE, so a bad file is recorded as a
        // failure and an empty state is returned in its place. A missing file is not noticed here,
        // since it reads as the default state.
        EXPECT_TRUE(state) << error;
        return state.value_or(State{});
    }

    // usb0 (active) at 100/200/300, usb1 at 400/500/600 with echo and COS,
    // and usb_spare at the defaults.
    State three_devices() const
    {
        // The active index is left at its initial value, which selects usb0, the first device. The
        // saved values of usb1 are each one above the current ones (401 against 400), so a write
        // that touched the wrong device would show.
        State state;
        state.devices = {device("usb0", levels(100, 200, 300)),
                         device("usb1", levels(400, 500, 600, true, true), levels(401, 501, 601)),
                         device("usb_spare")};
        return state;
    }

    TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this one calls
    // dir.file().
    std::string state_path = dir.file("state");
};

// The four numbers are Rx, Tx A, echo and COS. Tx B is not among them: with levels(612, 7, 999,
// true, false) the line is "612,7,1,0", and the 999 does not appear.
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
        // The values go to the third device, which is also made active, so an answer taken from
        // the first device would be wrong.
        state.devices[2].current = c.active;
        state.active = 2;
        write_state(state);
        const Result result = run(cmd::parameters);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.line);
    }
}

// Compares the full list with the swap list, which is the same list without the active device. The
// order is that of the state file, not alphabetical.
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
    // With one device the swap list is a lone comma, not an empty line. Names are joined without
    // quoting, so " a", "b,c" and "d\r" come out as a line that looks like four names. In the
    // duplicates row the active entry is left out by its position, not by its name, so its twin
    // stays in the list.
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
        const Result all = run(cmd::device_list);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.out, c.all);
        const Result others = run(cmd::swap_list);
        EXPECT_EQ(others.status, 0);
        EXPECT_EQ(others.out, c.others);
    }
}

TEST_F(SimTest, ActiveDeviceIsShownInBrackets)
{
    State state = three_devices();
    // The brackets show where the name begins and ends: a trailing blank and a carriage return
    // must come through unchanged.
    state.devices[1].name = "left, \r";
    state.active = 1;
    write_state(state);
    const Result result = run(cmd::show_active);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Active USB Radio device is [left, \r]\n");
}

// First looks, then changes. The two looks must answer from the default state without creating the
// file; the first change writes the whole state with one value altered.
TEST_F(SimTest, MissingStateFileStartsFromDefaultsAndIsCreatedOnChange)
{
    const Result shown = run(cmd::show_active);
    EXPECT_EQ(shown.out, sim_active_answer);
    EXPECT_EQ(run(cmd::device_list).out, "usb0,usb1,usb_spare\n");
    EXPECT_FALSE(std::filesystem::exists(state_path)) << "looking must not write";

    EXPECT_EQ(run("kedo2 tune menu-support c612").status, 0);
    State expected = kedo2::sim::default_state();
    // Only the current Rx level differs from the default state. The saved level stays, because
    // setting a level does not save it.
    expected.devices[0].current.rx_voice = 612;
    EXPECT_EQ(read_state(), expected);
    // The lock is a separate file beside the state and stays after the change is done.
    EXPECT_TRUE(std::filesystem::exists(state_path + ".lock"));
}

// The name is everything after the single blank that follows "active".
TEST_F(SimTest, SelectingMakesTheExactNameActive)
{
    State state = three_devices();
    state.devices.push_back(device(" odd,name\r"));
    write_state(state);

    // Two blanks: the first ends the word "active", the second is the first character of the name
    // " odd,name\r". Trimming either end of the command would make the device impossible to
    // select.
    Result result = run("kedo2 active  odd,name\r");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_state().active, 3u);
    EXPECT_EQ(run(cmd::show_active).out, "Active USB Radio device is [ odd,name\r]\n");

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
    // The file is compared byte by byte, so even a rewrite that kept the meaning but changed the
    // text would be noticed. "kedo2 active " asks for the empty name, which these three devices do
    // not have, and the two blanks in "swap  usb1" ask for " usb1".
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

// The counterpart of "kedo2 active " in the test above: with a device of that name in the state,
// the same command succeeds. The blank at the end is what makes it a complete command.
TEST_F(SimTest, EmptyNameIsADeviceLikeAnyOther)
{
    State state = three_devices();
    state.devices.push_back(device("", levels(1, 2, 3)));
    write_state(state);
    EXPECT_EQ(run("kedo2 active ").status, 0);
    EXPECT_EQ(read_state().active, 3u);
    EXPECT_EQ(run(cmd::show_active).out, "Active USB Radio device is []\n");
    EXPECT_EQ(run(cmd::parameters).out, "1,2,0,0\n");
}

// A swap exchanges the current and the saved values of the two devices. Names, order and active
// index stay, so usb0 is still active and now reports what usb1 had: "400,500,1,1".
TEST_F(SimTest, SwapMovesSettingsButNotTheActiveName)
{
    const State before = three_devices();
    write_state(before);
    const Result result = run("kedo2 tune swap usb1");
    EXPECT_EQ(result.status, 0) << result.out;

    State expected = before;
    std::swap(expected.devices[0].current, expected.devices[1].current);
    // The saved sets have to move too, or both devices would show unsaved differences after the
    // swap.
    std::swap(expected.devices[0].saved, expected.devices[1].saved);
    EXPECT_EQ(read_state(), expected);
    EXPECT_EQ(run(cmd::show_active).out, sim_active_answer);
    EXPECT_EQ(run(cmd::parameters).out, "400,500,1,1\n");

    // Swapping back restores the start.
    EXPECT_EQ(run("kedo2 tune swap usb1").status, 0);
    EXPECT_EQ(read_state(), before);
}

// With a single usb0 in the state there is no other device for that name to mean, so the command
// fails and leaves the file alone.
TEST_F(SimTest, SwapWithTheActiveDeviceItselfIsRefused)
{
    write_state(three_devices());
    const std::string before = read_file(state_path);
    const Result result = run("kedo2 tune swap usb0");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("usb0"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(state_path), before);
}

// Two devices share the active name. The search for the partner has to pass over the active entry
// by position, otherwise this would be refused as a swap with itself. Afterwards the 1s and 2s
// have changed places and index 0 is still active.
TEST_F(SimTest, SwapWithATwinOfTheActiveNameTakesTheTwin)
{
    State state;
    state.devices = {device("usb0", levels(1, 1, 1)), device("usb0", levels(2, 2, 2))};
    write_state(state);
    EXPECT_EQ(run(cmd::swap_list).out, "usb0\n");
    EXPECT_EQ(run("kedo2 tune swap usb0").status, 0);
    const State after = read_state();
    EXPECT_EQ(after.active, 0u);
    EXPECT_EQ(after.devices.at(0).current, levels(2, 2, 2));
    EXPECT_EQ(after.devices.at(1).current, levels(1, 1, 1));
}

// The letter picks the value: c is Rx, f is Tx A and g is Tx B, and a K after f or g also keys the
// test tone. The whole state is compared, so a change to another device, to the saved values or to
// the keying record would show.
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
        {cmd::echo_off, levels(400, 500, 600, false, true)},
        {cmd::echo_on, levels(400, 500, 600, true, true)},
        {cmd::cos_unkey, levels(400, 500, 600, true, false)},
        {cmd::cos_key, levels(400, 500, 600, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Written afresh for each row, so the expected values don't depend on the rows before.
        State state = three_devices();
        state.active = 1;
        write_state(state);
        const Result result = run(c.command);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_FALSE(result.out.empty()) << "a change is always confirmed";

        // The transmitter is expected to be unkeyed here also for the two rows with K: at pace 0
        // the tone is over and its record cleared by the time the process ends.
        State expected = state;
        expected.devices[1].current = c.expected;
        EXPECT_EQ(read_state(), expected);
    }
}

// The letter without a number asks for the level instead of setting it. The three levels differ,
// so an answer from the wrong one would be seen.
TEST_F(SimTest, ShowCommandsPrintTheCurrentLevel)
{
    State state = three_devices();
    state.active = 1;
    write_state(state);
    const std::string before = read_file(state_path);
    EXPECT_EQ(run(cmd::rx_show).out, "Current Rx voice setting: 400\n");
    EXPECT_EQ(run(cmd::tx_a_show).out, "Current Tx A level setting: 500\n");
    EXPECT_EQ(run(cmd::tx_b_show).out, "Current Tx B level setting: 600\n");
    EXPECT_EQ(read_file(state_path), before);
}

// Covers a value over 999, one too long for an integer type, signs, blanks, hex and letters. K
// belongs to f and g, so in cK5 it is just a bad digit.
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
        // For the K commands the level must be checked before the tone starts; otherwise a refused
        // command would still have put the transmitter on the air.
        EXPECT_EQ(result.out.find("Keying"), std::string::npos) << "keyed after a bad level";
        EXPECT_EQ(read_file(state_path), before);
    }
}

// Follows one device through change, print, save and print again, and checks the file as well as
// the words shown to the operator.
TEST_F(SimTest, SaveCopiesCurrentValuesAndPrintShowsTheDifference)
{
    write_state(three_devices());
    EXPECT_EQ(run("kedo2 tune menu-support c612").status, 0);
    EXPECT_EQ(run(cmd::echo_on).status, 0);

    State state = read_state();
    EXPECT_EQ(state.devices[0].current, levels(612, 200, 300, true, false));
    EXPECT_EQ(state.devices[0].saved, levels(100, 200, 300)) << "a change is not a write";

    const Result unsaved = run(cmd::print_values);
    EXPECT_EQ(unsaved.status, 0);
    // The saved value is printed only where it differs: Rx was 100 and is now 612, so it reads
    // "612 (saved: 100)". The newline straight after "200" and "300" proves that the untouched
    // levels carry no such remark.
    for (const char* part : {"[usb0]", "Rx voice level: 612 (saved: 100)\n", "Tx A level: 200\n",
                             "Tx B level: 300\n", "Echo mode: Enabled (saved: Disabled)\n",
                             "COS: Unkeyed\n", "not saved"}) {
        EXPECT_NE(unsaved.out.find(part), std::string::npos) << "no " << part << " in\n" << unsaved.out;
    }

    const Result saved = run(cmd::write_values);
    EXPECT_EQ(saved.status, 0);
    EXPECT_NE(saved.out.find("usb0"), std::string::npos) << saved.out;
    // usb1 has different current and saved values from the start, so a save that covered all
    // devices would turn its 401 into 400.
    state = read_state();
    EXPECT_EQ(state.devices[0].saved, state.devices[0].current);
    EXPECT_EQ(state.devices[1].saved, levels(401, 501, 601)) << "only the active device is written";

    const Result printed = run(cmd::print_values);
    EXPECT_EQ(printed.out.find("(saved:"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("All values are saved"), std::string::npos) << printed.out;
}

// The answer repeats the command exactly as it was sent, quotes around it, including the empty one
// and those with a blank at either end. "kedo2 tune swap" is unknown, while the same text with a
// blank at its end is a swap with the empty name and gets "not found".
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
        EXPECT_EQ(result.out, "kedo2-sim: the simulated console knows no command '" + command + "'\n");
        EXPECT_EQ(read_file(state_path), before);
    }
}

// Its usage names it as kedo2-sim, also when it was started under the
// PBX's name, as the menu starts it.
TEST_F(SimTest, OtherArgumentsGetAUsageInItsOwnName)
{
    const std::string as_pbx = dir.file("asterisk");
    ASSERT_EQ(symlink(kedo2::test::sim_program(), as_pbx.c_str()), 0) << std::strerror(errno);
    // "--fault" without a name or with a word too many gets the usage. One wrong name after it has
    // a message of its own, which FaultOptionRecordsAndClearsTheFaultAndKeepsTheDevices checks.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-rx"}, {"-x", cmd::show_active}, {cmd::show_active}, {"-rx", cmd::show_active, "extra"},
        {"--fault"}, {"--fault", "none", "extra"}, {"--help"}};
    for (const char* program : {kedo2::test::sim_program(), as_pbx.c_str()}) {
        for (const auto& args : cases) {
            SCOPED_TRACE(std::string(program) + " " + testing::PrintToString(args));
            const Result result = run_args(args, env(), program);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            // The usage goes to standard error and standard output stays empty, so a caller that
            // reads only the answer does not take it for one.
            EXPECT_EQ(result.err,
                      "Usage: kedo2-sim -rx COMMAND\n"
                      "       kedo2-sim --fault "
                      "none|not-running|console-refused|driver-not-loaded|no-interfaces\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(state_path)) << "a usage error wrote the state";
}

// Without the lock, two changes that overlap read the same state and the
// later write drops the earlier change.
TEST_F(SimTest, ConcurrentChangesAreNotLost)
{
    // Six rounds of five commands start 30 processes before the first wait, so that their changes
    // overlap. A command sets the same value in each round, so any order of finishing must end at
    // 111/222/333 with echo and COS on.
    write_state(three_devices());
    // Held by pointer, so the sessions stay where they are while the vector grows.
    std::vector<std::unique_ptr<Session>> sessions;
    const char* commands[] = {"kedo2 tune menu-support c111", "kedo2 tune menu-support f222",
                              "kedo2 tune menu-support g333", cmd::echo_on,
                              cmd::cos_key};
    for (int round = 0; round < 6; ++round) {
        for (const char* command : commands) {
            SessionOptions options;
            options.argv = {kedo2::test::sim_program(), "-rx", command};
            options.env = env();
            options.input = Input::pipe;
            sessions.push_back(std::make_unique<Session>(std::move(options)));
        }
    }
    // A non-zero status here means that a process gave up instead of waiting for the lock.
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
    // Taken before the process starts, so its start-up time counts too. That can only lengthen the
    // measured time, which is checked against a lower bound.
    const auto start = Clock::now();
    Session sim(piped_sim(cmd::rx_display, env("0")));
    // The heading must tell the operator how to stop the display, since it does not end by itself.
    const std::string heading = sim.read_until("\n");
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(heading.find("Enter"), std::string::npos) << heading;
    // Takes the return that opens the first frame. From then on each read up to the next return
    // yields one whole frame.
    ASSERT_TRUE(sim.expect("\r"));

    std::vector<int> seen;
    for (int frame = 0; frame < 8; ++frame) {
        const std::string text = sim.read_until("\r");
        ASSERT_FALSE(HasFailure());
        std::smatch match;
        // The whole text has to match: a bar of exactly 40 characters, then a level of one to
        // three digits. The number can therefore be converted below without a check.
        ASSERT_TRUE(std::regex_match(text, match, frame_shape)) << "frame: " << text;
        const int level = std::stoi(match[2]);
        EXPECT_NEAR(level, 200, 150);
        // The bar fills as far as the number says.
        const std::string bar = match[1];
        const auto filled = std::count_if(bar.begin(), bar.end(), [](char c) { return c == '=' || c == '#'; });
        // The bar has 40 cells for a scale of 1000, so a level of 200 fills 8 of them. One cell
        // either way is allowed for rounding.
        EXPECT_NEAR(static_cast<double>(filled), level * 40.0 / 1000.0, 1.0) << bar;
        EXPECT_NE(bar.find(':'), std::string::npos) << "no target zone in " << bar;
        seen.push_back(level);
    }
    // Paced by the clock even with delays off: the ninth frame starts
    // 0.8 s after the first.
    EXPECT_GE(Clock::now() - start, 750ms);
    // A display stuck at the setting would pass the range check above, so at least two different
    // levels are required among the eight frames.
    EXPECT_GT(std::set<int>(seen.begin(), seen.end()).size(), 1u) << "the meter does not move";

    // Closing the read end is how the operator stops the display. The failed write must lead to a
    // normal end with status 0, not to death by SIGPIPE.
    sim.close_output();
    EXPECT_EQ(sim.wait_exit(), 0);
}

// The state is written once, before the rows. The first two only key the transmitter, so Tx A
// still has its 200 when the last row sets 250, hence "(was 200)".
TEST_F(SimTest, TestToneKeysAndUnkeysQuicklyAtPaceZero)
{
    write_state(three_devices());
    struct Case {
        const char* command;
        const char* lines;
    };
    const Case cases[] = {
        {cmd::tx_a_keyed, "Keying Tx A with test tone...\n...unkeyed\n"},
        {cmd::tx_b_keyed, "Keying Tx B with test tone...\n...unkeyed\n"},
        {"kedo2 tune menu-support fK250",
         "Tx A level set to 250 (was 200)\nKeying Tx A with test tone...\n...unkeyed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto start = Clock::now();
        const Result result = run(c.command);
        // Leaves plenty of room for starting a process, yet stays below the 3 s that the tone
        // takes at pace 1.
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.lines);
        // The whole record must be back to its initial value, the process number included, not
        // just the keying.
        EXPECT_EQ(read_state().transmitter, Transmitter{});
    }
}

// The number of toggles is not fixed here, but there must be at least three, and the last word has
// to be that the transmitter is off.
TEST_F(SimTest, FlashTogglesSeveralTimesQuicklyAtPaceZero)
{
    write_state(three_devices());
    const auto start = Clock::now();
    const Result result = run(cmd::flash);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(result.status, 0);
    std::size_t keyed = 0;
    // Moving one character on after a hit keeps find from returning the same place again.
    for (std::size_t at = 0; (at = result.out.find("PTT keyed", at)) != std::string::npos; ++at)
        ++keyed;
    EXPECT_GE(keyed, 3u) << result.out;
    // From the last "PTT" to the end of the output: a flash that ended keyed, or that printed
    // nothing after unkeying, would fail here.
    EXPECT_EQ(result.out.substr(result.out.rfind("PTT")), "PTT unkeyed, tone off\nFlash done\n");
    EXPECT_EQ(read_state().transmitter, Transmitter{});
}

// At pace 0.1 a tone of about 3 s takes 0.3 s. Only a lower bound is checked, since a busy machine
// can make the run longer but not shorter.
TEST_F(SimTest, PaceScalesTheToneDuration)
{
    write_state(three_devices());
    const auto start = Clock::now();
    const Result result = run(cmd::tx_a_keyed, "0.1");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(Clock::now() - start, 300ms) << "about 3 s at pace 1";
}

// The pace is checked before any command runs, even one without delays like the one used here.
// "nan" and "inf" matter because the usual number parsers accept them, and "1x" because they stop
// at the x without complaint.
TEST_F(SimTest, BadPaceIsRefused)
{
    for (const char* pace : {"fast", "-1", "1x", "nan", "inf"}) {
        SCOPED_TRACE(pace);
        const Result result = run(cmd::show_active, pace);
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
        Session sim(piped_sim(cmd::tx_b_keyed, env("10")));
        // The record is read right after this line appears, so the simulator has to write the
        // keying to the state before it announces it.
        ASSERT_TRUE(sim.expect("Keying Tx B with test tone...\n"));
        const Transmitter keyed = read_state().transmitter;
        EXPECT_EQ(keyed.keying, Keying::tx_b);
        // The record names the process that keys, which lets another process find out whether that
        // one still exists.
        EXPECT_EQ(keyed.pid, static_cast<long>(sim.pid()));
        // A second process looks while the first is still sending. The keying is shared through
        // the state file, so it has to report the transmitter as keyed.
        const Result printed = run(cmd::print_values);
        EXPECT_NE(printed.out.find("Transmitter: keyed\n"), std::string::npos) << printed.out;

        if (cut == Cut::close_pipe)
            sim.close_output();
        else
            EXPECT_TRUE(sim.signal(SIGTERM));
        // Status 0 for SIGTERM as well: the signal has to be caught and lead to an orderly end,
        // since a process killed by it could not clear its record.
        EXPECT_EQ(sim.wait_exit(), 0);
        EXPECT_EQ(read_state().transmitter, Transmitter{});
    }
}

// A menu suspended with Ctrl-Z stops its console process in the middle of
// a test tone. A driver times the tone itself: once the tone's time has
// passed the transmitter reads as unkeyed, while the process is still
// stopped and its record still names it.
TEST_F(SimTest, ToneOfAStoppedProcessEndsOnTime)
{
    for (const char* command : {"kedo2 tune menu-support fK", "kedo2 tune menu-support l"}) {
        SCOPED_TRACE(command);
        write_state(three_devices());
        // Pace 0.5: a tone of 1.5 s, a flash of half a second.
        Session sim(piped_sim(command, env("0.5")));
        // Waits for the first line, so that the stop falls after the keying has begun and not
        // during start-up.
        ASSERT_TRUE(sim.expect("\n"));
        // SIGSTOP cannot be caught or ignored, so the process gets no chance to clear its record
        // first.
        ASSERT_TRUE(sim.signal(SIGSTOP)) << std::strerror(errno);
        // The signal takes effect some time after it is sent. 'T' is the state Linux reports for a
        // stopped process.
        ASSERT_TRUE(within(5s, [&] { return state_of(sim.pid()) == 'T'; }));
        EXPECT_EQ(read_state().transmitter.pid, static_cast<long>(sim.pid()));

        std::string printed;
        // Polls with fresh processes until the tone's time is over. The limit of 20 s is far above
        // the 1.5 s needed, for slow machines.
        EXPECT_TRUE(within(20s, [&] {
            printed = run("kedo2 tune menu-support 2").out;
            return printed.find("Transmitter: unkeyed\n") != std::string::npos;
        }, 50ms)) << printed;
        // Still stopped and still named in the record, so the unkeyed reading came from the time
        // that had passed and not from any clean-up by the process.
        EXPECT_EQ(state_of(sim.pid()), 'T') << "the stopped process went on";
        EXPECT_EQ(read_state().transmitter.pid, static_cast<long>(sim.pid()));

        // Once resumed, the process finds its time over, clears the record and ends normally.
        EXPECT_TRUE(sim.signal(SIGCONT));
        EXPECT_EQ(sim.wait_exit(10s), 0);
        EXPECT_EQ(read_state().transmitter, Transmitter{});
    }
}

TEST_F(SimTest, KeyingRecordOfAProcessThatIsGoneReadsAsUnkeyed)
{
    // Makes a process number that has just been in use and no longer is, which is more reliable
    // than inventing a number that might belong to something running.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // The child must be collected: until then it remains as a zombie and its number still counts
    // as an existing process. The call is repeated when a signal interrupts it.
    while (waitpid(gone, nullptr, 0) == -1 && errno == EINTR) {
    }
    State state = three_devices();
    // This is what a simulator killed in the middle of a tone leaves behind: a keyed record with
    // nobody left to clear it.
    state.transmitter = Transmitter{Keying::tx_a, static_cast<long>(gone)};
    write_state(state);
    const Result printed = run(cmd::print_values);
    EXPECT_NE(printed.out.find("Transmitter: unkeyed\n"), std::string::npos) << printed.out;
}

// An empty state is valid and must not be filled up with the default devices. The list is then an
// empty line with status 0, while commands that need an active device fail with a message.
TEST_F(SimTest, NoDevicesIsReportedNotInvented)
{
    write_state(State{});
    EXPECT_EQ(run(cmd::device_list).out, "\n");
    for (const char* command : {cmd::show_active, cmd::parameters, "kedo2 tune menu-support c5",
                                cmd::rx_display, cmd::flash}) {
        SCOPED_TRACE(command);
        const Result result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("No USB Radio devices"), std::string::npos) << result.out;
    }
    // The change and the flash among the commands must not have written a device or a keying
    // record.
    EXPECT_EQ(read_state(), State{});
}

// ---- Faults of the node, for a trainee to read -------------------------------------

struct FaultCase {
    const char* name;  // as KEDO2_SIM_FAULT and the state file name it
    kedo2::sim::Fault fault;
    // Every console command's answer; empty: the driver answers (no-interfaces).
    std::string (*answer)(const std::string& command);
};

// The order counts: EnvironmentOverridesTheStateFilesFault takes entry 1 as console-refused.
// no-interfaces is not in the table because it has no single answer for every command, and it is
// tested separately.
const FaultCase console_faults[] = {
    {"not-running", kedo2::sim::Fault::not_running,
     [](const std::string&) {
         // The s suffix is needed: without it the lambda would return a char pointer and could not
         // be converted to the function type of the answer field.
         return "kedo2-sim: the simulated PBX is not running, so there is no console to connect to\n"s;
     }},
    {"console-refused", kedo2::sim::Fault::console_refused,
     [](const std::string&) { return "kedo2-sim: the simulated PBX refuses its console to this user\n"s; }},
    {"driver-not-loaded", kedo2::sim::Fault::driver_not_loaded,
     [](const std::string& command) {
         // Same wording as a real console that lacks the driver: the command is unknown, and is
         // repeated in the answer.
         return "kedo2-sim: the simulated PBX has no USB radio driver loaded and knows no command '" +
                command + "'\n";
     }},
};

// The three commands a check sends, one that changes the state, and one the
// driver does not know.
const std::vector<std::string> fault_probe_commands = {
    cmd::parameters, cmd::device_list, cmd::show_active, cmd::echo_on, "kedo2 tune menu-support z"};

class SimFaultTest : public SimTest {
protected:
    // Adds the fault to the usual environment. With "none" it also serves to lift a fault that the
    // state file records.
    Environment fault_env(const std::string& fault) const
    {
        Environment environment = env();
        environment.push_back({"KEDO2_SIM_FAULT", fault});
        return environment;
    }
};

TEST_F(SimFaultTest, ConsoleFaultsAnswerEveryCommandInTheirOwnWordsAndChangeNothing)
{
    // Three faults, two places to name them and five commands make 30 runs, each with the same
    // demands: status 1, the fault's own words on standard output and nothing on standard error.
    for (const FaultCase& c : console_faults) {
        // Named in the environment, or in the state file.
        for (const bool in_file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_file ? " in the state file" : " in the environment"));
            State state = three_devices();
            if (in_file)
                state.fault = c.fault;
            write_state(state);
            const std::string before = read_file(state_path);
            // The probes include a change and an unknown command. Neither may get past the fault,
            // so the file stays as it was and the unknown command gets the fault's answer.
            for (const std::string& command : fault_probe_commands) {
                SCOPED_TRACE(command);
                const Result result = run_args({"-rx", command}, in_file ? env() : fault_env(c.name));
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.out, c.answer(command));
                EXPECT_EQ(result.err, "");
            }
            EXPECT_EQ(read_file(state_path), before);
        }
    }
}

// A console fault in the environment stops the command before any state is
// looked for: a state file that could not be read changes nothing.
TEST_F(SimFaultTest, ConsoleFaultInTheEnvironmentNeedsNoState)
{
    write_file(state_path, "garbage\n");
    for (const FaultCase& c : console_faults) {
        SCOPED_TRACE(c.name);
        const Result result = run_args({"-rx", cmd::parameters}, fault_env(c.name));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.answer(cmd::parameters));
        EXPECT_EQ(result.err, "");
    }
}

// Here the driver is loaded but has no interface: the parameter and list commands succeed, the
// others report that there are no devices. The devices stay in the file and are merely hidden.
TEST_F(SimFaultTest, NoInterfacesAnswersTheParametersButListsNoDevice)
{
    for (const bool in_file : {false, true}) {
        SCOPED_TRACE(in_file ? "in the state file" : "in the environment");
        State state = three_devices();
        // Values unlike the defaults, so a leak of the hidden device would read "123,456,1,1"
        // instead of "500,500,0,0".
        state.devices[0].current = levels(123, 456, 789, true, true);
        if (in_file)
            state.fault = kedo2::sim::Fault::no_interfaces;
        write_state(state);
        const std::string before = read_file(state_path);
        const Environment environment = in_file ? env() : fault_env("no-interfaces");
        const auto run_here = [&](const std::string& command) {
            return run_args({"-rx", command}, environment);
        };
        // The levels a new interface would start with, not the hidden device's.
        const Result parameters = run_here(cmd::parameters);
        EXPECT_EQ(parameters.status, 0);
        EXPECT_EQ(parameters.out, "500,500,0,0\n");
        EXPECT_EQ(run_here(cmd::device_list).out, "\n");
        // The fixed commands are wrapped in std::string because cmd::with returns one, and the
        // elements of a braced list in a range-for must share one type.
        for (const std::string& command : {std::string(cmd::show_active), std::string(cmd::echo_on),
                                          cmd::with(cmd::make_active, "usb1")}) {
            SCOPED_TRACE(command);
            const Result result = run_here(command);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "No USB Radio devices are configured\n");
        }
        EXPECT_EQ(read_file(state_path), before);
    }
}

// Checked in both directions: "none" in the environment lifts the fault of the file, and another
// fault takes its place.
TEST_F(SimFaultTest, EnvironmentOverridesTheStateFilesFault)
{
    State state = three_devices();
    state.fault = kedo2::sim::Fault::not_running;
    write_state(state);
    const Result cleared = run_args({"-rx", cmd::show_active}, fault_env("none"));
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.out, sim_active_answer);
    const Result other = run_args({"-rx", cmd::show_active}, fault_env("console-refused"));
    EXPECT_EQ(other.out, console_faults[1].answer(cmd::show_active));
}

// "not_running" is the spelling in the C++ code, not the one users type. The quotes around the
// name in the message make the leading blank of " none" visible.
TEST_F(SimFaultTest, UnknownFaultNameIsRefused)
{
    for (const std::string name : {"bogus", "Not-Running", "not_running", " none"}) {
        SCOPED_TRACE(name);
        const Result result = run_args({"-rx", cmd::show_active}, fault_env(name));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("KEDO2_SIM_FAULT"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("'" + name + "'"), std::string::npos) << result.err;
    }
}

// Records one fault after another without clearing in between, so each must replace the last.
// Nothing else in the state may move, which is why a device other than the first is made active.
TEST_F(SimFaultTest, FaultOptionRecordsAndClearsTheFaultAndKeepsTheDevices)
{
    State state = three_devices();
    state.active = 1;
    write_state(state);
    for (const FaultCase& c : console_faults) {
        SCOPED_TRACE(c.name);
        const Result set = run_args({"--fault", c.name}, env());
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_NE(set.out.find(c.name), std::string::npos) << set.out;
        State expected = state;
        expected.fault = c.fault;
        EXPECT_EQ(read_state(), expected);
        // Runs without a fault in the environment, so the answer shows that the recorded one is
        // obeyed by later processes.
        EXPECT_EQ(run(cmd::show_active).out, c.answer(cmd::show_active));
    }
    // The fault in the file hides the devices from the driver, not from
    // the file: clearing it brings them back as they were.
    EXPECT_EQ(run_args({"--fault", "no-interfaces"}, env()).status, 0);
    EXPECT_EQ(run(cmd::device_list).out, "\n");
    // The fault option has to work while a fault is in force, otherwise there would be no way to
    // clear one from the command line.
    EXPECT_EQ(run_args({"--fault", "none"}, env()).status, 0);
    EXPECT_EQ(read_state(), state);
    EXPECT_EQ(run(cmd::device_list).out, "usb0,usb1,usb_spare\n");

    const std::string before = read_file(state_path);
    const Result bad = run_args({"--fault", "bogus"}, env());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("'bogus'"), std::string::npos) << bad.err;
    EXPECT_EQ(read_file(state_path), before);
}

// The installed twin keeps its state under the user's home, and makes the
// folder only when a change needs it: a user who may not write there can
// still look, and is told which folder failed, why, and what to do.
TEST_F(SimFaultTest, InstalledTwinLooksWithoutItsFolderAndSaysWhatToDoWhenItCannotMakeIt)
{
    // A file where a folder should be: not even root can make the folder.
    write_file(dir.file("blocked"), "");
    // Lies below a plain file, so making it fails with ENOTDIR whoever runs the test. Permissions
    // would not do, because root is not bound by them.
    const std::string state_home = dir.file("blocked/state");
    const Environment environment = {{"KEDO2_SIM_STATE", ""},
                                     {"KEDO2_SIM_PACE", "0"},
                                     {"XDG_STATE_HOME", state_home}};
    const auto installed = [&](const std::string& command) {
        return run_args({"-rx", command}, environment, KEDO2_SIM_INSTALLED);
    };
    // Looking succeeds with the default state although the folder does not exist and cannot be
    // made.
    const Result looked = installed(cmd::show_active);
    EXPECT_EQ(looked.status, 0) << looked.err;
    EXPECT_EQ(looked.out, sim_active_answer);

    const Result changed = installed(cmd::echo_on);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, "");
    // The message names two paths: first the folder that was wanted, "kedo2-sim" below the state
    // home, then the one on the way to it that could not be made.
    EXPECT_EQ(changed.err, "kedo2-sim: cannot create the state folder " + state_home +
                               "/kedo2-sim: cannot make " + state_home + ": " +
                               std::strerror(ENOTDIR) +
                               "; set KEDO2_SIM_STATE to a state file in a folder you may write "
                               "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)\n");
}

// A state file named where no file can be: looking shows the default state,
// and a change is refused with the same advice.
TEST_F(SimFaultTest, StateThatCannotBeLockedSaysWhatToDo)
{
    write_file(dir.file("blocked"), "");
    const std::string state = dir.file("blocked/state");
    const Environment environment = {{"KEDO2_SIM_STATE", state}, {"KEDO2_SIM_PACE", "0"}};
    // A look neither takes the lock nor fails over a path that cannot exist: it counts as having
    // no state file yet.
    EXPECT_EQ(run_args({"-rx", cmd::show_active}, environment).out, sim_active_answer);

    const Result changed = run_args({"-rx", cmd::echo_on}, environment);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, "");
    // The lock is the first file a change needs, so the message is about the lock and not about
    // the state file.
    EXPECT_EQ(changed.err, "kedo2-sim: cannot lock " + state + ".lock: " + std::strerror(ENOTDIR) +
                               "; set KEDO2_SIM_STATE to a state file in a folder you may write "
                               "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)\n");
}


// A state file named in a folder that does not exist: looking shows the
// default state; a change names the folder, says that it does not exist and
// what to do, and makes no folder. A missing lock behind a dangling link is
// not a missing folder, and is not told as one.
TEST_F(SimFaultTest, StateInAFolderThatDoesNotExistSaysSoAndWhatToDo)
{
    // The link is beside the state file, in a folder that does exist, but its target is in one
    // that does not. Opening the lock then fails with ENOENT, the same error a missing folder
    // gives, so the error number alone cannot tell the two apart.
    ASSERT_EQ(symlink(dir.file("gone/lock").c_str(), dir.file("dangling.lock").c_str()), 0)
        << std::strerror(errno);
    const std::string advice =
        "set KEDO2_SIM_STATE to a state file in a folder you may write "
        "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)\n";
    struct Case {
        const char* label;
        std::string state;
        std::string err;
    };
    // With two levels missing, the message names the full folder a/b and not just the first
    // missing part. The suggested mkdir -p makes both at once.
    const Case cases[] = {
        {"folder missing", dir.file("missing/state"),
         "kedo2-sim: cannot write the state file " + dir.file("missing/state") + ": the folder " +
             dir.file("missing") + " does not exist; make it (mkdir -p " + dir.file("missing") +
             ") or " + advice},
        {"folder and its parent missing", dir.file("a/b/state"),
         "kedo2-sim: cannot write the state file " + dir.file("a/b/state") + ": the folder " +
             dir.file("a/b") + " does not exist; make it (mkdir -p " + dir.file("a/b") + ") or " +
             advice},
        {"lock a dangling link", dir.file("dangling"),
         "kedo2-sim: cannot lock " + dir.file("dangling") + ".lock: " + std::strerror(ENOENT) + "; " +
             advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Environment environment = {{"KEDO2_SIM_STATE", c.state}, {"KEDO2_SIM_PACE", "0"}};
        const Result looked = run_args({"-rx", cmd::show_active}, environment);
        EXPECT_EQ(looked.status, 0) << looked.err;
        EXPECT_EQ(looked.out, sim_active_answer);

        const Result changed = run_args({"-rx", cmd::echo_on}, environment);
        EXPECT_EQ(changed.status, 1);
        EXPECT_EQ(changed.out, "");
        EXPECT_EQ(changed.err, c.err);
    }
    // Neither the looks nor the refused changes may have created a folder, and that includes the
    // target of the dangling link.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

// ---- Exit status -------------------------------------------------------------------

// The status tells whether the command was carried out: 0 when it was, 1
// for every way of not carrying it out, with a word on why. What was not
// carried out leaves the state file as it was.
TEST_F(SimTest, StatusIsZeroOnlyForACommandCarriedOut)
{
    struct Case {
        const char* label;
        // Puts the row's state (or what stands in its way) in `here`, and
        // gives the simulator's environment.
        std::function<Environment(const TempDir& here)> setup;
        std::vector<std::string> args;
        int status;
        std::string out;  // part of standard output ("" when none is expected)
        std::string err;  // part of standard error ("" when none is expected)
        // Placed last with a default, so that only the rows for the installed twin have to name a
        // program.
        const char* program = kedo2::test::sim_program();
    };
    // Writes the state, if one is given, and builds the usual environment. Rows that have put
    // something else at the state path pass nullopt, so that it is not overwritten.
    const auto named = [](const TempDir& here, std::optional<State> state, Environment extra = {}) {
        if (state) {
            EXPECT_TRUE(kedo2::sim::write_state_file(here.file("state"), *state));
        }
        Environment environment = {{"KEDO2_SIM_STATE", here.file("state")}, {"KEDO2_SIM_PACE", "0"}};
        for (auto& [name, value] : extra) {
            // A variable given by the row replaces the usual one instead of standing beside it:
            // with {"KEDO2_SIM_PACE", "fast"} the "0" is removed first, so there is no question
            // which of the two counts.
            std::erase_if(environment, [&name](const auto& entry) { return entry.first == name; });
            environment.emplace_back(name, value);
        }
        return environment;
    };
    const auto with_devices = [this, named](Environment extra = {}) {
        // The returned function runs after with_devices has returned, so it keeps its own copy of
        // extra.
        return [this, named, extra](const TempDir& here) { return named(here, three_devices(), extra); };
    };
    const auto with_state = [named](State state) {
        return [named, state](const TempDir& here) { return named(here, state); };
    };
    const auto with_fault = [this, named](kedo2::sim::Fault fault) {
        return [this, named, fault](const TempDir& here) {
            State state = three_devices();
            state.fault = fault;
            return named(here, state);
        };
    };
    // The installed twin, its state under HOME or XDG_STATE_HOME: `in_blocked`
    // names which, placed under a file that stands where a folder should be,
    // so that not even root can make it.
    const auto per_user = [](const char* in_blocked) {
        return [in_blocked](const TempDir& here) {
            write_file(here.file("blocked"), "");
            Environment environment = {{"KEDO2_SIM_STATE", ""},
                                       {"KEDO2_SIM_PACE", "0"},
                                       {"HOME", here.file("home")},
                                       {"XDG_STATE_HOME", ""}};
            // Moves just the chosen variable below the file "blocked". Creating anything there
            // fails, whatever the rights of the user.
            for (auto& [name, value] : environment) {
                if (name == in_blocked)
                    value = here.file("blocked/folder");
            }
            return environment;
        };
    };
    const std::string c612 = cmd::with(cmd::rx_show, 612);
    // The rows show which stream to read: refusals by the simulated console or driver go to
    // standard output, as answers do, while trouble with the simulator's own state, settings or
    // arguments goes to standard error.
    const Case cases[] = {
        {"carried out: a change", with_devices(), {"-rx", c612}, 0, "Rx voice level set to 612", ""},
        {"carried out: a look", with_devices(), {"-rx", cmd::show_active}, 0, sim_active_answer, ""},
        {"carried out: the active device chosen again", with_devices(),
         {"-rx", cmd::with(cmd::make_active, "usb0")}, 0, "already active", ""},
        {"carried out: a fault recorded", with_devices(), {"--fault", "not-running"}, 0, "not-running",
         ""},
        {"carried out: the parameters under no-interfaces",
         with_fault(kedo2::sim::Fault::no_interfaces), {"-rx", cmd::parameters}, 0, "500,500,0,0\n",
         ""},
        {"carried out: the swap list under no-interfaces", with_fault(kedo2::sim::Fault::no_interfaces),
         {"-rx", cmd::swap_list}, 0, ",\n", ""},

        {"a command it does not know", with_devices(), {"-rx", "kedo2 tune menu-support z"}, 1,
         "knows no command", ""},
        {"a refused level", with_devices(), {"-rx", cmd::with(cmd::rx_show, 1000)}, 1, "0 to 999", ""},
        {"a refused tone level", with_devices(), {"-rx", "kedo2 tune menu-support fK1000"}, 1,
         "0 to 999", ""},
        {"a device not found", with_devices(), {"-rx", cmd::with(cmd::make_active, "usb9")}, 1,
         "not found", ""},
        {"a swap with the active device", with_devices(), {"-rx", cmd::with(cmd::swap_with, "usb0")},
         1, "cannot be swapped with itself", ""},
        {"no devices at all", with_state(State{}), {"-rx", c612}, 1, "No USB Radio devices", ""},
        {"no devices, a tone", with_state(State{}), {"-rx", cmd::tx_a_keyed}, 1,
         "No USB Radio devices", ""},

        {"fault not-running in the environment",
         with_devices({{"KEDO2_SIM_FAULT", "not-running"}}), {"-rx", c612}, 1, "not running", ""},
        {"fault console-refused in the state file", with_fault(kedo2::sim::Fault::console_refused),
         {"-rx", cmd::parameters}, 1, "refuses its console", ""},
        {"fault driver-not-loaded", with_fault(kedo2::sim::Fault::driver_not_loaded),
         {"-rx", cmd::show_active}, 1, "no USB radio driver loaded", ""},
        {"fault no-interfaces, a change", with_fault(kedo2::sim::Fault::no_interfaces),
         {"-rx", cmd::echo_on}, 1, "No USB Radio devices", ""},
        {"fault no-interfaces, the active device", with_fault(kedo2::sim::Fault::no_interfaces),
         {"-rx", cmd::show_active}, 1, "No USB Radio devices", ""},

        {"a state it cannot read",
         [named](const TempDir& here) {
             // A folder in place of the state file exists but cannot be read as one, so it is
             // reported and not taken for a missing file.
             std::filesystem::create_directory(here.file("state"));
             return named(here, std::nullopt);
         },
         {"-rx", cmd::show_active}, 1, "", "kedo2-sim: cannot read state file"},
        {"a corrupt state, a look",
         [named](const TempDir& here) {
             write_file(here.file("state"), "garbage\n");
             return named(here, std::nullopt);
         },
         {"-rx", cmd::show_active}, 1, "", "kedo2-sim: corrupt state file"},
        {"a corrupt state, a change",
         [named](const TempDir& here) {
             write_file(here.file("state"), "garbage\n");
             return named(here, std::nullopt);
         },
         {"-rx", c612}, 1, "", "kedo2-sim: corrupt state file"},
        {"a state it cannot lock",
         [this, named](const TempDir& here) {
             // A folder where the lock file belongs. The state itself is good, so the change fails
             // on the lock alone.
             std::filesystem::create_directory(here.file("state.lock"));
             return named(here, three_devices());
         },
         {"-rx", c612}, 1, "", "kedo2-sim: cannot lock"},
        {"a state it cannot write",
         [this, named](const TempDir& here) {
             // The order matters: the state is written first, and then the name state.new is
             // blocked, so that the simulator's write fails and not the one that prepares the row.
             // The file inside keeps the folder from being removed as an empty one.
             const Environment environment = named(here, three_devices());
             std::filesystem::create_directory(here.file("state.new"));
             write_file(here.file("state.new/inside"), "");
             return environment;
         },
         {"-rx", c612}, 1, "", "kedo2-sim: cannot write state file"},
        {"a state folder that does not exist",
         [](const TempDir& here) {
             return Environment{{"KEDO2_SIM_STATE", here.file("missing/state")}, {"KEDO2_SIM_PACE", "0"}};
         },
         {"-rx", c612}, 1, "", "does not exist"},
        {"a state folder it cannot make", per_user("XDG_STATE_HOME"), {"-rx", c612}, 1, "",
         "kedo2-sim: cannot create the state folder", KEDO2_SIM_INSTALLED},
        {"a trainee whose home cannot be made", per_user("HOME"), {"-rx", c612}, 1, "",
         "kedo2-sim: cannot create the state folder", KEDO2_SIM_INSTALLED},
        {"a trainee whose home cannot be made, a fault recorded", per_user("HOME"),
         {"--fault", "not-running"}, 1, "", "kedo2-sim: cannot create the state folder",
         KEDO2_SIM_INSTALLED},
        {"no home folder to be found",
         [](const TempDir&) {
             // A relative HOME is not accepted as a home folder, since its meaning would change
             // with the directory the simulator is started in. Here even a look fails, because
             // there is no place to look.
             return Environment{{"KEDO2_SIM_STATE", ""},
                                {"KEDO2_SIM_PACE", "0"},
                                {"HOME", "relative/home"},
                                {"XDG_STATE_HOME", ""}};
         },
         {"-rx", cmd::show_active}, 1, "", "kedo2-sim: cannot find a home folder", KEDO2_SIM_INSTALLED},

        {"a bad pace", with_devices({{"KEDO2_SIM_PACE", "fast"}}), {"-rx", cmd::show_active}, 1, "",
         "KEDO2_SIM_PACE"},
        {"a bad fault in the environment", with_devices({{"KEDO2_SIM_FAULT", "bogus"}}),
         {"-rx", cmd::show_active}, 1, "", "KEDO2_SIM_FAULT"},
        {"a word after --fault that names no fault", with_devices(), {"--fault", "bogus"}, 1, "",
         "no fault named 'bogus'"},
        {"bad arguments", with_devices(), {"-x", cmd::show_active}, 1, "", "Usage: kedo2-sim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder of its own for each row, so blocked names and leftover locks do not reach the
        // next one.
        const TempDir here;
        const Environment environment = c.setup(here);
        // Remembered because some rows have no regular state file at all. For these a refused
        // command must not have created one.
        const bool had_state = std::filesystem::is_regular_file(here.file("state"));
        const std::string before = read_file(here.file("state"));

        const Result result = run_args(c.args, environment, c.program);
        EXPECT_EQ(result.status, c.status) << "out: " << result.out << "err: " << result.err;
        // An empty expectation is strict: the stream must be empty. Otherwise the text only has to
        // occur somewhere in it.
        if (c.out.empty()) {
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        }
        // Applies to the failing rows only, since some of the successful ones are meant to change
        // the file.
        if (c.status != 0) {
            EXPECT_EQ(std::filesystem::is_regular_file(here.file("state")), had_state);
            EXPECT_EQ(read_file(here.file("state")), before) << "the state changed";
        }
    }
}

// A test tone or a flash whose keying cannot be cleared at its end, its
// state's lock gone bad on the way, has not been carried out cleanly: it
// says why and ends with status 1.
TEST_F(SimTest, ToneOrFlashThatCannotUnkeyEndsWithStatusOne)
{
    for (const char* command : {cmd::tx_a_keyed, cmd::flash}) {
        SCOPED_TRACE(command);
        // The round before left a folder under this name, which would block the next tone from
        // starting. remove_all also accepts that nothing is there, as in the first round.
        std::filesystem::remove_all(state_path + ".lock");
        write_state(three_devices());
        // Pace 10: a 30 s tone, a 10 s flash, far longer than the steps below.
        SessionOptions options = piped_sim(command, env("10"));
        // Standard error gets a pipe of its own, because the test closes the one for standard
        // output and still has to read the error afterwards.
        options.err = Stream::pipe();
        Session sim(std::move(options));
        ASSERT_TRUE(sim.expect("\n"));
        // Makes sure that the process has recorded its keying, and so has taken the lock once
        // without trouble, before the lock is spoiled.
        EXPECT_EQ(read_state().transmitter.pid, static_cast<long>(sim.pid()));
        // Removing the file and making a folder of the same name leaves the running process unable
        // to open its lock again. The check also proves that the lock file was there.
        ASSERT_TRUE(std::filesystem::remove(state_path + ".lock"));
        ASSERT_TRUE(std::filesystem::create_directory(state_path + ".lock"));

        // Cuts the tone short, as in CutShortToneUnkeysAtOnce, where the same step ends with
        // status 0. Here the record cannot be cleared without the lock, so the status must be 1.
        sim.close_output();
        EXPECT_EQ(sim.wait_exit(), 1);
        EXPECT_NE(sim.errors().find("kedo2-sim: cannot lock " + state_path + ".lock: "),
                  std::string::npos)
            << sim.errors();
    }
}
}  // namespace
