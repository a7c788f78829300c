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

using namespace std::chrono_literals;

// Paths of the programs under test, from the build tree.
const char* demo_program();        // kedo2-tune-demo, bound to kedo2-sim
const char* production_program();  // kedo2-tune, bound to its configured PBX path
const char* fake_menu_program();   // kedo2-tune-fake, bound to kedo2-fake-pbx
const char* sim_program();         // kedo2-sim
const char* fake_pbx_program();    // kedo2-fake-pbx

// Every failure that a lost terminal caused holds these words: now and
// then a pseudo-terminal keeps for good what was written to it, through no
// fault of the program on it. The suite's main runs a test whose first
// failure says so once more (test_main.cc).
inline constexpr char terminal_lost_data[] = "the pseudo-terminal lost data";

enum class Input {
    terminal,  // stdin and stdout are a pseudo-terminal: canonical mode, no
               // echo, no output processing, so output is byte-exact
    pipe,      // stdin and stdout are pipes
};

struct SessionOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    Environment env;                // added to (or replacing in) the test's own environment
    Input input = Input::terminal;
};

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
    std::string drain(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds timeout = 10s);

    // Writes the bytes, waiting while the program does not read them; a
    // failure when it stops reading for hang_guard. Bytes for a program
    // that has ended are dropped, as keys typed into a finished program.
    void send(std::string_view bytes);
    void send_line(std::string_view line);  // line + "\n"
    // End of input: on a terminal, VEOF at the start of a line (send it
    // after a newline); on a pipe, closes the write end.
    void send_eof();

    // Waits for the program to end. Returns its exit status (0 to 255), or
    // -1 with a recorded failure when a signal killed it or the timeout
    // passed (it is then killed).
    int wait_exit(std::chrono::milliseconds timeout = hang_guard);

    const std::string& output();  // all of stdout so far (reads what is pending)
    const std::string& errors();  // all of stderr so far (reads what is pending)
    pid_t pid() const { return program_.pid(); }
    Program& program() { return program_; }

private:
    // Records the failure of a wait of `timeout` for `what`: a hang of the
    // program, or a loss of its terminal.
    void fail_waiting(const std::string& what, std::chrono::milliseconds timeout);
    bool refuse_after_loss(const std::string& what);
    Program program_;
    bool terminal_ = true;
    bool failed_last_wait_ = false;
    bool lost_ = false;
    bool timed_out_ = false;
};

}  // namespace kedo2::test
