// The driver's parameter values: what "kedo2 tune menu-support 0" answers.
#pragma once

#include "driver/data_line.h"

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

// Fetches the parameters as the menu does, from the answer's first line,
// into `answer` and `parameters`. Returns 0 when they parsed, or -1: the
// command could not be started or its console failed (as
// fetch_data_answer), the console gave no line (nothing is printed), or
// after "Error parsing device parameters: (LINE)" on stderr, showing what
// the console said, when its line does not hold four numbers.
[[nodiscard]] int fetch_device_parameters(DataAnswer* answer, DeviceParameters* parameters);
