// Levels and the numbers an operator types.
#include "driver/levels.h"

#include <cctype>
#include <cstdio>
#include <cstring>

TypedNumber read_typed_number(const char* line, int limit)
{
    if (line == nullptr)
        return {Typed::nothing_read, 0};
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {Typed::empty, 0};

    // With limit 1000, "0999" gives 999, while "12345" stops growing at 1234 and is refused below.
    // The largest value reached is (limit - 1) * 10 + 9.
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // isdigit is undefined for a negative char, which a byte above 127 may be.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c) == 0)
            return {Typed::not_a_number, 0};
        // Once at the limit it stays there: no length of digits overflows.
        if (value < limit)
            value = value * 10 + (c - '0');
    }
    if (value >= limit)
        return {Typed::not_a_number, 0};
    return {Typed::number, value};
}

CommandText level_command(const ConsoleCommand& format, int value)
{
    // Zeroed so that change stays an empty string when the format has none; log_change then logs
    // nothing for the command.
    CommandText command{};
    (void)std::snprintf(command.text, sizeof command.text, format.text, value);
    if (format.change != nullptr)
        (void)std::snprintf(command.change, sizeof command.change, format.change, value);
    return command;
}
