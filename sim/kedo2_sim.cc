// kedo2-sim: a stand-in for the PBX's remote console with the USB radio
// interface driver loaded. Started as the menu starts the PBX,
//     asterisk -rx COMMAND
// it carries out one driver command against the state file and ends.
//
// Exit status: 0 when the command was carried out, also when the reader of
// a long output went away; 1 whenever it was not, as a console that cannot
// reach its PBX ends: a fault played, a command it does not know, a refused
// value or device, a state it cannot read, parse, lock or write, and bad
// arguments or environment. See README.md beside this file.
#include "sim/state.h"
#include "sim/state_place.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(KEDO2_SIM_DEFAULT_STATE) && !defined(KEDO2_SIM_STATE_PER_USER)
#error "KEDO2_SIM_DEFAULT_STATE must name the default state file, or KEDO2_SIM_STATE_PER_USER be set"
#endif

namespace {

using namespace kedo2::sim;
using namespace std::string_view_literals;

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;

constexpr double tone_seconds = 3.0;
constexpr int flash_cycles = 5;
constexpr double flash_step_seconds = 0.1;
constexpr long meter_period_ns = 100'000'000;
constexpr int meter_frames = 5 * 60 * 10;  // five minutes at 10 per second

// Set by SIGTERM, SIGINT and SIGHUP during the long commands, so that they
// unkey the transmitter before they go.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

// Written straight to the descriptor: each line must reach the operator as
// soon as it is produced, and a closed pipe must show as a failed write.
bool say(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void complain(const std::string& text)
{
    const std::string line = "kedo2-sim: " + text + "\n";
    // Nowhere left to say that the complaint was lost.
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

std::string bracketed(std::string_view name)
{
    return "[" + std::string(name) + "]";
}

struct Context {
    std::string state_path;
    // The folder to make before the state is first changed; empty when the
    // state file was named, or lies in the build tree.
    std::string state_folder;
    double pace = 1.0;
    Fault fault = Fault::none;
};

// What a command says and whether it changed the state.
struct Reply {
    std::string text;
    int status = exit_ok;
    bool changed = false;
};

Reply refuse(std::string text)
{
    return Reply{std::move(text), exit_refused, false};
}

Reply no_devices()
{
    return refuse("No USB Radio devices are configured\n");
}

std::optional<State> load(const Context& context)
{
    LoadFailure failure = LoadFailure::none;
    std::string error;
    std::optional<State> state = load_state_file(context.state_path, &failure, &error);
    if (!state) {
        complain((failure == LoadFailure::corrupt ? "corrupt state file " : "cannot read state file ") +
                 context.state_path + ": " + error);
    }
    // A driver without interfaces sees none of the state's devices.
    if (state && context.fault == Fault::no_interfaces) {
        state->devices.clear();
        state->active = 0;
    }
    return state;
}

bool make_state_folder(const Context& context);

// What a user who may not write the state's folder can do instead.
constexpr char another_state_file[] =
    "set KEDO2_SIM_STATE to a state file in a folder you may write "
    "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)";

// The folder that holds the state file and its lock: "." for a bare name.
std::string folder_of(const std::string& state_path)
{
    // The lock's name never ends in a slash, whatever the state's does.
    const std::string lock_path = state_path + ".lock";
    const std::size_t slash = lock_path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : lock_path.substr(0, slash);
}

// Says why the state could not be locked or written (`doing`: "cannot lock
// PATH.lock"), errno being what failed. A state file named in a folder that
// does not exist is told as such: the usual slip is a mistyped or not yet
// made folder in KEDO2_SIM_STATE.
void complain_about_state(const Context& context, const std::string& doing)
{
    const int error = errno;
    const std::string folder = folder_of(context.state_path);
    struct stat status {};
    if (error == ENOENT && stat(folder.c_str(), &status) != 0 && errno == ENOENT) {
        complain("cannot write the state file " + context.state_path + ": the folder " + folder +
                 " does not exist; make it (mkdir -p " + folder + ") or " + another_state_file);
        return;
    }
    complain(doing + ": " + std::strerror(error) + "; " + another_state_file);
}

// Runs `edit` on the state under the state's lock, and writes the state back
// when it changed. The reply is printed after the lock is released.
int change(const Context& context, const std::function<Reply(State&)>& edit)
{
    Reply reply;
    if (!make_state_folder(context))
        return exit_refused;
    {
        StateLock lock(context.state_path);
        if (!lock.held()) {
            complain_about_state(context, "cannot lock " + context.state_path + ".lock");
            return exit_refused;
        }
        std::optional<State> state = load(context);
        if (!state)
            return exit_refused;
        reply = edit(*state);
        if (reply.changed && !write_state_file(context.state_path, *state)) {
            complain_about_state(context, "cannot write state file " + context.state_path);
            return exit_refused;
        }
    }
    (void)say(reply.text);
    return reply.status;
}

// Runs `look` on a snapshot of the state. Writers replace the file by
// renaming, so a reader needs no lock.
int inspect(const Context& context, const std::function<Reply(const State&)>& look)
{
    const std::optional<State> state = load(context);
    if (!state)
        return exit_refused;
    const Reply reply = look(*state);
    (void)say(reply.text);
    return reply.status;
}

// Digits only, 0 to 999; leading zeros are read as decimal, as an operator
// typing at the console would expect.
std::optional<int> parse_level(std::string_view text)
{
    const std::optional<long> value = parse_number(text, level_max);
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

Reply malformed_level(std::string_view what, std::string_view text)
{
    return refuse(std::string(what) + " must be a number from 0 to 999, not '" + std::string(text) +
                  "'; nothing changed\n");
}

// ---- Waiting ---------------------------------------------------------------

// True while whoever reads our output is still there. A pipe whose reader
// has gone reports an error to poll even when nothing is written.
bool reader_present()
{
    pollfd out{STDOUT_FILENO, 0, 0};
    return !(poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0);
}

// Waits `seconds` (already scaled by the pace). Returns false early when the
// reader goes away or a stop is requested.
bool pause_for(double seconds)
{
    using clock = std::chrono::steady_clock;
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (stop_requested != 0 || !reader_present())
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return true;
        pollfd out{STDOUT_FILENO, 0, 0};
        (void)poll(&out, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

// Clears the transmitter record if this process made it. Its status is the
// long command's: a record that could not be cleared is a failure, though
// the keying still ends by itself at its recorded end.
int unkey(const Context& context)
{
    return change(context, [](State& state) {
        if (state.transmitter.pid != static_cast<long>(getpid()))
            return Reply{};
        state.transmitter = Transmitter{};
        return Reply{"", exit_ok, true};
    });
}

// ---- Devices ---------------------------------------------------------------

// The first device called `name` other than the one at `skip`.
std::optional<std::size_t> find_device(const State& state, std::string_view name,
                                       std::optional<std::size_t> skip = std::nullopt)
{
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        if (state.devices[i].name == name && i != skip)
            return i;
    }
    return std::nullopt;
}

int show_active(const Context& context)
{
    return inspect(context, [](const State& state) {
        if (state.devices.empty())
            return no_devices();
        return Reply{"Active USB Radio device is " + bracketed(state.devices[state.active].name) +
                     "\n"};
    });
}

int make_active(const Context& context, std::string_view name)
{
    return change(context, [name](State& state) {
        if (state.devices.empty())
            return no_devices();
        if (state.devices[state.active].name == name)
            return Reply{"USB Radio device " + bracketed(name) + " is already active\n"};
        const std::optional<std::size_t> found = find_device(state, name);
        if (!found)
            return refuse("USB Radio device " + bracketed(name) + " not found\n");
        state.active = *found;
        return Reply{"USB Radio device " + bracketed(name) + " is now active\n", exit_ok, true};
    });
}

// The settings of a configured radio move to other hardware: the active
// device keeps its name and takes the other's current and saved values.
int swap_with(const Context& context, std::string_view name)
{
    return change(context, [name](State& state) {
        if (state.devices.empty())
            return no_devices();
        Device& active = state.devices[state.active];
        const std::optional<std::size_t> found = find_device(state, name, state.active);
        if (!found) {
            if (active.name == name)
                return refuse("USB Radio device " + bracketed(name) +
                              " is the active device; it cannot be swapped with itself\n");
            return refuse("USB Radio device " + bracketed(name) + " not found\n");
        }
        Device& other = state.devices[*found];
        std::swap(active.current, other.current);
        std::swap(active.saved, other.saved);
        return Reply{"Settings of USB Radio devices " + bracketed(active.name) + " and " +
                         bracketed(other.name) + " swapped\n",
                     exit_ok, true};
    });
}

std::string joined_names(const State& state, std::optional<std::size_t> skip)
{
    std::string line;
    bool first = true;
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        if (i == skip)
            continue;
        if (!first)
            line += ',';
        line += state.devices[i].name;
        first = false;
    }
    return line;
}

// ---- Parameters -------------------------------------------------------------

int parameters_line(const Context& context)
{
    return inspect(context, [&context](const State& state) {
        // A driver without interfaces still answers, with the levels it
        // would give a new one.
        if (state.devices.empty() && context.fault != Fault::no_interfaces)
            return no_devices();
        const Levels now = state.devices.empty() ? Levels{} : state.devices[state.active].current;
        char line[64];
        std::snprintf(line, sizeof line, "%d,%d,%d,%d\n", now.rx_voice, now.tx_a, now.echo ? 1 : 0,
                      now.cos ? 1 : 0);
        return Reply{line};
    });
}

// One line of the parameter print, with the saved value beside a current
// value that differs from it.
std::string value_line(const char* label, const std::string& now, const std::string& saved)
{
    std::string line = std::string("  ") + label + ": " + now;
    if (now != saved)
        line += " (saved: " + saved + ")";
    return line + "\n";
}

int print_parameters(const Context& context)
{
    return inspect(context, [](const State& state) {
        if (state.devices.empty())
            return no_devices();
        const Device& device = state.devices[state.active];
        const Levels& now = device.current;
        const Levels& saved = device.saved;
        const auto on_off = [](bool on) { return std::string(on ? "Enabled" : "Disabled"); };
        const auto keyed = [](bool on) { return std::string(on ? "Keyed" : "Unkeyed"); };

        std::string text = "USB Radio device " + bracketed(device.name) + ":\n";
        text += value_line("Rx voice level", std::to_string(now.rx_voice), std::to_string(saved.rx_voice));
        text += value_line("Tx A level", std::to_string(now.tx_a), std::to_string(saved.tx_a));
        text += value_line("Tx B level", std::to_string(now.tx_b), std::to_string(saved.tx_b));
        text += value_line("Echo mode", on_off(now.echo), on_off(saved.echo));
        text += value_line("COS", keyed(now.cos), keyed(saved.cos));
        text += std::string("  Transmitter: ") +
                (transmitter_keyed(state.transmitter) ? "keyed" : "unkeyed") + "\n";
        const bool differ = now.rx_voice != saved.rx_voice || now.tx_a != saved.tx_a ||
                            now.tx_b != saved.tx_b || now.echo != saved.echo || now.cos != saved.cos;
        text += differ ? "Some values are not saved; write them to keep them after a restart\n"
                       : "All values are saved\n";
        return Reply{text};
    });
}

int save_parameters(const Context& context)
{
    return change(context, [](State& state) {
        if (state.devices.empty())
            return no_devices();
        Device& device = state.devices[state.active];
        device.saved = device.current;
        return Reply{"Parameters of USB Radio device " + bracketed(device.name) + " saved\n",
                     exit_ok, true};
    });
}

// Sets one boolean knob of the active device and says so.
int set_switch(const Context& context, bool Levels::*knob, bool on, std::string said)
{
    return change(context, [=](State& state) {
        if (state.devices.empty())
            return no_devices();
        state.devices[state.active].current.*knob = on;
        return Reply{said, exit_ok, true};
    });
}

// ---- Levels -------------------------------------------------------------------

struct Knob {
    int Levels::*member;
    const char* label;  // "Rx voice setting", "Tx A level setting"
    const char* name;   // "Rx voice level", "Tx A level"
};

constexpr Knob rx_knob{&Levels::rx_voice, "Rx voice setting", "Rx voice level"};
constexpr Knob tx_a_knob{&Levels::tx_a, "Tx A level setting", "Tx A level"};
constexpr Knob tx_b_knob{&Levels::tx_b, "Tx B level setting", "Tx B level"};

int show_level(const Context& context, const Knob& knob)
{
    return inspect(context, [&knob](const State& state) {
        if (state.devices.empty())
            return no_devices();
        return Reply{std::string("Current ") + knob.label + ": " +
                     std::to_string(state.devices[state.active].current.*knob.member) + "\n"};
    });
}

// The wall-clock time at which a keying that lasts `seconds` (already
// scaled by the pace) ends by itself.
long keying_ends_ms(double seconds)
{
    // However slow the pace, no later than a year from now.
    constexpr double longest_ms = 365.0 * 24 * 3600 * 1000;
    return wall_clock_ms() + static_cast<long>(std::min(seconds * 1000.0, longest_ms));
}

// Sets the level, and when `keying` is given records the transmitter as
// keyed by this process for the test tone, in the same change.
int set_level(const Context& context, const Knob& knob, std::optional<int> value, Keying keying)
{
    return change(context, [&](State& state) {
        if (state.devices.empty())
            return no_devices();
        Reply reply{"", exit_ok, true};
        if (value) {
            int& level = state.devices[state.active].current.*knob.member;
            reply.text = std::string(knob.name) + " set to " + std::to_string(*value) + " (was " +
                         std::to_string(level) + ")\n";
            level = *value;
        }
        if (keying != Keying::none)
            state.transmitter = Transmitter{keying, static_cast<long>(getpid()),
                                            keying_ends_ms(tone_seconds * context.pace)};
        return reply;
    });
}

int send_test_tone(const Context& context, const char* channel)
{
    catch_stop_signals();
    (void)say(std::string("Keying ") + channel + " with test tone...\n");
    (void)pause_for(tone_seconds * context.pace);
    const int status = unkey(context);
    (void)say("...unkeyed\n");
    return status;
}

// "f", "f612", "fK", "fK612" and their "g" twins.
int transmit_level(const Context& context, std::string_view argument, const Knob& knob,
                   Keying keying, const char* channel)
{
    const bool keyed = !argument.empty() && argument.front() == 'K';
    if (keyed)
        argument.remove_prefix(1);
    if (!keyed && argument.empty())
        return show_level(context, knob);

    std::optional<int> value;
    if (!argument.empty()) {
        value = parse_level(argument);
        if (!value) {
            const Reply reply = malformed_level(knob.name, argument);
            (void)say(reply.text);
            return reply.status;
        }
    }
    const int status = set_level(context, knob, value, keyed ? keying : Keying::none);
    if (status != exit_ok || !keyed)
        return status;
    return send_test_tone(context, channel);
}

int rx_level(const Context& context, std::string_view argument)
{
    if (argument.empty())
        return show_level(context, rx_knob);
    const std::optional<int> value = parse_level(argument);
    if (!value) {
        const Reply reply = malformed_level(rx_knob.name, argument);
        (void)say(reply.text);
        return reply.status;
    }
    return set_level(context, rx_knob, value, Keying::none);
}

// ---- Long outputs ---------------------------------------------------------------

int flash(const Context& context)
{
    std::string device_name;
    const double seconds = flash_cycles * 2 * flash_step_seconds * context.pace;
    const int status = change(context, [&device_name, seconds](State& state) {
        if (state.devices.empty())
            return no_devices();
        device_name = state.devices[state.active].name;
        state.transmitter =
            Transmitter{Keying::flash, static_cast<long>(getpid()), keying_ends_ms(seconds)};
        return Reply{"", exit_ok, true};
    });
    if (status != exit_ok)
        return status;

    catch_stop_signals();
    bool going = say("Flashing PTT and tone on USB Radio device " + bracketed(device_name) + "\n");
    for (int cycle = 0; going && cycle < flash_cycles; ++cycle) {
        going = say("  PTT keyed, tone on\n") && pause_for(flash_step_seconds * context.pace) &&
                say("  PTT unkeyed, tone off\n") && pause_for(flash_step_seconds * context.pace);
    }
    const int unkeyed = unkey(context);
    if (going)
        (void)say("Flash done\n");
    return unkeyed;
}

// A received signal as the meter shows it: the level set by the Rx voice
// setting, wandering slowly as the talker's voice does, with some flutter.
class ReceivedSignal {
public:
    explicit ReceivedSignal(int setting)
        : setting_(setting),
          random_(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()))
    {
    }

    int next()
    {
        std::uniform_real_distribution<double> step(-12.0, 12.0);
        std::uniform_real_distribution<double> flutter(-20.0, 20.0);
        drift_ = std::clamp(drift_ * 0.95 + step(random_), -80.0, 80.0);
        const double level = setting_ + drift_ + flutter(random_);
        return std::clamp(static_cast<int>(std::lround(level)), 0, level_max);
    }

private:
    int setting_;
    double drift_ = 0.0;
    std::mt19937 random_;
};

constexpr int meter_cells = 40;  // 25 levels a cell
constexpr int zone_low = 450;    // the target zone, in levels
constexpr int zone_high = 549;

std::string meter_line(int level)
{
    std::string bar;
    const int filled = (level + 1) * meter_cells / (level_max + 1);
    for (int cell = 0; cell < meter_cells; ++cell) {
        const int cell_low = cell * (level_max + 1) / meter_cells;
        const bool in_zone = cell_low >= zone_low && cell_low <= zone_high;
        if (cell < filled)
            bar += in_zone ? '#' : '=';
        else
            bar += in_zone ? ':' : '.';
    }
    char number[8];
    std::snprintf(number, sizeof number, "%3d", level);
    return "\rRx level [" + bar + "] " + number;
}

// Redrawn ten times a second whatever the pace: it is a meter, and the
// reader stops it by closing the pipe.
int level_display(const Context& context)
{
    int setting = 0;
    std::string device_name;
    const std::optional<State> state = load(context);
    if (!state)
        return exit_refused;
    if (state->devices.empty()) {
        (void)say(no_devices().text);
        return exit_refused;
    }
    setting = state->devices[state->active].current.rx_voice;
    device_name = state->devices[state->active].name;

    catch_stop_signals();
    if (!say("Rx level display of USB Radio device " + bracketed(device_name) +
             ", target zone marked ':'; press Enter when done\n"))
        return exit_ok;
    ReceivedSignal signal(setting);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int frame = 0; frame < meter_frames && stop_requested == 0; ++frame) {
        if (!say(meter_line(signal.next())))
            return exit_ok;
        next.tv_nsec += meter_period_ns;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR &&
               stop_requested == 0) {
        }
    }
    (void)say("\nLevel display ended\n");
    return exit_ok;
}

// ---- Commands ---------------------------------------------------------------------

int no_such_command(std::string_view command)
{
    const std::string c(command);
    (void)say("kedo2-sim: the simulated console knows no command '" + c + "'\n");
    return exit_refused;
}

int menu_support(const Context& context, std::string_view command, std::string_view argument)
{
    if (argument == "0")
        return parameters_line(context);
    if (argument == "1" || argument == "3") {
        const bool others = argument == "3";
        return inspect(context, [others](const State& state) {
            std::string line = joined_names(state, others ? std::optional(state.active) : std::nullopt);
            if (others && state.devices.size() <= 1)
                line = ",";
            return Reply{line + "\n"};
        });
    }
    if (argument == "2")
        return print_parameters(context);
    if (argument == "j")
        return save_parameters(context);
    if (argument == "b")
        return level_display(context);
    if (argument == "l")
        return flash(context);
    if (argument == "k0")
        return set_switch(context, &Levels::echo, false, "Echo mode disabled\n");
    if (argument == "k1")
        return set_switch(context, &Levels::echo, true, "Echo mode enabled\n");
    if (argument == "p")
        return set_switch(context, &Levels::cos, false, "COS unkeyed\n");
    if (argument == "P")
        return set_switch(context, &Levels::cos, true, "COS keyed\n");
    if (!argument.empty()) {
        const std::string_view rest = argument.substr(1);
        switch (argument.front()) {
        case 'c':
            return rx_level(context, rest);
        case 'f':
            return transmit_level(context, rest, tx_a_knob, Keying::tx_a, "Tx A");
        case 'g':
            return transmit_level(context, rest, tx_b_knob, Keying::tx_b, "Tx B");
        default:
            break;
        }
    }
    return no_such_command(command);
}

// The faults that stop a command before the driver sees it, each in the
// simulator's own words. nullopt: the console reaches the driver.
std::optional<std::string> console_fault_answer(Fault fault, std::string_view command)
{
    switch (fault) {
    case Fault::not_running:
        return "kedo2-sim: the simulated PBX is not running, so there is no console to connect to\n";
    case Fault::console_refused:
        return "kedo2-sim: the simulated PBX refuses its console to this user\n";
    case Fault::driver_not_loaded:
        return "kedo2-sim: the simulated PBX has no USB radio driver loaded and knows no command '" +
               std::string(command) + "'\n";
    case Fault::none:
    case Fault::no_interfaces:
        break;
    }
    return std::nullopt;
}

int run(const Context& context, std::string_view command)
{
    if (const std::optional<std::string> answer = console_fault_answer(context.fault, command)) {
        (void)say(*answer);
        return exit_refused;
    }

    constexpr std::string_view active = "kedo2 active";
    constexpr std::string_view make = "kedo2 active ";
    constexpr std::string_view swap = "kedo2 tune swap ";
    constexpr std::string_view support = "kedo2 tune menu-support ";

    if (command == active)
        return show_active(context);
    if (command.starts_with(make))
        return make_active(context, command.substr(make.size()));
    if (command.starts_with(swap))
        return swap_with(context, command.substr(swap.size()));
    if (command.starts_with(support))
        return menu_support(context, command, command.substr(support.size()));
    return no_such_command(command);
}

// KEDO2_SIM_FAULT: unset or empty, nullopt (the state file's fault holds);
// else the fault it names, "none" included. A word that names no fault is
// refused: *bad is set.
std::optional<Fault> read_fault(bool* bad)
{
    *bad = false;
    const char* text = std::getenv("KEDO2_SIM_FAULT");
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    const std::optional<Fault> fault = parse_fault(text);
    if (!fault) {
        complain("KEDO2_SIM_FAULT must be " + fault_names(", ", " or ") + ", not '" + text + "'");
        *bad = true;
    }
    return fault;
}

// "kedo2-sim --fault NAME": records the fault in the state file, where
// every later command meets it until "--fault none".
int set_fault(const Context& context, std::string_view name)
{
    const std::optional<Fault> fault = parse_fault(name);
    if (!fault) {
        complain("no fault named '" + std::string(name) + "': " + fault_names(", ", " or "));
        return exit_refused;
    }
    return change(context, [&context, fault](State& state) {
        state.fault = *fault;
        return Reply{*fault == Fault::none
                         ? "The simulated node has no fault now (" + context.state_path + ")\n"
                         : std::string("The simulated node has the fault ") + fault_name(*fault) +
                               " now (" + context.state_path + ")\n",
                     exit_ok, true};
    });
}

std::optional<double> read_pace()
{
    const char* text = std::getenv("KEDO2_SIM_PACE");
    if (text == nullptr || *text == '\0')
        return 1.0;
    char* end = nullptr;
    errno = 0;
    const double pace = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(pace) || pace < 0) {
        complain(std::string("KEDO2_SIM_PACE must be a non-negative number, not '") + text + "'");
        return std::nullopt;
    }
    return pace;
}

// Makes the per-user state folder where it is missing. Only a change needs
// it: looking at a state that was never written shows the default state.
bool make_state_folder(const Context& context)
{
    const std::string& folder = context.state_folder;
    if (folder.empty())
        return true;
    char part[PATH_MAX] = "";
    const int error = ::make_state_folder(folder.c_str(), part, sizeof part);
    if (error == 0)
        return true;
    complain("cannot create the state folder " + folder +
             (part == folder ? "" : ": cannot make " + std::string(part)) + ": " +
             std::strerror(error) + "; " + another_state_file);
    return false;
}

// Where the state is (sim/state_place.h): the build tree's for the
// simulator there, the user's own for the installed one.
bool find_state(Context* context)
{
#ifdef KEDO2_SIM_STATE_PER_USER
    const char* const default_state = nullptr;
#else
    const char* const default_state = KEDO2_SIM_DEFAULT_STATE;
#endif
    StatePlace place{};
    switch (find_state_place(&place, default_state)) {
    case PlaceProblem::none:
        context->state_path = place.path;
        context->state_folder = place.folder;
        return true;
    case PlaceProblem::no_home:
        complain("cannot find a home folder for the state file: set HOME or XDG_STATE_HOME, "
                 "or KEDO2_SIM_STATE to the state file itself");
        return false;
    case PlaceProblem::too_long:
        break;
    }
    complain(std::string("the state file's path is too long; ") + another_state_file);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool fault_option = argc == 3 && std::strcmp(argv[1], "--fault") == 0;
    if (argc != 3 || (std::strcmp(argv[1], "-rx") != 0 && !fault_option)) {
        // Its own name, whatever argv[0] says: the menu starts it as "asterisk".
        const std::string usage = "Usage: kedo2-sim -rx COMMAND\n"
                                  "       kedo2-sim --fault " +
                                  fault_names("|", "|") + "\n";
        const ssize_t written = write(STDERR_FILENO, usage.data(), usage.size());
        (void)written;
        return exit_refused;
    }
    // A reader that goes away must end a long output with a failed write,
    // not kill us with the transmitter still keyed.
    std::signal(SIGPIPE, SIG_IGN);

    const std::optional<double> pace = read_pace();
    if (!pace)
        return exit_refused;
    bool bad_fault = false;
    const std::optional<Fault> fault = read_fault(&bad_fault);
    if (bad_fault)
        return exit_refused;
    Context context;
    context.pace = *pace;
    // A console fault named in the environment needs no state at all.
    if (!fault_option && fault && console_fault_answer(*fault, argv[2]))
        context.fault = *fault;
    else if (!find_state(&context))
        return exit_refused;

    if (fault_option)
        return set_fault(context, argv[2]);
    if (fault) {
        context.fault = *fault;
    } else {
        // The state file's fault; a file that cannot be read is reported by
        // the command itself.
        const std::optional<State> stored = read_state_file(context.state_path);
        context.fault = stored ? stored->fault : Fault::none;
    }
    return run(context, argv[2]);
}
