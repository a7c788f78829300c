// The menu's prompts, and the answers typed to them.
#pragma once

// Prints a prompt and makes sure it is on the terminal before the program
// waits for the operator's answer. Returns 0, or -1 when the terminal can
// no longer be written: this write or any earlier one failed (the reason
// is terminal_write_error()).
int prompt(const char* text);

// Room for one answer to a question: 98 characters and the NUL. A longer
// line's rest stays in stdin for the next read.
inline constexpr int entry_line_size = 99;

// Asks `question` (a prompt) and reads the answer line into `line`, as
// fgets leaves it. Returns `line`, or null when nothing could be read (end
// of input before the line's first character, or a read error). The answer
// is read even when the prompt could not be shown: a terminal that has gone
// gives end of input, and the menu's own prompt then ends the program with
// the reason.
[[nodiscard]] const char* ask(const char* question, char (&line)[entry_line_size]);
