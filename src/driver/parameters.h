// The driver's parameter values: what "kedo2 tune menu-support 0" answers.
#pragma once

// The driver's answer to the parameter command, valid until the next
// command changes it.
struct DeviceParameters {
    int rx_voice_level;  // parsed, not shown
    int tx_level;        // parsed, not shown
    int echo_mode;       // nonzero: echo mode enabled
    int cos_keyed;       // nonzero: COS keyed
};

// Parses "%d,%d,%d,%d" (text after the fourth number is ignored). Returns 0,
// or -1 unless all four convert; a number outside int does not convert.
[[nodiscard]] int parse_device_parameters(const char* line, DeviceParameters* parameters);

// Fetches the parameters into `line` (room for response_line_size bytes)
// and parses them. Returns 1 when they parsed; 0 when the console gave no
// answer at all, and nothing has been printed; -1 after a message: "Error
// getting data from Asterisk: ..." when the command could not be started,
// or "Error parsing device parameters: (LINE)" on stderr, showing what the
// console said, when its answer does not hold four numbers.
[[nodiscard]] int fetch_device_parameters(char* line, DeviceParameters* parameters);

// What the console answered the parameter command, for a caller that tells
// the operator in its own words.
enum class ParametersAnswer {
    not_started,  // "Error getting data from Asterisk: ..." has been printed
    console_failed,  // console_fault() or stop_signal() says how; `line` holds what it said
    nothing,      // the console said nothing at all
    only_empty_lines,  // the answer held nothing but newlines
    not_first,    // the first line was empty; `line` holds the first that is not
    not_numbers,  // `line` holds the answer, which does not hold four numbers
    parsed,       // `parameters` holds them
};

// Fetches the parameters into `line` (room for response_line_size bytes)
// with fetch_console_words and parses them. Prints nothing of its own.
[[nodiscard]] ParametersAnswer ask_device_parameters(char* line, DeviceParameters* parameters);
