// The command runner: one child process per console command, its output
// read back through a pipe.
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "run/limits.h"
#include "run/signal_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The console started last: one runs at a time. Its deadline bounds every
// wait for it, from its start until it has ended. Where statuses are
// taken, `report_fd` is the read end of the pipe on which its child tells
// a failed exec, and the console leads a process group of its own.
struct Console {
    pid_t pid;
    Deadline deadline;
    int report_fd;
};

// None yet: a read of a descriptor of the caller's own never gives up.
Console current{-1, {{0, 0}, true}, -1};
bool statuses_taken = false;

// Why a wait for a console gives up, if it does.
enum class GaveUp { no, time_limit, stop };

// Whether a wait for the current console must give up now: its time limit
// has run out, or a signal asked the run to stop. Where statuses are not
// taken, it never does.
GaveUp must_give_up()
{
    if (!statuses_taken)
        return GaveUp::no;
    if (stop_signal() != 0)
        return GaveUp::stop;
    if (deadline_passed(current.deadline))
        return GaveUp::time_limit;
    return GaveUp::no;
}

// The status of a child whose exec failed: what a shell gives for a
// command it cannot run. With the report on its pipe, it tells the parent
// that the console never started.
constexpr int exec_failed_status = 127;

// Room for how a console ended: "was ended by signal SIGKILL (9)", "did not
// end within 3600 s".
constexpr std::size_t fault_words_size = 64;

// What the child tells on its report pipe when it cannot become the
// console.
struct StartReport {
    int step;  // a StartStep
    int error;
};

// A report that the child cannot write is lost: it has nowhere else to
// say so.
void child_write(int fd, const char* text, std::size_t length)
{
    const ssize_t written = write(fd, text, length);
    (void)written;
}

// Between fork and exec the child may only move descriptors, report and
// leave: no stdio buffers, no allocation. write(2) is safe here; perror's
// stdio locking is not guaranteed to be.
void child_report(int fd, const char* what, const char* detail, int error)
{
    // The C locale's text, as perror gives it here, from a static table:
    // unlike strerror this is safe between fork and exec.
    const char* description = strerrordesc_np(error);
    if (description == nullptr)
        description = "Unknown error";
    child_write(fd, what, std::strlen(what));
    if (detail != nullptr)
        child_write(fd, detail, std::strlen(detail));
    child_write(fd, ": ", 2);
    child_write(fd, description, std::strlen(description));
    child_write(fd, "\n", 1);
}

// Makes `from` the child's descriptor `to`. One that already is `to` (a
// program started with 0, 1 or 2 closed is given its pipe there) has
// close-on-exec cleared instead: dup2 onto itself would keep the flag, and
// the console would start without it.
int move_descriptor(int from, int to)
{
    if (from != to)
        return dup2(from, to);
    const int flags = fcntl(from, F_GETFD);
    return flags == -1 ? -1 : fcntl(from, F_SETFD, flags & ~FD_CLOEXEC);
}

// Tells the parent why the child cannot become the console, and ends it.
// Where statuses are taken, on the report pipe (`report_write` above 2),
// which the parent reads once the child has ended with
// exec_failed_status; the menu's child says it on the operator's stderr
// instead, kept at `message_fd`.
[[noreturn]] void child_fails(int report_write, int message_fd, StartStep step, const char* what,
                              const char* detail)
{
    const int error = errno;
    if (report_write != -1) {
        const StartReport report{static_cast<int>(step), error};
        child_write(report_write, reinterpret_cast<const char*>(&report), sizeof report);
    } else {
        child_report(message_fd, what, detail, error);
    }
    _exit(exec_failed_status);
}

// Runs in the forked child. Ends with _exit, never exit: exit would flush
// the parent's pending stdio output a second time, into the pipe. Where
// statuses are taken it first leads a process group of its own, so that
// a terminal's hang-up or Ctrl-C reaches the program, not the console,
// and the time limit can end the console with everything it started; and
// it takes back the signal mask the parent had before it blocked the stop
// signals to start it.
[[noreturn]] void exec_console(int null_fd, int write_fd, int report_write, const sigset_t* mask,
                               const char* command)
{
    if (report_write != -1) {
        (void)setpgid(0, 0);
        (void)sigprocmask(SIG_SETMASK, mask, nullptr);
    }
    if (move_descriptor(null_fd, STDIN_FILENO) == -1)
        child_fails(report_write, STDERR_FILENO, StartStep::run, "Error: cannot dup2() stdin",
                    nullptr);
    // A failed exec in the menu is told on the operator's stderr, kept
    // (close-on-exec) on the null device's spare descriptor: told into the
    // pipe, it would pass for the driver's answer. Only a descriptor above
    // 2 is spare.
    int message_fd = STDERR_FILENO;
    if (report_write == -1 && null_fd > STDERR_FILENO &&
        dup3(STDERR_FILENO, null_fd, O_CLOEXEC) != -1)
        message_fd = null_fd;
    if (move_descriptor(write_fd, STDOUT_FILENO) == -1)
        child_fails(report_write, STDERR_FILENO, StartStep::run, "Error: cannot dup2() stdout",
                    nullptr);
    if (move_descriptor(write_fd, STDERR_FILENO) == -1)
        child_fails(report_write, message_fd, StartStep::run, "Error: cannot dup2() stderr",
                    nullptr);
    // What the menu itself inherited stays out of the console as well.
    // Marked rather than closed, so the report's descriptors still work
    // until the exec; where the kernel lacks this, the runner's own
    // descriptors are close-on-exec anyway.
    (void)close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    execl(pbx_executable, "asterisk", "-rx", command, static_cast<char*>(nullptr));
    child_fails(report_write, message_fd, StartStep::run, "Error: cannot run ", pbx_executable);
}

// perror, keeping errno: the caller's own message names the same failure
// (perror itself may change errno while it writes).
// Where statuses are taken the caller words every failure from the
// value it is given, and nothing is printed here.
void report_failure(const char* message)
{
    const int error = errno;
    if (!statuses_taken)
        std::perror(message);
    errno = error;
}

// A console that could not be started at `step`, errno telling why.
ConsoleEnd not_started(StartStep step)
{
    return ConsoleEnd{ConsoleEndKind::not_started, errno, step, false};
}

constexpr ConsoleEnd ended_ok{ConsoleEndKind::ok, 0, StartStep::none, true};

constexpr suseconds_t poll_cycle_microseconds = 100000;
constexpr int poll_cycle_milliseconds = 100;
// How often the end of a console is looked for where the kernel cannot
// tell it at once.
constexpr long end_poll_nanoseconds = 10'000'000;

// One poll cycle: waits up to 100 ms for any of the descriptors in `fds` to
// become readable. Returns select's result; the set comes back marked.
int wait_readable(fd_set* ready, const int* fds, int count)
{
    FD_ZERO(ready);
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        FD_SET(fds[i], ready);
        if (fds[i] > highest)
            highest = fds[i];
    }
    timeval timeout{0, poll_cycle_microseconds};
    return select(highest + 1, ready, nullptr, nullptr, &timeout);
}

// Waits in poll cycles until `fd` is readable, then reads one byte into
// `byte`. Returns 1 for a byte, 0 at end of file or on a read error, -1 when
// waiting failed or gave up (must_give_up). An interrupted wait or read is
// repeated.
int read_waiting(int fd, char* byte)
{
    for (;;) {
        if (must_give_up() != GaveUp::no)
            return -1;
        fd_set ready;
        const int waited = wait_readable(&ready, &fd, 1);
        if (waited == -1) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (waited == 0 || !FD_ISSET(fd, &ready))
            continue;
        const ssize_t got = read(fd, byte, 1);
        if (got == -1 && errno == EINTR)
            continue;
        return got == 1 ? 1 : 0;
    }
}

// Restart semantics: a read or write that SIGCHLD interrupts goes on.
// Async-signal-safe, so the handler can re-arm itself with it.
int arm_reaper(int signal_number, const char* message)
{
    return install_signal_handler(signal_number, reap_children, SA_RESTART, message);
}

// A descriptor above 2, close-on-exec: `fd` itself, or a copy of it (and
// `fd` closed). -1, with `fd` closed, when no copy can be had.
int above_standard(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// The pipe on which a child tells its failed exec, both ends above 2 so
// that moving the console's descriptors into place cannot overwrite it.
// Returns 0, or -1 with nothing open.
int open_report_pipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) == -1)
        return -1;
    ends[0] = above_standard(ends[0]);
    ends[1] = above_standard(ends[1]);
    if (ends[0] != -1 && ends[1] != -1)
        return 0;
    const int error = errno;
    if (ends[0] != -1)
        close(ends[0]);
    if (ends[1] != -1)
        close(ends[1]);
    errno = error;
    return -1;
}

// Closes each descriptor of `fds` that is open (not -1), keeping errno.
void close_all(std::initializer_list<int> fds)
{
    const int error = errno;
    for (const int fd : fds) {
        if (fd != -1)
            close(fd);
    }
    errno = error;
}

}  // namespace

int start_console(const char* command, ConsoleEnd* failure)
{
    ConsoleEnd ignored{};
    ConsoleEnd& told = failure != nullptr ? *failure : ignored;
    int ends[2];
    // Close-on-exec on every descriptor opened here: the copies that dup2
    // makes on 0, 1 and 2 lose the flag, so the console sees exactly those.
    if (pipe2(ends, O_CLOEXEC) == -1) {
        told = not_started(StartStep::pipe);
        report_failure("Error: cannot open pipe");
        return -1;
    }
    const int read_fd = ends[0];
    const int write_fd = ends[1];
    // select cannot watch a descriptor from FD_SETSIZE on: FD_SET would
    // write past the set. Such a pipe is as good as none.
    if (read_fd >= FD_SETSIZE) {
        close_all({read_fd, write_fd});
        errno = EMFILE;
        told = not_started(StartStep::pipe);
        report_failure("Error: cannot open pipe");
        return -1;
    }
    if (fcntl(read_fd, F_SETFL, O_NONBLOCK) == -1) {
        told = not_started(StartStep::pipe);
        report_failure("Error: cannot set pipe to NONBLOCK");
        close_all({read_fd, write_fd});
        return -1;
    }
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd == -1) {
        told = not_started(StartStep::null_device);
        report_failure("Error: cannot open /dev/null");
        close_all({read_fd, write_fd});
        return -1;
    }
    int report[2] = {-1, -1};
    if (statuses_taken && open_report_pipe(report) == -1) {
        told = not_started(StartStep::pipe);
        close(read_fd);
        close(write_fd);
        close(null_fd);
        return -1;
    }
    // Where statuses are taken, a stop signal that comes from here on
    // waits until the console has been started: then "started" is true of
    // every console that was forked, and none is forked after a stop.
    sigset_t stops;
    sigset_t mask;
    sigemptyset(&stops);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal_number);
    // The menu's consoles are started with the mask as it is.
    (void)sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (statuses_taken)
        (void)sigprocmask(SIG_BLOCK, &stops, nullptr);
    const bool stopping = statuses_taken && stop_signal() != 0;
    const pid_t pid = stopping ? -1 : fork();
    if (pid == 0) {
        close(read_fd);
        close(report[0]);
        exec_console(null_fd, write_fd, report[1], &mask, command);
    }
    const int fork_error = errno;
    if (statuses_taken)
        (void)sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (pid == -1) {
        errno = fork_error;
        told = stopping ? ConsoleEnd{ConsoleEndKind::stopped, stop_signal(), StartStep::none, false}
                        : not_started(StartStep::fork);
        if (!stopping)
            report_failure("Error: cannot fork");
        close_all({read_fd, write_fd, null_fd, report[0], report[1]});
        return -1;
    }
    // As shells do: set in the parent too, so that the group is there
    // whichever of the two runs first.
    if (statuses_taken)
        (void)setpgid(pid, pid);
    // The child is collected by finish_console where statuses are taken,
    // else by reap_children; the pipe reports its end.
    close_all({write_fd, null_fd, report[1]});
    // A console left unfinished before leaves its report here.
    close_all({current.report_fd});
    current.pid = pid;
    current.deadline = deadline_from_now();
    current.report_fd = report[0];
    return read_fd;
}

int run_console_command(const char* command)
{
    return start_console(command, nullptr);
}

int read_response_line(int fd, char* buffer)
{
    return read_answer_line(fd, buffer, nullptr);
}

int read_answer_line(int fd, char* buffer, bool* answered)
{
    if (answered != nullptr)
        *answered = false;
    int count = 0;
    for (;;) {
        char byte;
        const int got = read_waiting(fd, &byte);
        if (got == -1)
            return 0;
        if (got == 0)
            break;
        if (answered != nullptr)
            *answered = true;
        if (byte == '\n')
            break;
        if (buffer != nullptr)
            buffer[count] = byte;
        if (++count == static_cast<int>(response_line_size) - 1)
            break;
    }
    if (buffer != nullptr)
        buffer[count] = '\0';
    return count;
}

int read_byte_after_line(int fd)
{
    char byte;
    const int got = read_waiting(fd, &byte);
    if (got == -1)
        return byte_lost;
    if (got == 0 || byte == '\n')
        return line_ended;
    return static_cast<unsigned char>(byte);
}

namespace {

// Reads and drops what the console still says, until its output ends or a
// wait gives up, so that a console that is not listened to any more ends
// by itself rather than on a broken pipe. Returns whether the wait gave
// up.
GaveUp drain(int fd)
{
    char byte;
    int got = 0;
    while ((got = read_waiting(fd, &byte)) == 1) {
    }
    return got == -1 ? must_give_up() : GaveUp::no;
}

// Kills the current console and everything in its process group.
void kill_console()
{
    if (kill(-current.pid, SIGKILL) == -1)
        (void)kill(current.pid, SIGKILL);
}

// How a wait for the current console, collected with wait status
// `status`, ended.
ConsoleEnd judge_end(int status)
{
    if (WIFSIGNALED(status))
        return ConsoleEnd{ConsoleEndKind::signalled, WTERMSIG(status), StartStep::none, true};
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0)
        return ended_ok;
    if (WEXITSTATUS(status) == exec_failed_status && current.report_fd != -1) {
        // The child has ended: what it reported is all there, or nothing
        // is, and the console did start then.
        StartReport report{};
        if (read(current.report_fd, &report, sizeof report) == sizeof report)
            return ConsoleEnd{ConsoleEndKind::not_started, report.error,
                              static_cast<StartStep>(report.step), false};
    }
    return ConsoleEnd{ConsoleEndKind::exited, WEXITSTATUS(status), StartStep::none, true};
}

// Waits until the current console has ended, polling so that the time
// limit and a stop are seen; a console whose wait gives up is killed with
// its process group (`gave_up` says it had already). Returns how it
// ended.
ConsoleEnd collect(pid_t pid, GaveUp gave_up)
{
    // A descriptor that turns readable when the console ends, so that its
    // end is seen at once; where the kernel has none, a short sleep a cycle.
    const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    ConsoleEnd end = ended_ok;
    for (;;) {
        if (gave_up == GaveUp::no)
            gave_up = must_give_up();
        if (gave_up != GaveUp::no)
            kill_console();
        const pid_t done = waitpid(pid, &status, gave_up != GaveUp::no ? 0 : WNOHANG);
        if (done == pid) {
            end = judge_end(status);
            break;
        }
        if (done == -1 && errno == EINTR)
            continue;
        if (done == -1) {
            // No child to wait for (a parent that had SIGCHLD ignored, for
            // one): its end is unknown, and that is no status 0.
            end = ConsoleEnd{ConsoleEndKind::not_waited, errno, StartStep::none, true};
            break;
        }
        if (ended_fd != -1) {
            pollfd ended{ended_fd, POLLIN, 0};
            (void)poll(&ended, 1, poll_cycle_milliseconds);
        } else {
            timespec cycle{0, end_poll_nanoseconds};
            (void)nanosleep(&cycle, nullptr);
        }
    }
    if (ended_fd != -1)
        close(ended_fd);
    if (gave_up == GaveUp::stop)
        return ConsoleEnd{ConsoleEndKind::stopped, stop_signal(), StartStep::none, true};
    if (gave_up == GaveUp::time_limit)
        return ConsoleEnd{ConsoleEndKind::timed_out, time_limit(), StartStep::none, true};
    return end;
}

// Where a copy of a command's output stops.
enum class CopyStop {
    at_its_end,            // stdin is never looked at
    at_its_end_or_a_line,  // or when the operator enters a line
};

// What became of one byte of a command's output.
enum class Shown { shown, output_ended, output_failed };

// Reads one byte of the output from `fd` and shows it on standard output,
// flushed at once: the operator is watching a meter or listening to a
// transmitter, and must see each change as it comes. Once standard output
// has failed, the byte is dropped instead.
Shown show_byte(int fd)
{
    char byte;
    if (read(fd, &byte, 1) != 1)
        return Shown::output_ended;
    if (terminal_write_error() != 0)
        return Shown::output_failed;
    check_write(std::putchar(byte));
    const int flushed = std::fflush(stdout);
    check_write(flushed);
    return flushed == EOF ? Shown::output_failed : Shown::shown;
}

// The current console has been collected: none is under way now.
void forget_console()
{
    current.pid = -1;
    close_all({current.report_fd});
    current.report_fd = -1;
}

// Where statuses are taken: the current console is not wanted any more
// (its answer cannot be waited for, or its reader has gone). Its pipe is
// closed, it is ended with its process group and collected; returns how
// it ended, or `instead` when it did not end by itself first.
ConsoleEnd abandon(int fd, ConsoleEnd instead)
{
    close(fd);
    kill_console();
    const ConsoleEnd ended = collect(current.pid, GaveUp::no);
    forget_console();
    return ended.kind == ConsoleEndKind::signalled && ended.number == SIGKILL ? instead : ended;
}

// The output of the console under way could not be waited for: said (in
// the menu), its pipe closed, and its console ended where statuses are
// taken.
ConsoleEnd answer_lost(int fd)
{
    const int error = errno;
    if (!statuses_taken) {
        std::perror("Error processing response from Asterisk");
        close(fd);
        return ConsoleEnd{ConsoleEndKind::answer_lost, error, StartStep::none, true};
    }
    return abandon(fd, ConsoleEnd{ConsoleEndKind::answer_lost, error, StartStep::none, true});
}

// Copies one byte of the answer on `fd`. Returns true, with `*end` how the
// console ended, when the copy is over.
bool copy_byte(int fd, CopyStop stop, Unwritable unwritable, ConsoleEnd* end)
{
    const Shown shown = show_byte(fd);
    if (shown == Shown::output_ended) {
        *end = finish_console(fd);
        return true;
    }
    if (shown != Shown::output_failed)
        return false;
    // A terminal that cannot be written any more ends the echo like the end
    // of the output; the menu notices at its prompt.
    if (stop == CopyStop::at_its_end_or_a_line) {
        close(fd);
        *end = ended_ok;
        return true;
    }
    // A reader that has gone wants no more of a run of reads.
    if (unwritable == Unwritable::end_at_once && terminal_write_error() == EPIPE &&
        statuses_taken) {
        *end = abandon(fd, ended_ok);
        return true;
    }
    return false;
}

// Runs `command` and copies its output to standard output until `stop`.
ConsoleEnd copy_answer(const char* command, CopyStop stop, Unwritable unwritable)
{
    const bool until_a_line = stop == CopyStop::at_its_end_or_a_line;
    ConsoleEnd failure{};
    const int fd = start_console(command, &failure);
    if (fd == -1) {
        if (!statuses_taken)
            std::perror("Error getting response from Asterisk");
        return failure;
    }
    const int watched[2] = {fd, STDIN_FILENO};
    const int watched_count = until_a_line ? 2 : 1;
    for (;;) {
        if (must_give_up() != GaveUp::no)
            return finish_console(fd);
        fd_set ready;
        const int waited = wait_readable(&ready, watched, watched_count);
        if (waited == -1 && errno == EINTR)
            continue;
        if (waited == -1)
            return answer_lost(fd);
        if (waited == 0)
            continue;
        // The operator's line comes first: Enter is how a long-running
        // command such as the level display is stopped. It is read from the
        // descriptor, not through stdin's buffer, and dropped.
        if (until_a_line && FD_ISSET(STDIN_FILENO, &ready)) {
            char scratch[response_line_size];
            (void)read_response_line(STDIN_FILENO, scratch);
            close(fd);
            return ended_ok;
        }
        ConsoleEnd end{};
        if (FD_ISSET(fd, &ready) && copy_byte(fd, stop, unwritable, &end))
            return end;
    }
}

}  // namespace

int take_console_statuses()
{
    statuses_taken = true;
    return install_signal_handler(SIGCHLD, SIG_DFL, 0, "Error: cannot install SIGCHLD handler");
}

bool console_statuses_taken()
{
    return statuses_taken;
}

ConsoleEnd finish_console(int fd)
{
    if (!statuses_taken || current.pid == -1) {
        close(fd);
        return ended_ok;
    }
    const GaveUp gave_up = drain(fd);
    close(fd);
    const ConsoleEnd end = collect(current.pid, gave_up);
    forget_console();
    return end;
}

int run_and_echo(const char* command)
{
    return ended_well(
               copy_answer(command, CopyStop::at_its_end_or_a_line, Unwritable::drop_the_rest))
               ? 0
               : -1;
}

ConsoleEnd run_and_copy_to_end(const char* command, Unwritable unwritable)
{
    return copy_answer(command, CopyStop::at_its_end, unwritable);
}

void reap_children(int signal_number)
{
    const int saved_errno = errno;
    // Re-armed: whoever installs it with signal() may get reset-on-delivery
    // semantics, and a lost handler would leave ended children unreaped.
    (void)arm_reaper(signal_number, nullptr);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved_errno;
}

int install_child_reaper()
{
    return arm_reaper(SIGCHLD, "Error: cannot install SIGCHLD handler");
}

// ---- Words -------------------------------------------------------------------

namespace {

// "the PBX console WORDS after "COMMAND"", into `out`.
int console_words(char* out, std::size_t size, const char* command, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

int console_words(char* out, std::size_t size, const char* command, const char* format, ...)
{
    char what[fault_words_size];
    std::va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    char shown[escaped_size(command_text_size)];
    escape_text(command, shown, sizeof shown);
    return std::snprintf(out, size, "the PBX console %s after \"%s\"", what, shown);
}

const char* step_words(StartStep step)
{
    switch (step) {
    case StartStep::pipe:
        return "cannot open a pipe";
    case StartStep::null_device:
        return "cannot open /dev/null";
    case StartStep::fork:
        return "cannot start a process";
    case StartStep::none:
    case StartStep::run:
        break;
    }
    return "cannot start it";
}

}  // namespace

void describe_console_end(const ConsoleEnd& end, const char* command, const char* said, char* out,
                          std::size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    int used = 0;
    char name[signal_name_size];
    char shown[escaped_size(command_text_size)];
    switch (end.kind) {
    case ConsoleEndKind::ok:
        return;
    case ConsoleEndKind::not_started:
        if (end.step == StartStep::run) {
            (void)std::snprintf(out, size, "cannot run the PBX console %s: %s", pbx_executable,
                                std::strerror(end.number));
        } else {
            escape_text(command, shown, sizeof shown);
            (void)std::snprintf(out, size, "cannot start the PBX console for \"%s\": %s: %s", shown,
                                step_words(end.step), std::strerror(end.number));
        }
        return;
    case ConsoleEndKind::exited:
        used = console_words(out, size, command, "ended with status %d", end.number);
        break;
    case ConsoleEndKind::signalled:
        name_signal(end.number, name, sizeof name);
        if (std::strncmp(name, "SIG", 3) == 0)
            used =
                console_words(out, size, command, "was ended by signal %s (%d)", name, end.number);
        else
            used = console_words(out, size, command, "was ended by %s", name);
        break;
    case ConsoleEndKind::timed_out:
        (void)console_words(out, size, command, "did not end within %d s", end.number);
        return;
    case ConsoleEndKind::stopped:
        name_signal(end.number, name, sizeof name);
        (void)std::snprintf(out, size,
                            end.started ? "stopped by %s while the PBX console ran"
                                        : "stopped by %s before the PBX console was started",
                            name);
        return;
    case ConsoleEndKind::answer_lost:
        escape_text(command, shown, sizeof shown);
        (void)std::snprintf(out, size,
                            "the PBX console's answer to \"%s\" could not be waited for: %s", shown,
                            std::strerror(end.number));
        return;
    case ConsoleEndKind::not_waited:
        escape_text(command, shown, sizeof shown);
        (void)std::snprintf(out, size, "the PBX console could not be waited for after \"%s\": %s",
                            shown, std::strerror(end.number));
        return;
    }
    if (said != nullptr && said[0] != '\0' && used > 0 && static_cast<std::size_t>(used) < size) {
        char said_shown[escaped_size(response_line_size)];
        escape_text(said, said_shown, sizeof said_shown);
        (void)std::snprintf(out + used, size - static_cast<std::size_t>(used), ", saying (%s)",
                            said_shown);
    }
}
