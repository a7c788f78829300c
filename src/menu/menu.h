// The tuning menu: the dialogue with the operator on stdin and stdout.
// It keeps no radio state: every pass asks the driver afresh, and every
// action is one console command.
#pragma once

#include <cstddef>

// The driver's answer to the parameter command, valid for one pass.
struct DeviceParameters {
    int unused1;    // parsed, not shown
    int unused2;    // parsed, not shown
    int echo_mode;  // nonzero: echo mode enabled
    int cos_keyed;  // nonzero: COS keyed
};

// ---- The menu loop -------------------------------------------------------

// Runs the menu until the operator leaves, input ends, or the driver or the
// terminal can no longer be used, and returns the program's exit status.
// A command "cannot be run" when it cannot be started or its output cannot
// be waited for; the runner has printed its message then.
// The program's exits, those decided on the command line before the menu
// starts included:
//   0    the operator chooses 0 at the menu;
//   0    input ends or cannot be read at the menu prompt;
//   0    -h/--help or -V/--version: the usage or the version line on
//        stdout, and no console command;
//   255  a bad command line (an unknown option, an operand, an option
//        without its value): what is wrong and the usage on stderr, and no
//        console command;
//   255  -n NAME when the driver does not list NAME, or its list cannot be
//        had: one line on stderr that names NAME, and nothing more is sent;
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
[[nodiscard]] int run_menu();

// Parses "%d,%d,%d,%d" (text after the fourth number is ignored). Returns 0,
// or -1 unless all four convert; a number outside int does not convert.
[[nodiscard]] int parse_device_parameters(const char* line, DeviceParameters* parameters);

// Runs a data command and reads its one-line answer into `line` (room for
// response_line_size bytes). Returns the number of characters, 0 when no
// answer came (`line` is then not to be used), or -1 when the command could
// not be started ("Error getting data from Asterisk" has been printed).
[[nodiscard]] int fetch_data_line(const char* command_text, char* line);

// Prints a prompt and makes sure it is on the terminal before the program
// waits for the operator's answer. Returns 0, or -1 when the terminal can
// no longer be written.
int prompt(const char* text);

// ---- Numbers typed by the operator ----------------------------------------

enum class TypedNumberKind { empty, not_digits, number };

struct TypedNumber {
    TypedNumberKind kind;
    int value;  // for a number: its value, or `cap` when it is `cap` or more
};

// Judges a line as fgets left it (not null) without its one trailing
// newline: empty, not all decimal digits, or a number. Signs and blanks are
// not digits; leading zeros are.
[[nodiscard]] TypedNumber read_typed_number(const char* line, int cap);

// ---- Level entry ---------------------------------------------------------

enum class Channel { a, b };

enum class LevelEntry { none, error, value };

struct LevelValue {
    LevelEntry outcome;
    int value;  // 0 to 999 when outcome is LevelEntry::value
};

// Room for one entry line: 98 characters and the NUL. A longer line's rest
// stays in stdin for the next read.
inline constexpr int entry_line_size = 99;

// Judges one entry line as fgets left it (null when nothing could be read):
// none for no line or an empty one, error unless it is all decimal digits
// with a value below 1000, else the value.
[[nodiscard]] LevelValue parse_level_entry(const char* line);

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
