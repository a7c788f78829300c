// The driver's parameter values.
#include "driver/parameters.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/limits.h"
#include "driver/data_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

int parse_device_parameters(const char* line, DeviceParameters* parameters)
{
    int values[4];
    const char* next = line;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*next != ',')
                return -1;
            ++next;
        }
        // strtol reads what %d reads (blanks, a sign, digits) but reports
        // overflow instead of leaving it undefined.
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(next, &end, 10);
        if (end == next || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return -1;
        values[i] = static_cast<int>(value);
        next = end;
    }
    *parameters = DeviceParameters{
        .rx_voice_level = values[0],
        .tx_level = values[1],
        .echo_mode = values[2],
        .cos_keyed = values[3],
    };
    return 0;
}

ParametersAnswer ask_device_parameters(char* line, DeviceParameters* parameters)
{
    bool first_line_empty = false;
    const int got = fetch_console_words(command::parameters, line, &first_line_empty);
    if (got == -1)
        return console_fault() != nullptr || stop_signal() != 0 ? ParametersAnswer::console_failed
                                                                : ParametersAnswer::not_started;
    if (got == 0)
        return first_line_empty ? ParametersAnswer::only_empty_lines : ParametersAnswer::nothing;
    if (first_line_empty)
        return ParametersAnswer::not_first;
    return parse_device_parameters(line, parameters) == 0 ? ParametersAnswer::parsed
                                                          : ParametersAnswer::not_numbers;
}

int fetch_device_parameters(char* line, DeviceParameters* parameters)
{
    const int got = fetch_data_line(command::parameters, line, nullptr);
    if (got <= 0)
        return got;
    if (parse_device_parameters(line, parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", line);
        return -1;
    }
    return 1;
}
