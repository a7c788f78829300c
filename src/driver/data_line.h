// The driver's data commands: each answers with one line.
#pragma once

// What fetch_data_line finds after an output that ended without a byte.
inline constexpr int no_answer = -3;

// Runs a data command and reads its one-line answer into `line` (room for
// response_line_size bytes). Returns the number of characters, 0 when no
// answer came (`line` is then not to be used), or -1 when the command could
// not be started ("Error getting data from Asterisk" has been printed) or
// its console failed at its end (finish_console).
// `following`, when not null, receives what comes after the line: the next
// byte (0 to 255) when the line was cut at 255 characters, else line_ended,
// or byte_lost when that byte could not be read; and no_answer when not a
// byte came, not even a newline.
[[nodiscard]] int fetch_data_line(const char* command_text, char* line, int* following);

// As fetch_data_line without `following`, for a caller that shows the
// operator what the console said: when the answer's first line is empty,
// reads on to the first line that holds a character and puts that line
// (at most 255 characters) in `line` instead. *first_line_empty tells
// whether an empty line came first, also of an answer of nothing else.
// Returns the number of characters in `line`: 0 when the answer held
// nothing but newlines (or could not be waited for), -1 when the command
// could not be started ("Error getting data from Asterisk" has been
// printed) or its console failed at its end (finish_console; `line` then
// holds what it said, if anything).
[[nodiscard]] int fetch_console_words(const char* command_text, char* line, bool* first_line_empty);
