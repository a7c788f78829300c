// Levels and the numbers an operator types: the driver takes levels from
// 0 to 999, sent as decimal numbers after a command letter.
#pragma once

#include "console/commands.h"
#include "console/console.h"

#include <cstddef>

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

// Levels run from 0 to level_limit - 1.
inline constexpr int level_limit = 1000;

enum class LevelKind { empty, not_a_level, level };

struct Level {
    LevelKind kind;
    int value;  // 0 to 999 when kind is level
};

// Judges a level as typed, read as read_typed_number reads it: empty, not a
// level unless it is all decimal digits with a value below 1000, else the
// level. Leading zeros are taken ("007" is 7).
[[nodiscard]] Level read_level(const char* text);

// A level command: one of the formats of commands.h with a %d, the %d
// replaced by `value`, a level from 0 to 999.
[[nodiscard]] CommandText level_command(const char* format, int value);
