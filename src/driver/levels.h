// Levels and the numbers an operator types: the driver takes levels from
// 0 to 999, sent as decimal numbers after a command letter.
#pragma once

#include "console/commands.h"
#include "console/console.h"

#include <cstddef>

// A number as typed: an answer line at a prompt, or a command-line value.
enum class Typed {
    nothing_read,  // no line at all: end of input, or a read error
    empty,         // an empty line
    not_a_number,  // not all decimal digits, or not below the limit
    number,
};

struct TypedNumber {
    Typed kind;
    int value;  // for a number: 0 to the limit - 1
};

// Judges `line` as fgets left it (null when nothing could be read), without
// its one trailing newline: empty; a number when it is all decimal digits
// (leading zeros taken, "007" is 7; signs and blanks are not digits) with a
// value below `limit`; else not a number, however many digits it has.
// `limit` must stay small enough that limit * 10 + 9 fits in an int.
[[nodiscard]] TypedNumber read_typed_number(const char* line, int limit);

// Levels run from 0 to level_limit - 1.
inline constexpr int level_limit = 1000;

// A level command: one of the commands of commands.h with a %d, the %d
// of its text and of its words replaced by `value`, a level from 0 to 999.
[[nodiscard]] CommandText level_command(const ConsoleCommand& format, int value);
