// The console command channel: every conversation with the PBX goes through
// here. One command is one child process running the PBX's remote console,
// whose standard output and standard error come back through one pipe.
#pragma once

#include <cstddef>

// The PBX executable, fixed when the program is built (see pbx_path.cc).
extern const char* const pbx_executable;

// Room for one answer line: 255 characters and the terminating NUL.
inline constexpr std::size_t response_line_size = 256;

// Room for any command the program sends: the longest is a device command
// ("kedo2 tune swap NAME") with a whole listed name.
inline constexpr std::size_t command_text_size = sizeof "kedo2 tune swap " + response_line_size;

// One command, built by value: the builders of driver/ return it, and its
// text lives as long as the expression that sends it.
struct CommandText {
    char text[command_text_size];
};

// Starts `command` (one complete console command) in the PBX and returns the
// read end of the pipe its output arrives on, in non-blocking mode. The
// caller owns that descriptor and must close it. The child's standard input
// is /dev/null; it inherits no descriptor but 0, 1 and 2, not even those
// the menu itself inherited.
// On failure prints a message in perror form and returns -1; nothing stays
// open then.
[[nodiscard]] int run_console_command(const char* command);

// Reads one line from `fd`, waiting in 100 ms cycles for as long as it takes.
// The newline ends the line and is consumed but not stored; every other byte
// is stored. Stops after 255 characters, at end of file or on a read error.
// `buffer`, when not null, must have room for response_line_size bytes and
// receives the characters and a NUL; when null, the characters are counted
// and dropped.
// Returns the number of characters taken. When waiting fails it returns 0 at
// once without terminating the buffer: callers treat 0 as "no answer".
// Prints nothing.
[[nodiscard]] int read_response_line(int fd, char* buffer);

// As read_response_line, and tells in `answered` (when not null) whether
// any byte came at all: an empty line is an answer, an output that ends at
// once is none. Waiting that fails is no answer.
[[nodiscard]] int read_answer_line(int fd, char* buffer, bool* answered);

// What read_byte_after_line finds when there is no byte to tell.
inline constexpr int line_ended = -1;  // a newline, or the end of the output
inline constexpr int byte_lost = -2;   // the byte could not be read or waited for

// After read_response_line has taken 255 characters: reads the byte that
// follows them, waiting as that does, so the caller can tell a whole line
// from a cut one. Returns the byte (0 to 255), line_ended or byte_lost.
// Prints nothing.
[[nodiscard]] int read_byte_after_line(int fd);

// Runs `command` and copies its output to standard output byte by byte as it
// arrives, until the output ends or the operator enters a line (which is
// consumed and dropped; the rest of the output is abandoned). That line is
// read from descriptor 0, bypassing stdin's buffer: whatever stdin has
// buffered stays there for the next fgets.
// Returns 0 when the command ran, -1 (after a message) when it could not be
// started or its output could not be waited for.
[[nodiscard]] int run_and_echo(const char* command);

// As run_and_echo, but copies the output to its very end and never looks at
// standard input: for a command that a line typed ahead, or a script's
// stdin, must not cut short. Once standard output has failed, the answer is
// read and dropped. Returns as run_and_echo does, and -1 also when
// finish_console does.
[[nodiscard]] int run_and_copy_to_end(const char* command);

// ---- A console's end -------------------------------------------------------

// From now on, every console is waited for and its exit status taken, by
// finish_console: for an action run and --check, which install no
// reap_children. Every wait for a console then gives up once its time
// limit (console/limits.h) has run out or a stop signal has come.
void take_console_statuses();

// Closes `fd`, the read end that run_console_command returned last. Where
// statuses are taken, first reads and drops the rest of the answer and
// waits for the console to end, killing it when its wait gives up. Returns
// 0 when it ended with status 0 (or statuses are not taken); -1 when it
// ended otherwise, with console_fault() saying how, or when a stop signal
// came (stop_signal()), the console then ended and collected.
[[nodiscard]] int finish_console(int fd);

// How the last console that failed at its end failed: "the PBX console
// ended with status 1 after "COMMAND"", "... was ended by signal SIGKILL
// (9) after ...", "... did not end within 10 s after ..."; null while the
// last console started has not failed so.
[[nodiscard]] const char* console_fault();

// Whether the last console started was ended because its time limit ran
// out.
[[nodiscard]] bool console_ran_out_of_time();

// How many consoles have been started: a command has gone out to the PBX
// once this has grown.
[[nodiscard]] int consoles_started();

// ---- Children ------------------------------------------------------------

// SIGCHLD handler: collects every child that has ended. Preserves errno.
void reap_children(int signal_number);

// Installs reap_children for SIGCHLD with restart semantics, so that reads
// and writes it interrupts are resumed. Returns 0, or -1 after a message.
int install_child_reaper();
