// The tuning menu: the dialogue with the operator on stdin and stdout.
// It keeps no radio state: every pass asks the driver afresh, and every
// action is one console command.
#pragma once

#include "console/console.h"

#include <cstddef>

// The driver's answer to the parameter command, valid for one pass.
struct DeviceParameters {
    int rx_voice_level;  // parsed, not shown
    int tx_level;        // parsed, not shown
    int echo_mode;       // nonzero: echo mode enabled
    int cos_keyed;       // nonzero: COS keyed
};

// ---- The menu loop -------------------------------------------------------

// The program's two exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 255;

// The program: reads the options (getopt_long), answers --help and
// --version on stdout, refuses bad usage with a line and the usage on
// stderr, and otherwise runs the menu. Returns the exit status, as listed
// at run_menu.
[[nodiscard]] int run_program(int argc, char* argv[]);

// Runs the menu until the operator leaves, input ends, or the driver or the
// terminal can no longer be used, and returns the program's exit status.
// With a device name, first makes that device active (see
// activate_listed_device); null leaves the active device as it is.
// A command "cannot be run" when it cannot be started or its output cannot
// be waited for; the runner has printed its message then.
// The program's exits, those decided on the command line before the menu
// starts included:
//   0    the operator chooses 0 at the menu;
//   0    input ends or cannot be read at the menu prompt;
//   0    -h/--help or -V/--version: the usage or the version line on
//        stdout, and no console command;
//   255  -h or -V when stdout cannot be written ("kedo2-tune: write error");
//   255  a bad command line (an unknown option, an operand, an option
//        without its value): what is wrong and the usage on stderr, and no
//        console command;
//   255  -n NAME when the driver does not list NAME, or its list cannot be
//        had: one line on stderr that names NAME, and nothing more is sent;
//   255  -n NAME when "kedo2 active NAME" cannot be run;
//   255  the signal handlers cannot be installed at start (after a message);
//   255  at the top of a pass, the parameter command cannot be started
//        ("Error getting data from Asterisk"), gives no answer, or its answer
//        does not hold four numbers ("Error parsing device parameters");
//   255  at the top of a pass, "kedo2 active" cannot be run;
//   255  the command of choice E, F, K, P or W cannot be run;
//   255  choice 1 or S cannot get the device list: the list command cannot
//        be started ("Error getting data from Asterisk") or gives no answer;
//   255  the terminal can no longer be written, in a line of the menu's own
//        or in a command's echoed output: at the next menu prompt, "Error
//        writing to the terminal".
// Everything else returns to the menu: a command of choice 2, 3 or 4, or a
// picker's display of the active device or the command it sends, that
// cannot be run; an empty device list; every entry that is refused.
[[nodiscard]] int run_menu(const char* device_name);

// Parses "%d,%d,%d,%d" (text after the fourth number is ignored). Returns 0,
// or -1 unless all four convert; a number outside int does not convert.
[[nodiscard]] int parse_device_parameters(const char* line, DeviceParameters* parameters);

// Runs a data command and reads its one-line answer into `line` (room for
// response_line_size bytes). Returns the number of characters, 0 when no
// answer came (`line` is then not to be used), or -1 when the command could
// not be started ("Error getting data from Asterisk" has been printed).
// `following`, when not null, receives what comes after the line: the next
// byte (0 to 255) when the line was cut at 255 characters, else line_ended,
// or byte_lost when that byte could not be read.
[[nodiscard]] int fetch_data_line(const char* command_text, char* line, int* following);

// Prints a prompt and makes sure it is on the terminal before the program
// waits for the operator's answer. Returns 0, or -1 when the terminal can
// no longer be written: this write or any earlier one failed (the reason
// is terminal_write_error()).
int prompt(const char* text);

// ---- Numbers typed by the operator ----------------------------------------

enum class TypedNumberKind { empty, not_digits, number };

struct TypedNumber {
    TypedNumberKind kind;
    int value;  // for a number: its value, or `cap` when it is `cap` or more
};

// Judges a line as fgets left it (not null) without its one trailing
// newline: empty, not all decimal digits, or a number. Signs and blanks are
// not digits; leading zeros are. `cap` must stay small enough that
// cap * 10 + 9 fits in an int: the value is built digit by digit up to it.
[[nodiscard]] TypedNumber read_typed_number(const char* line, int cap);

// ---- Level entry ---------------------------------------------------------

enum class Channel { a, b };

enum class LevelEntryKind { nothing_read, empty, bad_entry, value };

struct LevelEntry {
    LevelEntryKind kind;
    int value;  // 0 to 999 when kind is value
};

// Room for one entry line: 98 characters and the NUL. A longer line's rest
// stays in stdin for the next read.
inline constexpr int entry_line_size = 99;

// Judges one entry line as fgets left it: nothing_read for null (end of
// input before the line's first character, or a read error), empty for an
// empty line, bad_entry unless it is all decimal digits with a value below
// 1000, else the value. The two ways of giving no value differ for the
// transmitter: only an operator who pressed Enter wants it keyed.
[[nodiscard]] LevelEntry parse_level_entry(const char* line);

// Choice "2": the receive voice level, set while the level display runs.
// Cycles display, current setting and prompt until the operator gives an
// empty answer or a command fails.
void set_rx_voice_level();

// Choices "3" and "4": the transmit level of one channel, asked once. With
// test_tone_mode on, the transmitter is keyed with the test tone.
void set_tx_level(Channel channel, bool test_tone_mode);

// ---- Device picker -------------------------------------------------------

// A list line splits into at most this many names.
inline constexpr int max_device_entries = 101;

enum class SelectionKind { no_change, bad_entry, chosen };

struct Selection {
    SelectionKind kind;
    int number;  // 1 to the number of entries when kind is chosen
};

// Splits a list line in place at its first 100 commas; the last entry keeps
// any further commas. Returns the number of entries (at least 1); empty
// names count.
[[nodiscard]] int split_device_list(char* line, char* entries[max_device_entries]);

// Room for "kedo2 active NAME" or "kedo2 tune swap NAME" with the longest
// name a list line holds: the whole name is sent, since a cut one would
// name another device.
inline constexpr std::size_t device_command_size = sizeof "kedo2 tune swap " + response_line_size;

// A list command's answer, split into names that lie in the caller's line.
struct DeviceList {
    char* names[max_device_entries];  // in the driver's order
    int count;  // 0 for a line that begins with a NUL byte, or whose only name was cut
    bool cut;   // the answer went on past 255 characters: more devices exist
};

// Runs a list command (command::device_list or command::swap_list), reads
// its line into `line` (room for response_line_size bytes) and splits it
// with split_device_list. When the answer goes on past 255 characters, the
// name that the cut ran through is left out: a cut name names no device, or
// another one (usb1 cut from usb10). A name that ends right at the cut,
// before a comma, is whole and stays. A list of exactly 255 characters and
// its newline (or the end of the output) is whole.
// Returns 1 when a line came (`list` is filled), 0 when no answer came, or
// -1 when the command could not be started ("Error getting data from
// Asterisk" has been printed). Says nothing about a cut list: the caller
// decides how to tell the operator.
[[nodiscard]] int fetch_device_list(const char* command_text, char* line, DeviceList* list);

// qsort comparator on two entries (char*): byte-wise, as strcmp.
int compare_device_names(const void* a, const void* b);

// Judges one selection line as fgets left it (null when nothing could be
// read) against a list of `entries` names.
[[nodiscard]] Selection parse_selection(const char* line, int entries);

// Choices "1" and "S": pick the device to make active, or to swap the active
// one with. Return 0 to go on with the menu, or -1 when the driver's list
// cannot be had: the program then ends with status 255.
[[nodiscard]] int select_device();
[[nodiscard]] int swap_device();

// The device named on the command line: made active with "kedo2 active
// NAME" when the driver's list holds exactly that name, byte for byte.
// Returns 0 when it was made active, or -1 when it is not listed, no list
// can be had (a line naming it is then on stderr), or the command could not
// be run.
[[nodiscard]] int activate_listed_device(const char* name);
