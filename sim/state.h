// The simulated driver's state: the USB radio devices it knows, their
// settings, and which one the console commands act on. Kept in one small
// text file so that every start of the simulator, and every test, sees the
// same radio.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kedo2::sim {

// Levels run from 0 to 999.
inline constexpr int level_max = 999;

// The knobs of one device.
struct Levels {
    int rx_voice = 500;
    int tx_a = 500;
    int tx_b = 500;
    bool echo = false;  // echo mode on
    bool cos = false;   // COS forced keyed
    bool operator==(const Levels&) const = default;
};

// `current` is what the driver uses now; `saved` is what the last write
// ("j") stored, what a restart of the PBX would come back with.
struct Device {
    std::string name;  // any bytes but NUL and newline, empty included
    Levels current;
    Levels saved;
    bool operator==(const Device&) const = default;
};

// What keys the transmitter of the active device while a long command runs.
enum class Keying { none, tx_a, tx_b, flash };

// Recorded for as long as a simulator process holds the transmitter keyed,
// so that another command can report it. A record whose process no longer
// runs, or whose keying has run its time, is stale: see transmitter_keyed().
struct Transmitter {
    Keying keying = Keying::none;
    long pid = 0;      // the simulator process that keyed it
    long ends_ms = 0;  // when the keying ends by itself (wall clock, ms since
                       // the epoch); 0: when its process ends
    bool operator==(const Transmitter&) const = default;
};

// A fault of the simulated node, for a trainee to learn to read. Every
// console command meets it: not_running, console_refused and
// driver_not_loaded answer each command with a complaint and change
// nothing; no_interfaces leaves the driver loaded with no interface
// configured (the devices of the state are not seen).
enum class Fault { none, not_running, console_refused, driver_not_loaded, no_interfaces };

// The fault's name in the state file and in KEDO2_SIM_FAULT
// ("not-running", ...; "none" for none).
const char* fault_name(Fault fault);
// The fault a name stands for; nullopt for any other word.
std::optional<Fault> parse_fault(std::string_view name);
// Every fault's name, in the order of the enum: "none", then each fault,
// `separator` between two and `last_separator` before the last
// ("none, not-running, ... or no-interfaces").
std::string fault_names(std::string_view separator, std::string_view last_separator);

struct State {
    Fault fault = Fault::none;
    std::vector<Device> devices;
    std::size_t active = 0;  // index into devices; 0 when there are none
    Transmitter transmitter{};
    bool operator==(const State&) const = default;
};

// Two devices, "usb0" (active) and "usb1", and a spare "usb_spare", all at
// mid levels with echo off and COS unkeyed.
State default_state();

// The file's text. Parsing it gives back an equal state.
std::string format_state(const State& state);

// Reads the text of a state file. On failure returns nullopt and, when
// `error` is given, a one-line reason that names the line at fault.
std::optional<State> parse_state(std::string_view text, std::string* error = nullptr);

// Writes the state atomically: the temporary file `path` + ".new", flushed
// to disk, then renamed over `path`. Readers see the old or the new state,
// never a mix. Takes no lock: callers that change a shared state must hold
// StateLock around read, change and write, since writers share the
// temporary's name. A writer killed half-way leaves the temporary; the next
// write replaces it. Returns false on failure (the
// old file, if any, is then unchanged), with errno set.
bool write_state_file(const std::string& path, const State& state);

// nullopt + *error when the file is corrupt or unreadable; default_state()
// when it does not exist (its folder included).
std::optional<State> read_state_file(const std::string& path, std::string* error = nullptr);

enum class LoadFailure { none, unreadable, corrupt };

// read_state_file that also tells an unreadable file from a corrupt one.
std::optional<State> load_state_file(const std::string& path, LoadFailure* failure,
                                     std::string* error);

// An exclusive lock on path + ".lock", held while the object lives. Every
// read-change-write of a shared state happens under it; nothing slow does.
class StateLock {
public:
    explicit StateLock(const std::string& state_path);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    // False when the lock file could not be opened or locked (errno set).
    bool held() const { return fd_ != -1; }

private:
    int fd_ = -1;
};

// The wall clock in milliseconds since the epoch, as Transmitter::ends_ms
// counts: the one clock that every simulator process reads alike.
long wall_clock_ms();

// The one digit parser of the simulator, for its state file and for the
// numbers in console commands: digits only, no sign, no blanks, at most
// `max`. Leading zeros are read as decimal, however many. nullopt for
// anything else, the empty word included. `max` must stay below
// LONG_MAX / 10, so that no run of digits overflows before it is refused.
std::optional<long> parse_number(std::string_view word, long max);

// Whether the transmitter record names a simulator process that still runs
// and a keying whose end has not come. A driver times its test tone itself,
// so a console process that is stopped (a menu suspended with Ctrl-Z) does
// not keep the transmitter on the air past the tone.
bool transmitter_keyed(const Transmitter& transmitter);

// Device names as C escapes (\\ \" \n \r \t \xHH), and back. unescape_name
// returns nullopt for a bad escape or a NUL.
std::string escape_name(std::string_view name);
std::optional<std::string> unescape_name(std::string_view escaped);

}  // namespace kedo2::sim
