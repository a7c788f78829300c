// The operator's terminal: what its failed writes leave behind, and a
// terminal that goes away while the program runs.
#pragma once

// Every write of the dialogue to standard output passes its stdio result
// here. A failed write (a negative result, or the stream's error flag set)
// keeps the errno it left, the first such, for the menu's next prompt to
// report.
void check_write(int result);

// The errno of the first write to the terminal that failed, or 0 while
// none has.
[[nodiscard]] int terminal_write_error();

// Prints `message` on stderr in perror form, with the reason of the write
// to the terminal that failed first (terminal_write_error()).
void report_write_error(const char* message);

// Flushes stdout, for output that must have arrived when the program ends.
// Returns 0, or -1 when this or any earlier write to stdout failed, after
// "kedo2-tune: write error: REASON" on stderr.
[[nodiscard]] int finish_writing();

// Makes a write to a terminal or pipe that has gone away fail with EPIPE
// instead of killing the program. Returns 0, or -1 after a message.
int install_sigpipe_handler();
