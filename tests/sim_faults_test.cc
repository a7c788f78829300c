// The simulator's state file under faults: many simulator processes
// changing one state at once, some of them killed outright at random
// moments, and state files that are corrupt. The state must always stay one
// that the commands could have made, nothing may be left behind, and a
// corrupt file must be reported and never touched.
#include "sim/state.h"
#include "support/case_name.h"
#include "support/proc.h"
#include "support/random.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

std::set<std::string> files_in(const std::string& directory)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        names.insert(entry.path().filename());
    return names;
}

std::string listed(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += " " + name;
    return text;
}

// Simulator processes started as the menu starts the PBX, all on one state
// file, their standard error collected in one file.
class Simulators {
public:
    Simulators(const std::string& state_path, const std::string& errors_path)
    {
        launch_.argv = {sim_program(), "-rx", ""};
        launch_.name = "asterisk";
        launch_.env = sim_environment(state_path);
        launch_.in = Stream::null();
        launch_.out = Stream::null();
        launch_.err = Stream::file(errors_path, O_WRONLY | O_CREAT | O_APPEND);
    }

    struct Process {
        std::unique_ptr<Program> program;
        std::string command;
        bool killed = false;  // by the test
        bool done = false;
        Program::Exit exit;
    };

    void start(const std::string& command)
    {
        launch_.argv[2] = command;
        auto program = std::make_unique<Program>();
        ASSERT_TRUE(program->start(launch_)) << program->problem();
        processes_.push_back({std::move(program), command, false, false, {}});
    }

    // SIGKILL for one process still running, chosen at random.
    void kill_one(Random& random)
    {
        std::vector<Process*> running;
        for (Process& process : processes_)
            if (!process.done && !process.killed)
                running.push_back(&process);
        if (running.empty())
            return;
        Process& victim = *running[random.below(running.size())];
        victim.killed = victim.program->signal(SIGKILL);
    }

    // Collects what has ended; true when all have.
    bool collect()
    {
        bool all = true;
        for (Process& process : processes_) {
            if (process.done)
                continue;
            if (process.program->ended()) {
                process.done = true;
                process.exit = process.program->exit();
            } else {
                all = false;
            }
        }
        return all;
    }

    bool wait_all(std::chrono::milliseconds timeout)
    {
        return within(timeout, [this] { return collect(); }, 2ms);
    }

    const std::vector<Process>& processes() const { return processes_; }

private:
    Launch launch_;
    std::vector<Process> processes_;
};

// A state that the commands below could have made from `initial`: the
// same devices in the same order, every level one that was there or one
// that a command set, nothing out of range.
void expect_reachable(const sim::State& state, const sim::State& initial,
                      const std::set<int>& levels_set, const std::set<long>& killed_pids)
{
    ASSERT_EQ(state.devices.size(), initial.devices.size());
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        EXPECT_EQ(state.devices[i].name, initial.devices[i].name) << "device " << i;
    EXPECT_LT(state.active, state.devices.size());
    for (const sim::Device& device : state.devices) {
        for (const sim::Levels* levels : {&device.current, &device.saved}) {
            for (const int level : {levels->rx_voice, levels->tx_a, levels->tx_b}) {
                EXPECT_TRUE(level >= 0 && level <= 999) << device.name << ": " << level;
                EXPECT_TRUE(level == 500 || levels_set.count(level) != 0)
                    << device.name << ": " << level << " was never set";
            }
        }
    }
    // A tone or flash that ran to its end unkeyed the transmitter itself;
    // only one killed on the way can have left it recorded.
    if (state.transmitter.keying != sim::Keying::none) {
        EXPECT_EQ(killed_pids.count(state.transmitter.pid), 1u)
            << "keyed by " << state.transmitter.pid << ", which was not killed";
    }
}

// Changes of every kind, with tone and flash (which key the transmitter and
// unkey it again) and the readers among them.
std::string random_command(Random& random, std::set<int>& levels_set)
{
    static const char* const devices[] = {"usb0", "usb1", "usb_spare"};
    static const char* const fixed[] = {
        cmd::echo_off,     cmd::echo_on,    cmd::cos_unkey,   cmd::cos_key,   cmd::write_values,
        cmd::flash,        cmd::parameters, cmd::device_list, cmd::swap_list, cmd::print_values};
    const int level = static_cast<int>(random.below(1000));
    switch (random.below(8)) {
    case 0:
        levels_set.insert(level);
        return cmd::with(cmd::rx_show, level);
    case 1:
        levels_set.insert(level);
        return cmd::with(random.below(2) == 0 ? cmd::tx_a_show : cmd::tx_b_show, level);
    case 2:
        levels_set.insert(level);
        return cmd::with(random.below(2) == 0 ? cmd::tx_a_keyed : cmd::tx_b_keyed, level);
    case 3:
        return cmd::with(cmd::make_active, devices[random.below(3)]);
    case 4:
        return cmd::with(cmd::swap_with, devices[random.below(3)]);
    case 5:
        return cmd::show_active;
    default:
        return fixed[random.below(std::size(fixed))];
    }
}

// The simulator's own temporary file, which a writer killed half-way
// leaves for the next writer.
bool is_temporary_of_state(const std::string& name)
{
    return name == "state.new";
}

class SimFaultsTest : public ::testing::Test {
protected:
    std::string state_path() const { return state_dir.file("state"); }
    std::string errors_path() const { return log_dir.file("stderr"); }

    struct Outcome {
        int completed = 0;
        int killed = 0;
        std::set<std::string> left_behind;  // besides the state and its lock
    };

    // Rounds of simulators started together on one state, some killed with
    // SIGKILL at random moments, while starting and while running. After
    // each round the state must parse and be one the commands could make.
    Outcome run_rounds_with_kills(int rounds, int per_round, std::uint64_t seed)
    {
        Random random(seed);
        const sim::State initial = sim::default_state();
        EXPECT_TRUE(sim::write_state_file(state_path(), initial)) << std::strerror(errno);
        std::set<int> levels_set;
        std::set<long> killed_pids;
        Outcome outcome;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Simulators simulators(state_path(), errors_path());
            for (int i = 0; i < per_round; ++i) {
                simulators.start(random_command(random, levels_set));
                if (random.below(4) == 0)
                    simulators.kill_one(random);
            }
            // Random pauses put the later kills at random points of the
            // simulators' work.
            while (!simulators.collect()) {
                if (random.below(3) == 0)
                    simulators.kill_one(random);
                poll(nullptr, 0, static_cast<int>(random.below(3)));
                if (random.below(40) == 0)
                    break;
            }
            EXPECT_TRUE(simulators.wait_all(hang_guard)) << "a simulator did not end";

            for (const auto& process : simulators.processes()) {
                if (process.killed && process.exit.how == Program::Exit::How::signalled) {
                    ++outcome.killed;
                    killed_pids.insert(process.program->pid());
                    continue;
                }
                ++outcome.completed;
                EXPECT_EQ(process.exit.how, Program::Exit::How::exited)
                    << process.command << ": signal " << process.exit.code;
                // Swapping with the active device itself is refused; nothing
                // else here is.
                if (!process.command.starts_with(cmd::swap_with)) {
                    EXPECT_EQ(process.exit.code, 0) << process.command;
                }
            }

            std::string error;
            const std::optional<sim::State> state = sim::read_state_file(state_path(), &error);
            EXPECT_TRUE(state.has_value()) << "the state no longer parses: " << error << "\n"
                                           << read_file(state_path());
            if (!state)
                return outcome;
            expect_reachable(*state, initial, levels_set, killed_pids);
        }
        // The simulators' own complaints, and sanitizer reports. (A process
        // killed during a leak check at its exit may leave a line of the
        // checker's, which is neither.)
        const std::string errors = read_file(errors_path());
        EXPECT_EQ(errors.find("kedo2-sim:"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_GT(outcome.killed, rounds) << "too few kills to say anything";
        outcome.left_behind = files_in(state_dir.path());
        outcome.left_behind.erase("state");
        outcome.left_behind.erase("state.lock");
        std::printf("%d simulators: %d completed, %d killed, %zu files left behind\n",
                    rounds * per_round, outcome.completed, outcome.killed,
                    outcome.left_behind.size());
        return outcome;
    }

    TempDir state_dir;
    TempDir log_dir;
};

class KilledSimulatorsTest : public SimFaultsTest,
                             public ::testing::WithParamInterface<std::uint64_t> {};

// Whatever a killed writer leaves, it is no more than its own temporary
// file, the state itself was never written in place; however many
// writers were killed, at most that one temporary is left, and the next
// change that completes takes it up.
TEST_P(KilledSimulatorsTest, StateSurvivesAndTheTemporaryIsTakenUpByTheNextChange)
{
    const Outcome outcome = run_rounds_with_kills(25, 32, GetParam());
    for (const std::string& name : outcome.left_behind)
        EXPECT_TRUE(is_temporary_of_state(name)) << "left behind: " << name;
    EXPECT_LE(outcome.left_behind.size(), 1u) << listed(outcome.left_behind);

    Simulators next(state_path(), errors_path());
    next.start(cmd::with(cmd::rx_show, 321));
    ASSERT_TRUE(next.wait_all(hang_guard)) << "the simulator did not end";
    std::set<std::string> left = files_in(state_dir.path());
    left.erase("state");
    left.erase("state.lock");
    EXPECT_EQ(listed(left), "") << "left behind in the state's directory";
    const std::optional<sim::State> state = sim::read_state_file(state_path());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->devices[state->active].current.rx_voice, 321);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KilledSimulatorsTest,
                         ::testing::Values(0x73696d6b696c6cu, 0x6c6566746f766572u),
                         [](const ::testing::TestParamInfo<std::uint64_t>& seed) {
                             char name[32];
                             std::snprintf(name, sizeof name, "Seed%llx",
                                           static_cast<unsigned long long>(seed.param));
                             return std::string(name);
                         });

struct CorruptCase {
    const char* name;
    std::string contents;
};

class CorruptStateTest : public SimFaultsTest, public ::testing::WithParamInterface<CorruptCase> {};

// Every command, reading or changing, started many at once: each fails
// with status 1 and a line that names the file and why it is corrupt, and
// the file stays exactly as it was.
TEST_P(CorruptStateTest, EveryCommandReportsItAndLeavesTheFileAlone)
{
    const CorruptCase& c = GetParam();
    ASSERT_FALSE(sim::parse_state(c.contents).has_value()) << "this case is no corrupt state";
    write_file(state_path(), c.contents);

    const std::vector<std::string> commands = {
        cmd::parameters,
        cmd::device_list,
        cmd::swap_list,
        cmd::print_values,
        cmd::show_active,
        cmd::with(cmd::make_active, "usb1"),
        cmd::with(cmd::swap_with, "usb1"),
        cmd::with(cmd::rx_show, 5),
        cmd::with(cmd::tx_a_show, 6),
        cmd::with(cmd::tx_b_keyed, 7),
        cmd::echo_on,
        cmd::cos_key,
        cmd::write_values,
        cmd::flash,
        cmd::tx_a_keyed,
        cmd::rx_display};
    Simulators simulators(state_path(), errors_path());
    for (int copy = 0; copy < 3; ++copy)
        for (const std::string& command : commands)
            simulators.start(command);
    ASSERT_TRUE(simulators.wait_all(hang_guard)) << "a simulator did not end";

    for (const auto& process : simulators.processes()) {
        ASSERT_EQ(process.exit.how, Program::Exit::How::exited) << process.command;
        EXPECT_EQ(process.exit.code, 1) << process.command;
    }
    EXPECT_EQ(read_file(state_path()), c.contents);
    // Each process said so, on a line of its own, with a reason after the
    // file's name.
    const std::string errors = read_file(errors_path());
    const std::string report = "kedo2-sim: corrupt state file " + state_path() + ": ";
    std::size_t lines = 0;
    std::size_t reports = 0;
    for (std::size_t at = 0; at < errors.size();) {
        const std::size_t end = errors.find('\n', at);
        const std::string line = errors.substr(at, end - at);
        ++lines;
        reports += line.starts_with(report) && line.size() > report.size() ? 1 : 0;
        at = end == std::string::npos ? errors.size() : end + 1;
    }
    EXPECT_EQ(reports, simulators.processes().size()) << errors;
    EXPECT_EQ(lines, reports) << errors;
    const std::set<std::string> left = files_in(state_dir.path());
    EXPECT_TRUE(left == std::set<std::string>{"state"} ||
                left == (std::set<std::string>{"state", "state.lock"}))
        << "left behind:" << listed(left);
}

std::string valid_state_text() { return sim::format_state(sim::default_state()); }

INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptStateTest,
    ::testing::Values(
        CorruptCase{"Empty", ""},
        CorruptCase{"NotAState", "not a state\n"},
        CorruptCase{"BinaryWithNuls", "\x7f" "ELF\0\0\0\x01\xff\xfe\n"s},
        CorruptCase{"OtherVersion", "kedo2-sim-state 2\nactive 0\ntransmitter unkeyed\n"},
        CorruptCase{"CutInTheMiddleOfALine",
                    valid_state_text().substr(0, valid_state_text().size() / 2)},
        CorruptCase{"DeviceWithoutLevels",
                    "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\ndevice \"usb0\"\n"},
        CorruptCase{"CutInsideTheLevels",
                    "kedo2-sim-state 1\nactive 0\ntransmitter unkeyed\ndevice \"usb0\"\n"
                    "current rx 1"},
        CorruptCase{"NoFinalNewline",
                    valid_state_text().substr(0, valid_state_text().size() - 1)},
        CorruptCase{"LevelOutOfRange",
                    [] {
                        std::string text = valid_state_text();
                        text.replace(text.find("rx 500"), 6, "rx 1000");
                        return text;
                    }()},
        CorruptCase{"ActiveBeyondTheDevices",
                    [] {
                        std::string text = valid_state_text();
                        text.replace(text.find("active 0"), 8, "active 3");
                        return text;
                    }()},
        CorruptCase{"GarbageAfterAValidState", valid_state_text() + "garbage here\n"},
        CorruptCase{"NulInsideAName",
                    [] {
                        std::string text = valid_state_text();
                        text.replace(text.find("\"usb1\""), 6, "\"us\0b1\""s);
                        return text;
                    }()}),
    CaseName{});

}  // namespace
}  // namespace kedo2::test
