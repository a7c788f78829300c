// The driver's data commands: each answers with one line.
#pragma once

#include "console/console.h"

// What a data command's console said, as one line.
struct DataAnswer {
    // The line, without its newline, NUL-terminated; "" when none came. A
    // caller may reuse it as a line buffer once it is done with the answer.
    char line[response_line_size];
    int length;             // characters in `line`
    bool answered;          // the console wrote at least one byte, a newline included
    bool after_empty_line;  // the first line was empty (with EmptyLines::skipped:
                            // `line` is the first that is not, if any)
    bool cut;               // the line went on past 255 characters
    int after_cut;          // with `cut`: the byte that followed (0 to 255), or -1
                            // when it could not be read
};

// Whether an empty first line is the answer, or says nothing and what
// follows it may.
enum class EmptyLines { answer, skipped };

// Runs a data command and reads its answer into `answer`. Returns how its
// console ended (finish_console); `answer` holds what it said, also when
// it ended otherwise than with status 0. A command that could not be
// started has "Error getting data from Asterisk" printed in the menu
// (where statuses are not taken) and nothing printed where they are.
[[nodiscard]] ConsoleEnd fetch_data_answer(const char* command_text, EmptyLines empty_lines,
                                           DataAnswer* answer);
