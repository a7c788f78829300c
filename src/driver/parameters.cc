// The driver's parameter values.
#include "driver/parameters.h"

#include "console/commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

int parse_device_parameters(const char* line, DeviceParameters* parameters)
{
    // Gathered here first, so that a line that fails leaves the caller's parameters as they were.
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
        // strtol does not clear errno, so an old ERANGE would refuse a good number.
        errno = 0;
        const long value = std::strtol(next, &end, 10);
        // No digits, as after the first comma of "1,,0,1", leave end at next.
        if (end == next || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return -1;
        values[i] = static_cast<int>(value);
        // The next round wants a comma exactly here: "1 ,2,0,1" fails, though "1, 2,0,1" parses.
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

int fetch_device_parameters(DataAnswer* answer, DeviceParameters* parameters)
{
    if (!ended_well(fetch_data_answer(command::parameters.text, EmptyLines::answer, answer)))
        return -1;
    // An empty line counts as none, so it ends quietly instead of as a parse error.
    if (answer->length == 0)
        return -1;
    if (parse_device_parameters(answer->line, parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", answer->line);
        return -1;
    }
    return 0;
}
