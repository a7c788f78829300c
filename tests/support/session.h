// Drives a built program as an operator would: through a pseudo-terminal
// (or pipes), with standard error captured apart. Every wait has a deadline:
// a program that hangs fails the test, it never hangs the suite.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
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

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const;  // path() + "/" + name

private:
    std::string path_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The test's own environment as NAME=VALUE entries, with `extra` added: a
// name in `extra` replaces the test's own.
std::vector<std::string> merged_environment(const Environment& extra);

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
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Waits until stdout, past what earlier expects consumed, holds `text`;
    // consumes up to and including it. On timeout records a test failure
    // that shows what was seen, and returns false.
    bool expect(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // As expect, but returns what was consumed before `text` (empty string
    // and a recorded failure on timeout).
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // What stdout brought past the last consumed point, after waiting until
    // nothing new arrives for `quiet` (at most `timeout` in all). Consumes it.
    std::string drain(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds timeout = 10s);

    void send(std::string_view bytes);
    void send_line(std::string_view line);  // line + "\n"
    // End of input: on a terminal, VEOF at the start of a line (send it
    // after a newline); on a pipe, closes the write end.
    void send_eof();

    // Waits for the program to end. Returns its exit status (0 to 255), or
    // -1 with a recorded failure when a signal killed it or the timeout
    // passed (it is then killed).
    int wait_exit(std::chrono::milliseconds timeout = 10s);

    const std::string& output();  // all of stdout so far (reads what is pending)
    const std::string& errors();  // all of stderr so far (reads what is pending)
    pid_t pid() const { return pid_; }

private:
    // Waits until stdout or stderr brings something (bytes or their end),
    // or the deadline passes; reads all that is pending. Returns true when
    // something came.
    bool pump(std::chrono::steady_clock::time_point deadline);
    std::string describe() const;  // what was seen, for failure messages
    pid_t pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
    bool terminal_ = true;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
    std::size_t consumed_ = 0;
    std::string errors_;
    bool output_ended_ = false;
    bool errors_ended_ = false;
    bool failed_last_wait_ = false;
    bool timed_out_ = false;
};

}  // namespace kedo2::test
