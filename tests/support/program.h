// A program under test, started and driven from the outside: on a
// pseudo-terminal or on pipes, in a session and process group of its own,
// its environment the caller's with additions, and every wait bounded by a
// deadline. Free of GoogleTest: the benchmark drives programs with it too.
// Nothing here fails a test; each call says how it went, and problem()
// says why the last one did not go as asked.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kedo2::test {

// How long a wait lasts when its caller names no time. Only a program that
// hung waits this long, so it is sized for a loaded two-core machine
// running the sanitizers, many times over what any step takes there.
inline constexpr std::chrono::milliseconds hang_guard = std::chrono::seconds(90);

using Environment = std::vector<std::pair<std::string, std::string>>;

// The node lock of the programs under test. Every program built for the
// tests or the benchmark takes its node lock on the file that this
// variable names (tests/support/lock_from_environment.cc), never on the
// machine's; unset, it has none. The test programs' main gives each case a
// file of its own (start_test_case, session.h), so that cases that run at
// once never share a lock; a FakePbx gives the programs on it one of its
// own (fake.h), as a node of its own; the benchmark gives its run one. The
// demo keeps its lock beside its simulator's state, which DemoOnSim puts
// in the test's own folder; the production program is run in a private
// mount namespace with a folder of the test's own over /run/lock
// (production_test.cc).
inline constexpr char test_lock_variable[] = "KEDO2_TEST_LOCK_FILE";

// The caller's own environment as NAME=VALUE entries, with `extra` added:
// a name in `extra` replaces the caller's own.
std::vector<std::string> merged_environment(const Environment& extra);

// What one of the program's standard descriptors is.
struct Stream {
    enum class Kind {
        pipe,        // a pipe whose other end the Program holds
        null,        // /dev/null, for reading and writing
        file,        // `path` opened with `flags` (mode 0644 when created)
        descriptor,  // a copy of the caller's `fd`; the caller keeps and closes its own
        closed,      // not open at all
        like_stdout, // standard error only: the same as standard output
    };
    Kind kind = Kind::pipe;
    std::string path;
    int flags = 0;
    int fd = -1;

    static Stream pipe() { return {}; }
    static Stream null() { return {Kind::null, {}, 0, -1}; }
    static Stream file(std::string path, int flags) { return {Kind::file, std::move(path), flags, -1}; }
    static Stream descriptor(int fd) { return {Kind::descriptor, {}, 0, fd}; }
    static Stream closed() { return {Kind::closed, {}, 0, -1}; }
    static Stream like_stdout() { return {Kind::like_stdout, {}, 0, -1}; }
};

struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string name;               // what the program gets as argv[0]; its path when empty
    Environment env;                // added to (or replacing in) the caller's environment
    // Standard input and output one pseudo-terminal, as an operator's:
    // canonical mode, no echo, no output processing, so output is
    // byte-exact. `in` and `out` are then not used.
    bool terminal = false;
    Stream in;
    Stream out;
    Stream err;
};

class Program {
public:
    using Clock = std::chrono::steady_clock;

    Program() = default;
    // Kills the program's whole process group if it still runs, and reaps it.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts it. False (nothing started, problem() says why) when the
    // descriptors or the process cannot be had. A program that cannot be
    // executed still starts: its child says so on standard error and ends
    // with status 127.
    bool start(const Launch& launch);

    pid_t pid() const { return pid_; }

    // How many programs this process has started with a terminal on a
    // standard descriptor (Launch::terminal, or a descriptor that is one):
    // the test programs' main tells by it whether a case ran on a terminal.
    static int terminals_started();

    // ---- Output (standard output and standard error, where they are pipes
    // or the terminal) ----

    // Waits until stdout or stderr brings something (bytes or their end),
    // or the deadline passes; reads all that is pending. True when
    // something came.
    bool pump(Clock::time_point deadline);

    enum class Found { yes, ended, timed_out, stalled };
    // Waits until stdout, past the consumed point, holds `text`; then
    // consumes up to and including it and puts what came before it into
    // `before`. Nothing is consumed otherwise. Found::stalled: it gave up
    // before the deadline (give_up_when_stalled).
    Found read_until(std::string_view text, Clock::time_point deadline, std::string* before);

    // What stdout brought past the consumed point once nothing new has come
    // for `quiet` (or the deadline passed). Consumes it.
    std::string drain(std::chrono::milliseconds quiet, Clock::time_point deadline);

    const std::string& output() const { return output_; }  // what was read so far
    const std::string& errors() const { return errors_; }
    // Closes the read end of stdout, as a reader that stops listening.
    void close_output();
    // Closes this side of the terminal, as an SSH session that drops: from
    // then on the program's reads and writes on it fail. What it wrote
    // before is in output().
    void hang_up();

    // ---- Input ----

    enum class Sent {
        all,        // every byte is written
        dropped,    // the program has ended or closed its input: the rest is lost
        timed_out,  // it stopped reading until the deadline
        closed,     // the input was closed before
        failed,     // the write failed otherwise
    };
    // Writes `bytes`, waiting while the program does not read (its output
    // keeps flowing meanwhile, so that it cannot block on a full stdout).
    Sent send(std::string_view bytes, Clock::time_point deadline);
    void close_input();

    // ---- The end ----

    struct Exit {
        enum class How { exited, signalled, timed_out, stalled, failed };
        How how = How::failed;
        int code = 0;  // the exit status, or the number of the signal
    };
    // Waits until the program ends, then kills what it left in its process
    // group and reaps it. On timeout it is left running (How::timed_out, or
    // How::stalled when it gave up before the deadline).
    Exit wait_exit(Clock::time_point deadline);
    // Kills the whole process group and reaps the program, unless it has
    // been reaped already; how it ended.
    Exit stop();
    // Whether it has ended, without waiting; reaps it when it has.
    bool ended();
    // Whether it has ended, without waiting; unlike ended(), it neither
    // reaps it nor ends what it left in its process group.
    bool exited() const;
    // Sends `signal_number` to the program alone. False when it was never
    // started or has been reaped: a pid of -1 or 0 would reach every process
    // this user may signal, or the test's own group.
    bool signal(int signal_number) const;
    // How it ended (after wait_exit or ended() said it had).
    Exit exit() const { return exit_; }

    // ---- Giving up early ----

    // From now on read_until and wait_exit give up before their deadline
    // once nothing new has come on stdout or stderr for `quiet` while the
    // program waits for its caller (waits_for_its_caller, seen twice in a
    // row some time apart). Zero, the default: they wait to the deadline.
    void give_up_when_stalled(std::chrono::milliseconds quiet) { stall_quiet_ = quiet; }

    // Whether nothing more can come unless the caller acts: the program has
    // ended and nothing else of its process group (a console it started)
    // still runs; or it sleeps reading its standard input, and holds no
    // pipe (beyond 0, 1 and 2) through which a running console could answer.
    bool waits_for_its_caller() const;

    // ---- When something went wrong ----

    // Why the last call did not go as asked.
    const std::string& problem() const { return problem_; }
    // Stdout past the consumed point and all of stderr, escaped.
    std::string describe() const;

    // What the program is doing now: its state and, when it waits in the
    // kernel, where. On a terminal, when it is blocked reading its terminal,
    // also whether bytes it wrote never reached this side (counted from all
    // its writes: this takes a program that writes only to its terminal and
    // stderr, as the menu does); such a loss sets *lost, and the text says
    // how many bytes.
    std::string diagnose(bool* lost);

private:
    // Where a wait stands in telling a stall: when something last came,
    // and how much had come by then.
    struct StallWatch {
        Clock::time_point news = Clock::now();
        std::size_t seen = 0;
        Clock::time_point checked{};
        int times_waiting = 0;
    };
    bool stalled(StallWatch& watch) const;
    void reap(bool kill_first);
    pid_t pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
    bool terminal_ = false;
    std::string slave_name_;
    bool reaped_ = false;
    Exit exit_;
    std::string output_;
    std::size_t consumed_ = 0;
    std::string errors_;
    bool output_ended_ = false;
    bool errors_ended_ = false;
    std::string problem_;
    std::chrono::milliseconds stall_quiet_{0};
};

}  // namespace kedo2::test
