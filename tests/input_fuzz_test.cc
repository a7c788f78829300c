// The whole program under random operator dialogues: choices in and outside
// the menu's alphabet, numbers, lines of any length and any bytes, NUL
// bytes, lines without a newline, end of input anywhere; through a terminal
// and through a pipe; against the simulator and against the fake PBX giving
// random odd answers. Whatever happens, the program must end by itself once
// its input ends, with status 0 or 255, unharmed by any signal, without a
// sanitizer report, without leaving a zombie, and must have sent the PBX
// nothing but its own command texts.
//
// Seeded: KEDO2_FUZZ_SEED (a decimal number) replaces the fixed default
// seed, KEDO2_FUZZ_RUNS the number of runs in each shard. The even runs
// type on a terminal, the odd ones on pipes; each shard holds runs of one
// kind, so that only the terminal's shards are run again when they fail. Every failure
// names its run, the seed, the answers and the dialogue. A seed fixes what
// is typed and answered, not the moments at which the program reads it: a
// line typed while a command's output is being shown is that command's
// Enter, so one seed may take another path on a slower machine.
//
// On a terminal the harness's line discipline is canonical with every
// special character disabled but VEOF (Ctrl-D): dialogues there hold no
// Ctrl-D of their own and no line longer than the terminal's line buffer,
// and end of input is Ctrl-D, pressed until the program ends, since a
// terminal delivers each press to one read only.
#include "sim/state.h"
#include "support/escape.h"
#include "support/fake.h"
#include "support/proc.h"
#include "support/random.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t default_seed = 0x6b65646f32u;
constexpr int default_runs_per_shard = 20;
constexpr int shards = 8;  // of each kind


std::uint64_t seed_from_environment()
{
    const char* text = std::getenv("KEDO2_FUZZ_SEED");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : default_seed;
}

int runs_from_environment()
{
    const char* text = std::getenv("KEDO2_FUZZ_RUNS");
    const int runs = text != nullptr && *text != '\0' ? std::atoi(text) : default_runs_per_shard;
    return runs > 0 ? runs : default_runs_per_shard;
}

// At most `limit` of the bytes, quoted, for messages.
std::string escaped(std::string_view bytes, std::size_t limit = 3000)
{
    return quoted(bytes.substr(0, limit)) + (bytes.size() > limit ? "..." : "");
}

// ---- Operator dialogues -------------------------------------------------------

// One line of a dialogue, newline included when it has one.
std::string operator_line(Random& random)
{
    static const std::string choices = "1234EeFfKkPpSsTtWw";
    switch (random.below(10)) {
    case 0:
    case 1:
    case 2:
        // The exit choice is rare: it would end most dialogues early.
        return std::string(1, random.percent(4) ? '0' : choices[random.below(choices.size())]) +
               "\n";
    case 3: {
        // A number: a level, a device's number, or out of range.
        std::string number = std::to_string(random.below(random.percent(80) ? 12 : 1300));
        if (random.percent(15))
            number = std::string(random.below(4), '0') + number;
        if (random.percent(5))
            number = "-" + number;
        return number + "\n";
    }
    case 4:
        return "\n";
    case 5:
        return std::string(1, random.byte()) + "\n";
    case 6: {
        // Choices among NUL bytes: strlen sees less than was typed.
        std::string line;
        for (std::size_t i = 0, n = 1 + random.below(4); i < n; ++i)
            line += random.percent(50) ? '\0' : choices[random.below(choices.size())];
        return line + "\n";
    }
    default: {
        std::string line;
        for (std::size_t i = 0, n = random.below(401); i < n; ++i)
            line += random.byte();
        if (random.percent(80))
            line += "\n";
        return line;
    }
    }
}

// Lines for a terminal: no Ctrl-D of their own, and never more than the
// canonical line buffer holds without a newline.
std::string fit_for_terminal(const std::string& dialogue)
{
    std::string fitted;
    std::size_t run = 0;
    for (const char c : dialogue) {
        if (c == '\x04')
            continue;
        if (run >= 4000) {
            fitted += '\n';
            run = 0;
        }
        fitted += c;
        run = c == '\n' ? 0 : run + 1;
    }
    return fitted;
}

std::string operator_dialogue(Random& random, bool terminal)
{
    std::string dialogue;
    const std::size_t lines = random.percent(10) ? 0 : 1 + random.below(random.percent(70) ? 16 : 60);
    for (std::size_t i = 0; i < lines; ++i)
        dialogue += operator_line(random);
    // End of input anywhere, even in the middle of a line.
    if (!dialogue.empty() && random.percent(30))
        dialogue.resize(random.below(dialogue.size() + 1));
    return terminal ? fit_for_terminal(dialogue) : dialogue;
}

// ---- The fake's random answers ---------------------------------------------

std::string random_bytes(Random& random, std::size_t most, bool newline_allowed)
{
    std::string bytes;
    for (std::size_t i = 0, n = random.below(most + 1); i < n; ++i) {
        char c = random.byte();
        if (c == '\n' && !newline_allowed)
            c = '\r';
        bytes += c;
    }
    return bytes;
}

std::string line_end(Random& random)
{
    switch (random.below(6)) {
    case 0: return "";
    case 1: return "\r\n";
    case 2: return "\n" + random_bytes(random, 40, true);
    default: return "\n";
    }
}

std::string parameter_answer(Random& random)
{
    const std::vector<std::string> numbers = {"0",  "1",          "-1",          "2",
                                              "7",  "2147483647", "-2147483648", " 3",
                                              "+4", "999",        "500"};
    if (random.percent(85)) {
        std::string line = random.pick(numbers);
        for (int i = 0; i < 3; ++i)
            line += "," + random.pick(numbers);
        if (random.percent(20))
            line += random_bytes(random, 300, false);
        return line + line_end(random);
    }
    const std::vector<std::string> odd = {
        "",      "\n",     "1,0,1\n",         "99999999999,0,0,0\n", "1,2\0,3,4\n"s,
        "a,b,c,d\n", ",,,\n", std::string(300, '7') + "\n"};
    return random.percent(70) ? random.pick(odd) : random_bytes(random, 300, true);
}

std::string device_name(Random& random)
{
    switch (random.below(8)) {
    case 0: return "";
    case 1: return " usb" + std::to_string(random.below(10)) + "\r";
    case 2: return std::string(60 + random.below(200), 'n');
    case 3: return random_bytes(random, 12, false);
    default: return "usb" + std::to_string(random.below(200));
    }
}

std::string device_list_answer(Random& random, bool swap)
{
    if (random.percent(8))
        return random.percent(50) ? "" : "\n";
    if (swap && random.percent(15))
        return ",\n";
    std::string line = random.percent(10) ? "," : "";
    const std::size_t names = random.percent(10) ? 95 + random.below(40) : 1 + random.below(6);
    for (std::size_t i = 0; i < names; ++i)
        line += (i == 0 ? "" : ",") + device_name(random);
    return line + line_end(random);
}

std::vector<std::string> free_text_answer(Random& random)
{
    std::vector<std::string> actions;
    if (random.percent(80))
        actions.push_back(out(random_bytes(random, random.percent(90) ? 80 : 3000, true)));
    if (random.percent(10))
        actions.push_back(to_stderr(random_bytes(random, 40, true)));
    if (random.percent(10))
        actions.push_back(die_by(random.percent(50) ? SIGKILL : SIGSEGV));
    else if (random.percent(10))
        actions.push_back(exit_with(static_cast<int>(1 + random.below(255))));
    return actions;
}

// ---- What the program may send ---------------------------------------------

// The names a device picker makes of a list answer: one line of at most 255
// characters, a C string to its first NUL, split at its first 100 commas.
std::vector<std::string> listed_names(const std::string& answer)
{
    std::string line = answer.substr(0, answer.find('\n'));
    line = line.substr(0, 255);
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> names;
    if (line.empty())
        return names;
    std::size_t start = 0;
    for (int commas = 0; commas < 100; ++commas) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string::npos)
            break;
        names.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    names.push_back(line.substr(start));
    return names;
}

// "0" to "999", no sign, no leading zero.
bool is_level(std::string_view text)
{
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Allowed {
    std::set<std::string> active_names;  // for cmd::make_active
    std::set<std::string> swap_names;    // for cmd::swap_with
};

bool may_send(const std::string& command, const Allowed& allowed)
{
    static const std::set<std::string> fixed = {
        cmd::parameters, cmd::device_list, cmd::swap_list,    cmd::show_active, cmd::rx_display,
        cmd::rx_show,    cmd::tx_a_show,   cmd::tx_b_show,    cmd::tx_a_keyed,  cmd::tx_b_keyed,
        cmd::echo_off,   cmd::echo_on,     cmd::cos_unkey,    cmd::cos_key,     cmd::flash,
        cmd::print_values, cmd::write_values};
    if (fixed.count(command) != 0)
        return true;
    const std::string_view text(command);
    // The commands that a level follows.
    for (const std::string_view set :
         {cmd::tx_a_keyed, cmd::tx_b_keyed, cmd::rx_show, cmd::tx_a_show, cmd::tx_b_show})
        if (text.starts_with(set) && is_level(text.substr(set.size())))
            return true;
    constexpr std::string_view make_active = cmd::make_active;
    constexpr std::string_view swap_with = cmd::swap_with;
    if (text.starts_with(make_active) &&
        allowed.active_names.count(std::string(text.substr(make_active.size()))) != 0)
        return true;
    if (text.starts_with(swap_with) &&
        allowed.swap_names.count(std::string(text.substr(swap_with.size()))) != 0)
        return true;
    return false;
}

// ---- Processes -----------------------------------------------------------------

// An ended child is collected by the menu's SIGCHLD handler at once,
// whatever the menu is doing; a zombie that stays is one it lost.
bool zombies_collected(pid_t menu)
{
    return within(hang_guard, [&] { return zombie_children(menu).empty(); }, 2ms);
}

// ---- Runs ------------------------------------------------------------------------

enum class Target { fake, simulator_relayed, demo };

const char* target_name(Target target)
{
    switch (target) {
    case Target::fake: return "fake PBX";
    case Target::simulator_relayed: return "simulator through the logging fake";
    case Target::demo: return "demo on the simulator";
    }
    return "?";
}

sim::State random_simulator_state(Random& random)
{
    sim::State state = sim::default_state();
    switch (random.below(4)) {
    case 0:
        state.devices = {{"usb0", {}, {}}, {"", {}, {}}, {" left\r", {}, {}},
                         {std::string(120, 'x'), {}, {}}, {"two,names", {}, {}}};
        state.active = random.below(state.devices.size());
        break;
    case 1:
        state.devices.clear();
        for (int i = 0; i < 105; ++i)
            state.devices.push_back({"d" + std::to_string(i), {}, {}});
        state.active = random.below(state.devices.size());
        break;
    case 2:
        state.devices.resize(1);
        break;
    default:
        break;
    }
    return state;
}

std::string joined(const std::vector<sim::Device>& devices)
{
    std::string line;
    for (std::size_t i = 0; i < devices.size(); ++i)
        line += (i == 0 ? "" : ",") + devices[i].name;
    return line;
}

bool levels_in_range(const sim::Levels& levels)
{
    const auto ok = [](int level) { return level >= 0 && level <= 999; };
    return ok(levels.rx_voice) && ok(levels.tx_a) && ok(levels.tx_b);
}

struct RunStats {
    int runs = 0;
    int status_zero = 0;
    int status_255 = 0;
    std::size_t commands = 0;
};

// What a run starts and what it may send: the menu's options, the device
// names it may pass on, the consoles' answers (for the failure messages),
// and the simulator's state before the run.
struct RunSetup {
    SessionOptions options;
    Allowed allowed;
    std::string answers;
    sim::State initial;
};

// The menu on the fake, which answers at random.
void set_up_fake(Random& random, FakePbx& fake, RunSetup& setup)
{
    const std::string parameters = parameter_answer(random);
    const std::string devices = device_list_answer(random, false);
    const std::string others = device_list_answer(random, true);
    const std::vector<std::string> active = free_text_answer(random);
    const std::vector<std::string> anything = free_text_answer(random);
    fake.on(cmd::parameters, {out(parameters)});
    fake.on(cmd::show_active, active);
    fake.on(cmd::device_list, {out(devices)});
    fake.on(cmd::swap_list, {out(others)});
    fake.on("*", anything);
    for (const std::string& name : listed_names(devices))
        setup.allowed.active_names.insert(name);
    const std::vector<std::string> swappable = listed_names(others);
    if (!swappable.empty() && !swappable.front().empty())
        setup.allowed.swap_names.insert(swappable.begin(), swappable.end());
    setup.answers = "parameters " + escaped(parameters) + ", devices " + escaped(devices) +
                    ", others " + escaped(others);
    setup.options.argv = {fake_menu_program()};
    setup.options.env = fake.env();
}

// The demo, or the menu on the fake relaying every command to the
// simulator (so that the fake logs them), on a random simulator state.
void set_up_simulator(Random& random, Target target, FakePbx& fake,
                      const std::string& state_path, RunSetup& setup)
{
    setup.initial = random_simulator_state(random);
    EXPECT_TRUE(sim::write_state_file(state_path, setup.initial)) << std::strerror(errno);
    for (const std::string& name : listed_names(joined(setup.initial.devices))) {
        setup.allowed.active_names.insert(name);
        setup.allowed.swap_names.insert(name);
    }
    setup.answers = "simulator devices " + escaped(joined(setup.initial.devices));
    setup.options.env = sim_environment(state_path);
    if (target == Target::demo) {
        setup.options.argv = {demo_program()};
        return;
    }
    fake.forget(cmd::parameters);
    fake.forget(cmd::show_active);
    fake.on("*", {relay_to(sim_program())});
    setup.options.argv = {fake_menu_program()};
    for (auto& variable : fake.env())
        setup.options.env.push_back(variable);
}

// Types the dialogue in up to three pieces. After each the program gets a
// moment to act on it (until its output pauses), and then none of the
// consoles it ran meanwhile may stay a zombie.
void type_dialogue(Random& random, const std::string& dialogue, Session& session)
{
    std::vector<std::size_t> cuts = {0, dialogue.size()};
    for (std::size_t i = 0, n = random.below(3); i < n; ++i)
        cuts.push_back(random.below(dialogue.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        session.send(std::string_view(dialogue).substr(cuts[i], cuts[i + 1] - cuts[i]));
        (void)session.drain(20ms, 300ms);
        EXPECT_TRUE(zombies_collected(session.pid()))
            << "a zombie stayed while the dialogue went on";
    }
}

// Ends the input (Ctrl-D on a terminal, pressed until the program ends)
// and checks that the program and then its consoles end by themselves.
// Returns its exit status.
int end_input(bool terminal, Session& session)
{
    const pid_t menu = session.pid();
    if (!terminal)
        session.send_eof();
    const auto deadline = Clock::now() + hang_guard;
    while (!session.exited() && Clock::now() < deadline) {
        if (terminal)
            session.send_eof();
        // Keeps the output flowing, so that a program writing to a full
        // terminal cannot miss the end of its input.
        (void)session.drain(10ms, 40ms);
    }
    const bool ended_in_time = session.exited();
    EXPECT_TRUE(ended_in_time) << "the program did not end after its input had ended";
    if (ended_in_time) {
        std::vector<pid_t> left;
        EXPECT_TRUE(within(
            hang_guard,
            [&] {
                left = running_group_members_besides(menu);
                return left.empty();
            },
            2ms))
            << left.size()
            << " processes of the program still run after it ended";
    }
    return session.wait_exit();
}

// The simulator's state after a run: it parses, holds the same devices with
// levels in range, and the transmitter is not left keyed.
void check_simulator_state(const std::string& state_path, const sim::State& initial)
{
    std::string error;
    const std::optional<sim::State> state = sim::read_state_file(state_path, &error);
    ASSERT_TRUE(state.has_value()) << "the simulator's state no longer parses: " << error;
    ASSERT_EQ(state->devices.size(), initial.devices.size());
    for (std::size_t i = 0; i < initial.devices.size(); ++i) {
        EXPECT_EQ(state->devices[i].name, initial.devices[i].name);
        EXPECT_TRUE(levels_in_range(state->devices[i].current));
        EXPECT_TRUE(levels_in_range(state->devices[i].saved));
    }
    EXPECT_FALSE(sim::transmitter_keyed(state->transmitter));
}

bool on_a_terminal(int run_index) { return run_index % 2 == 0; }

void fuzz_run(std::uint64_t seed, int index, RunStats& stats)
{
    Random random(seed ^ (0x9e3779b97f4a7c15u * static_cast<std::uint64_t>(index + 1)));
    const bool terminal = on_a_terminal(index);
    const Target target = (index / 2) % 2 == 0 ? Target::fake
                          : (index / 4) % 2 == 0 ? Target::simulator_relayed
                                                 : Target::demo;
    const std::string dialogue = operator_dialogue(random, terminal);

    FakePbx fake;
    TempDir simulator_dir;
    const std::string state_path = simulator_dir.file("state");
    RunSetup setup;
    setup.options.input = terminal ? Input::terminal : Input::pipe;
    if (target == Target::fake)
        set_up_fake(random, fake, setup);
    else
        set_up_simulator(random, target, fake, state_path, setup);
    SCOPED_TRACE("run " + std::to_string(index) + " of seed " + std::to_string(seed) + ": " +
                 target_name(target) + (terminal ? ", terminal" : ", pipe") + "; " +
                 setup.answers + "; dialogue " + escaped(dialogue));

    Session session(setup.options);
    type_dialogue(random, dialogue, session);
    const int status = end_input(terminal, session);
    EXPECT_TRUE(status == 0 || status == 255) << "status " << status;
    const std::string& errors = session.errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    stats.runs += 1;
    stats.status_zero += status == 0 ? 1 : 0;
    stats.status_255 += status == 255 ? 1 : 0;

    if (target != Target::demo) {
        const std::vector<std::string> commands = fake.commands();
        stats.commands += commands.size();
        for (const std::string& command : commands)
            EXPECT_TRUE(may_send(command, setup.allowed)) << "sent " << escaped(command);
    }
    if (target != Target::fake)
        check_simulator_state(state_path, setup.initial);
}

struct Shard {
    bool terminal;
    int number;  // 0 to shards - 1
};

class InputFuzzTest : public ::testing::TestWithParam<Shard> {};

TEST_P(InputFuzzTest, RandomDialoguesEndCleanlyAndSendOnlyCommandTexts)
{
    const std::uint64_t seed = seed_from_environment();
    const int runs = runs_from_environment();
    const Shard shard = GetParam();
    // The shard's runs: every other one of a range, those of its kind.
    const auto run_index = [&](int run) {
        return 2 * (shard.number * runs + run) + (shard.terminal ? 0 : 1);
    };
    std::printf("seed %llu (KEDO2_FUZZ_SEED), shard %d of %d on %s, runs %d to %d, every "
                "other one (KEDO2_FUZZ_RUNS)\n",
                static_cast<unsigned long long>(seed), shard.number, shards,
                shard.terminal ? "a terminal" : "pipes", run_index(0), run_index(runs - 1));
    RecordProperty("seed", std::to_string(seed));

    RunStats stats;
    for (int run = 0; run < runs; ++run) {
        fuzz_run(seed, run_index(run), stats);
        if (HasFatalFailure() || ::testing::Test::HasFailure())
            break;
    }
    std::printf("%d runs: %d ended with 0, %d with 255; %zu commands logged\n", stats.runs,
                stats.status_zero, stats.status_255, stats.commands);
}

std::vector<Shard> all_shards()
{
    std::vector<Shard> all;
    for (const bool terminal : {false, true})
        for (int number = 0; number < shards; ++number)
            all.push_back({terminal, number});
    return all;
}

std::string shard_name(const ::testing::TestParamInfo<Shard>& shard)
{
    return (shard.param.terminal ? "OnATerminal" : "OnPipes") + std::to_string(shard.param.number);
}

INSTANTIATE_TEST_SUITE_P(Shards, InputFuzzTest, ::testing::ValuesIn(all_shards()), shard_name);

}  // namespace
}  // namespace kedo2::test
