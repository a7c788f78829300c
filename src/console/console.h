// The console command channel: every conversation with the PBX goes through
// here. One command is one child process running the PBX's remote console,
// whose standard output and standard error come back through one pipe.
#pragma once

#include "console/commands.h"
#include "console/messages.h"

#include <cstddef>

// The PBX executable, fixed when the program is built (see pbx_path.cc).
extern const char* const pbx_executable;

// Room for one answer line: 255 characters and the terminating NUL.
inline constexpr std::size_t response_line_size = 256;

// Room for any command the program sends: the longest is a device command
// ("kedo2 tune swap NAME") with a whole listed name.
inline constexpr std::size_t command_text_size = sizeof "kedo2 tune swap " + response_line_size;

// Room for what a change is called in the system log: its words with a
// device name escaped (commands.h).
inline constexpr std::size_t change_words_size =
    escaped_size(command_text_size) + sizeof "swapped with device  made active";

// One command, built by value: the builders of driver/ return it, and its
// text lives as long as the expression that sends it. `change` is what a
// change by it is called in the system log, "" for a read.
struct CommandText {
    char text[command_text_size];
    char change[change_words_size];
};

// A command of commands.h that has no conversion, as one to send.
[[nodiscard]] CommandText fixed_command(const ConsoleCommand& command);

// ---- A console's end -------------------------------------------------------

// What became of one console.
enum class ConsoleEndKind {
    ok,           // it ended with status 0 (or statuses are not taken)
    not_started,  // it could not be started: `step` and `number` (errno) say why
    exited,       // it ended with status `number`, not 0
    signalled,    // it was ended by signal `number`
    timed_out,    // it ran past the time limit: its process group was killed
    stopped,      // stop signal `number` came: it was ended, or never started
    answer_lost,  // its answer could not be waited for (`number`: errno)
    not_waited,   // its end could not be waited for (`number`: errno)
};

// What could not be done to start a console.
enum class StartStep { none, pipe, null_device, fork, run };

struct ConsoleEnd {
    ConsoleEndKind kind;
    int number;
    StartStep step;
    bool started;  // a console was started: its command went out
};

// Whether the console ended as it should.
[[nodiscard]] inline bool ended_well(const ConsoleEnd& end)
{
    return end.kind == ConsoleEndKind::ok;
}

// Room for the words of a console's end: the command escaped twice over
// (it may be quoted in what the console said), and the words around.
inline constexpr std::size_t console_end_words_size =
    escaped_size(command_text_size) + escaped_size(response_line_size) + 512;

// How `end` came about, for the line, FAIL or journal entry that tells it:
// "the PBX console ended with status 1 after "COMMAND"", "... was ended by
// signal SIGKILL (9) after ...", "... did not end within 10 s after ...",
// "cannot run the PBX console PATH: REASON", "cannot start the PBX console
// for "COMMAND": cannot open a pipe: REASON", "the PBX console's answer to
// "COMMAND" could not be waited for: REASON", "the PBX console could not
// be waited for after "COMMAND": REASON", "stopped by SIGTERM while the
// PBX console ran" (or "... before the PBX console was started"). With
// `said` not empty (the first line of a data command's answer), a console
// that ended otherwise than with status 0 goes on ", saying (SAID)". Into
// `out` (room for `size` bytes); text from outside escaped.
void describe_console_end(const ConsoleEnd& end, const char* command, const char* said, char* out,
                          std::size_t size);

// Starts `command` (one complete console command) in the PBX and returns the
// read end of the pipe its output arrives on, in non-blocking mode. The
// caller owns that descriptor and must close it (finish_console). The
// child's standard input is /dev/null; it inherits no descriptor but 0, 1
// and 2, not even those the menu itself inherited.
// On failure returns -1 with `*failure` (when not null) saying why; nothing
// stays open then. Where statuses are not taken (the menu) it first prints
// a message in perror form; where they are, it prints nothing, and once a
// stop signal has come starts nothing (`*failure` is a stop then).
[[nodiscard]] int start_console(const char* command, ConsoleEnd* failure);

// As start_console, for a caller that needs no reason.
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
// buffered stays there for the next fgets. For the menu.
// Returns 0 when the command ran, -1 (after a message) when it could not be
// started or its output could not be waited for.
[[nodiscard]] int run_and_echo(const char* command);

// What a copy to the end does once standard output has failed.
enum class Unwritable {
    drop_the_rest,  // the answer is read and dropped to its end
    end_at_once,    // the console is ended there: a reader that has gone
                    // (EPIPE) wants nothing more
};

// As run_and_echo, but copies the output to its very end and never looks at
// standard input: for a command that a line typed ahead, or a script's
// stdin, must not cut short. Returns how the console ended
// (finish_console), and prints nothing of its own where statuses are
// taken.
[[nodiscard]] ConsoleEnd run_and_copy_to_end(const char* command,
                                             Unwritable unwritable = Unwritable::drop_the_rest);

// From now on, every console is waited for and its exit status taken, by
// finish_console: for an action run and --check, which install no
// reap_children. Each console is started in a process group of its own,
// which is killed (SIGKILL) when its time limit (run/limits.h) runs out or
// a stop signal comes. Sets SIGCHLD to its default action: a parent that
// ignored it would have every console reaped before it can be waited for.
// Returns 0, or -1 after a message.
[[nodiscard]] int take_console_statuses();

// Whether take_console_statuses has been called.
[[nodiscard]] bool console_statuses_taken();

// Closes `fd`, the read end that start_console returned last, and returns
// how its console ended. Where statuses are taken, first reads and drops
// the rest of the answer and waits for the console to end, killing its
// process group when its wait gives up; a wait that finds no child is
// not_waited, never status 0. Where they are not, it is ok.
[[nodiscard]] ConsoleEnd finish_console(int fd);

// ---- Children ------------------------------------------------------------

// SIGCHLD handler: collects every child that has ended. Preserves errno.
void reap_children(int signal_number);

// Installs reap_children for SIGCHLD with restart semantics, so that reads
// and writes it interrupts are resumed. Returns 0, or -1 after a message.
int install_child_reaper();
