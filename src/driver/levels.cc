// Levels and the numbers an operator types.
#include "driver/levels.h"

#include <cctype>
#include <cstdio>
#include <cstring>

TypedNumber read_typed_number(const char* line, int cap)
{
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {TypedNumberKind::empty, 0};

    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c) == 0)
            return {TypedNumberKind::not_digits, 0};
        // Once at the cap it stays there: no length of digits overflows.
        if (value < cap)
            value = value * 10 + (c - '0');
    }
    return {TypedNumberKind::number, value < cap ? value : cap};
}

Level read_level(const char* text)
{
    const TypedNumber typed = read_typed_number(text, level_limit);
    switch (typed.kind) {
    case TypedNumberKind::empty:
        return {LevelKind::empty, 0};
    case TypedNumberKind::not_digits:
        return {LevelKind::not_a_level, 0};
    case TypedNumberKind::number:
        break;
    }
    if (typed.value >= level_limit)
        return {LevelKind::not_a_level, 0};
    return {LevelKind::level, typed.value};
}

CommandText level_command(const char* format, int value)
{
    CommandText command{};
    (void)std::snprintf(command.text, sizeof command.text, format, value);
    return command;
}
