// Drives a built program as an operator would, for GoogleTest: a Program
// (program.h) through a pseudo-terminal (or pipes), with standard error
// captured apart, whose every problem is a failure of the running test.
// Every wait has a deadline: a program that hangs fails the test, it never
// hangs the suite.
#pragma once

#include "support/program.h"
#include "support/temp_dir.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kedo2::test {

// Paths of the programs under test, from the build tree.
const char* demo_program();        // kedo2-tune-demo, bound to kedo2-sim
const char* production_program();  // kedo2-tune, bound to its configured PBX path
const char* fake_menu_program();   // kedo2-tune-fake, bound to kedo2-fake-pbx
const char* sim_program();         // kedo2-sim
const char* fake_pbx_program();    // kedo2-fake-pbx

enum class Input {
    pipe,      // stdin and stdout are pipes
    terminal,  // stdin and stdout are a pseudo-terminal: canonical mode, no
               // echo, no output processing, so output is byte-exact. Only
               // for a case about the terminal itself, whose name says
               // OnATerminal (tests/CMakeLists.txt).
};

struct SessionOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    Environment env;                // added to (or replacing in) the test's own environment
    Input input = Input::pipe;
    // What stdin, stdout and stderr are on pipes (program.h); the defaults
    // are pipes held by the session. On a terminal, `in` and `out` are not
    // used. What a session reads or writes must be a pipe it holds.
    Stream in = Stream::pipe();
    Stream out = Stream::pipe();
    Stream err = Stream::pipe();
};

// The words of the failure of a wait that gave up.
inline constexpr char program_hung[] = "the program hung";

// A wait gives up at once when what it waits for cannot come: the program
// waits reading its input (or has ended), no console of its runs, and
// nothing new has come for this long. Only a program that is busy or whose
// console still answers is waited for up to the wait's timeout.
inline constexpr std::chrono::milliseconds stall_quiet = std::chrono::seconds(1);

// Called by the test programs' main (test_main.cc) as each case starts,
// and with each failure that the case records: a failure that says the
// program hung stops the waits of the rest of the case (see Session). As
// a case starts, it gets a lock file of its own: test_lock_variable
// (program.h) names a file in a fresh folder, in the test program's own
// environment, which whatever the case starts inherits.
// Failures that a test expects and intercepts are not recorded.
void start_test_case();
void note_failure(std::string_view message);

// Once a wait of a test case has given up (a deadline passed), every later
// wait of that case, in any session, fails at once without waiting: a case
// stops at its first hang instead of waiting out the guard again and again.
class Session {
public:
    explicit Session(SessionOptions options);
    // Kills the program's whole process group if it still runs, and reaps it.
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Waits until stdout, past what earlier expects consumed, holds `text`;
    // consumes up to and including it. Otherwise records a test failure
    // that says whether the program ended or hung (and then what it waits
    // for) and shows what was seen, and returns false.
    bool expect(std::string_view text, std::chrono::milliseconds timeout = hang_guard);
    // As expect, but returns what was consumed before `text` (empty string
    // and a recorded failure when it does not come).
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = hang_guard);
    // What stdout brought past the last consumed point, after waiting until
    // nothing new arrives for `quiet` (at most `timeout` in all). Consumes it.
    std::string drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Writes the bytes, waiting while the program does not read them; a
    // failure when it stops reading for hang_guard. Bytes for a program
    // that has ended are dropped, as keys typed into a finished program.
    // True when every byte was written; false when they were dropped or the
    // send failed.
    bool send(std::string_view bytes);
    bool send_line(std::string_view line);  // line + "\n"
    // End of input: on a terminal, VEOF at the start of a line (send it
    // after a newline); on a pipe, closes the write end.
    void send_eof();
    // Closes this side of stdout, as a reader that stops listening: from
    // then on the program's writes to it fail.
    void close_output();
    // Closes this side of the terminal, as an SSH session that drops
    // (Program::hang_up).
    void hang_up() { program_.hang_up(); }

    // Waits for the program to end. Returns its exit status (0 to 255), or
    // -1 with a recorded failure when a signal killed it or the timeout
    // passed (it is then killed).
    int wait_exit(std::chrono::milliseconds timeout = hang_guard);

    // Whether the program has ended, without waiting (Program::exited).
    bool exited() const { return program_.exited(); }
    // Whether nothing more can come from it unless the test acts
    // (Program::waits_for_its_caller).
    bool waits_for_its_caller() const { return program_.waits_for_its_caller(); }
    // Sends the program a signal (Program::signal); false when it is not
    // running to take it.
    bool signal(int signal_number) const { return program_.signal(signal_number); }

    const std::string& output();  // all of stdout so far (reads what is pending)
    const std::string& errors();  // all of stderr so far (reads what is pending)
    pid_t pid() const { return program_.pid(); }

private:
    // Records the failure of a wait for `what` that gave up: the program
    // hung (what it is blocked in, what was seen, and what its terminal
    // lost on the way out, if anything).
    void fail_waiting(const std::string& what);
    // True, with a recorded failure, when a wait of this case gave up before.
    bool refuse_after_hang(const std::string& what);
    Program program_;
    bool terminal_ = false;
    bool failed_last_wait_ = false;
    bool timed_out_ = false;
};

}  // namespace kedo2::test
