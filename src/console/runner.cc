// The command runner: one child process per console command, its output
// read back through a pipe.
#include "console/console.h"
#include "console/journal.h"
#include "console/limits.h"
#include "console/messages.h"
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The console started last: one runs at a time. Its deadline bounds every
// wait for it, from its start until it has ended.
struct Console {
    pid_t pid;
    Deadline deadline;
    char command[command_text_size];
};

// None yet: a read of a descriptor of the caller's own never gives up.
Console current{-1, {{0, 0}, true}, ""};
bool statuses_taken = false;
int started_count = 0;
// Room for how a console failed: "ended with status 255", "was ended by
// signal SIGKILL (9)", "did not end within 3600 s".
constexpr std::size_t fault_words_size = 64;
char fault_text[escaped_size(command_text_size) + fault_words_size + sizeof "the PBX console  after \"\""] = "";

// Why a wait for the current console gave up, if it did.
enum class GaveUp { no, time_limit, stop };
GaveUp gave_up = GaveUp::no;

// Whether a wait for the current console must give up now: its time limit
// has run out, or a signal asked the run to stop.
bool must_give_up()
{
    if (gave_up != GaveUp::no)
        return true;
    if (stop_signal() != 0)
        gave_up = GaveUp::stop;
    else if (deadline_passed(current.deadline))
        gave_up = GaveUp::time_limit;
    return gave_up != GaveUp::no;
}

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

// Runs in the forked child. Ends with _exit, never exit: exit would flush
// the parent's pending stdio output a second time, into the pipe. The
// status after a failure is 0 because nothing reads it: reap_children
// discards every child's status, and the failure is told by the message,
// the answer's end by the pipe.
[[noreturn]] void exec_console(int null_fd, int write_fd, const char* command)
{
    if (dup2(null_fd, STDIN_FILENO) == -1) {
        child_report(STDERR_FILENO, "Error: cannot dup2() stdin", nullptr, errno);
        _exit(0);
    }
    // A failed exec is told on the operator's stderr, kept (close-on-exec)
    // on the null device's spare descriptor: told into the pipe, it would
    // pass for the driver's answer. Only a descriptor above 2 is spare.
    int report_fd = STDERR_FILENO;
    if (null_fd > STDERR_FILENO && dup3(STDERR_FILENO, null_fd, O_CLOEXEC) != -1)
        report_fd = null_fd;
    if (dup2(write_fd, STDOUT_FILENO) == -1) {
        child_report(STDERR_FILENO, "Error: cannot dup2() stdout", nullptr, errno);
        _exit(0);
    }
    if (dup2(write_fd, STDERR_FILENO) == -1) {
        child_report(report_fd, "Error: cannot dup2() stderr", nullptr, errno);
        _exit(0);
    }
    // What the menu itself inherited stays out of the console as well.
    // Marked rather than closed, so report_fd still works until the exec;
    // where the kernel lacks this, the runner's own descriptors are
    // close-on-exec anyway.
    (void)close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    execl(pbx_executable, "asterisk", "-rx", command, static_cast<char*>(nullptr));
    child_report(report_fd, "Error: cannot run ", pbx_executable, errno);
    _exit(0);
}

// perror, keeping errno: the caller's own message names the same failure
// (perror itself may change errno while it writes).
void report_failure(const char* message)
{
    const int error = errno;
    std::perror(message);
    errno = error;
}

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
        if (must_give_up())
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
int arm_reaper(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = reap_children;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal_number, &action, nullptr);
}

}  // namespace

int run_console_command(const char* command)
{
    int ends[2];
    // Close-on-exec on every descriptor opened here: the copies that dup2
    // makes on 0, 1 and 2 lose the flag, so the console sees exactly those.
    if (pipe2(ends, O_CLOEXEC) == -1) {
        report_failure("Error: cannot open pipe");
        return -1;
    }
    const int read_fd = ends[0];
    const int write_fd = ends[1];
    // select cannot watch a descriptor from FD_SETSIZE on: FD_SET would
    // write past the set. Such a pipe is as good as none.
    if (read_fd >= FD_SETSIZE) {
        close(read_fd);
        close(write_fd);
        errno = EMFILE;
        report_failure("Error: cannot open pipe");
        return -1;
    }
    if (fcntl(read_fd, F_SETFL, O_NONBLOCK) == -1) {
        report_failure("Error: cannot set pipe to NONBLOCK");
        close(read_fd);
        close(write_fd);
        return -1;
    }
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd == -1) {
        report_failure("Error: cannot open /dev/null");
        close(read_fd);
        close(write_fd);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == -1) {
        report_failure("Error: cannot fork");
        close(read_fd);
        close(write_fd);
        close(null_fd);
        return -1;
    }
    if (pid == 0) {
        close(read_fd);
        exec_console(null_fd, write_fd, command);
    }
    // The child is collected by finish_console where statuses are taken,
    // else by reap_children; the pipe reports its end.
    close(write_fd);
    close(null_fd);
    current.pid = pid;
    current.deadline = deadline_from_now();
    (void)std::snprintf(current.command, sizeof current.command, "%s", command);
    gave_up = GaveUp::no;
    fault_text[0] = '\0';
    ++started_count;
    // Where statuses are taken, the journal waits for finish_console to
    // know how the command ended.
    if (!statuses_taken)
        journal_sent(command);
    return read_fd;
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

// How the current console failed, in the words of `format`, as the line
// "the PBX console WORDS after "COMMAND"".
void set_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

void set_fault(const char* format, ...)
{
    char what[fault_words_size];
    std::va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    char shown[escaped_size(command_text_size)];
    escape_text(current.command, shown, sizeof shown);
    (void)std::snprintf(fault_text, sizeof fault_text, "the PBX console %s after \"%s\"", what,
                        shown);
}

// Reads and drops what the console still says, until its output ends or a
// wait gives up, so that a console that is not listened to any more ends
// by itself rather than on a broken pipe.
void drain(int fd)
{
    char byte;
    while (read_waiting(fd, &byte) == 1) {
    }
}

// Waits until the current console has ended, polling so that the time
// limit and a stop are seen; a console that must give up is killed.
// Returns its wait status.
int collect(pid_t pid)
{
    // A descriptor that turns readable when the console ends, so that its
    // end is seen at once; where the kernel has none, a short sleep a cycle.
    const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done == -1 && errno != EINTR))
            break;  // ended, or not ours to wait for: nothing to tell then
        if (must_give_up()) {
            (void)kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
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
    return status;
}

// Where a copy of a command's output stops.
enum class CopyStop {
    at_its_end,                // stdin is never looked at
    at_its_end_or_a_line,      // or when the operator enters a line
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

// The output of the console under way could not be waited for: said, and
// its pipe closed. Returns -1.
int answer_lost(int fd)
{
    std::perror("Error processing response from Asterisk");
    close(fd);
    if (statuses_taken)
        journal_ended(current.command, "its answer could not be waited for");
    return -1;
}

// Runs `command` and copies its output to standard output until `stop`.
int copy_answer(const char* command, CopyStop stop)
{
    const bool until_a_line = stop == CopyStop::at_its_end_or_a_line;
    const int fd = run_console_command(command);
    if (fd == -1) {
        std::perror("Error getting response from Asterisk");
        return -1;
    }
    const int watched[2] = {fd, STDIN_FILENO};
    const int watched_count = until_a_line ? 2 : 1;
    for (;;) {
        if (must_give_up())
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
            return 0;
        }
        if (FD_ISSET(fd, &ready)) {
            const Shown shown = show_byte(fd);
            if (shown == Shown::output_ended)
                return finish_console(fd);
            // A terminal that cannot be written any more ends the echo like
            // the end of the output; the menu notices at its prompt.
            if (shown == Shown::output_failed && until_a_line) {
                close(fd);
                return 0;
            }
        }
    }
}

}  // namespace

void take_console_statuses()
{
    statuses_taken = true;
}

namespace {

// How the current console ended, once collected with wait status
// `status`: 0 for status 0, or -1 with console_fault() saying how (not
// for a stop signal, which the run tells itself).
int judge_end(int status)
{
    if (gave_up == GaveUp::stop)
        return -1;
    if (gave_up == GaveUp::time_limit) {
        set_fault("did not end within %d s", time_limit());
        return -1;
    }
    if (WIFSIGNALED(status)) {
        char name[signal_name_size];
        name_signal(WTERMSIG(status), name, sizeof name);
        if (std::strncmp(name, "SIG", 3) == 0)
            set_fault("was ended by signal %s (%d)", name, WTERMSIG(status));
        else
            set_fault("was ended by %s", name);
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        set_fault("ended with status %d", WEXITSTATUS(status));
        return -1;
    }
    return 0;
}

}  // namespace

int finish_console(int fd)
{
    if (!statuses_taken || current.pid == -1) {
        close(fd);
        return 0;
    }
    drain(fd);
    close(fd);
    const int status = collect(current.pid);
    current.pid = -1;
    const int result = judge_end(status);
    if (result == 0) {
        journal_ended(current.command, nullptr);
    } else if (console_fault() != nullptr) {
        journal_ended(current.command, console_fault());
    } else {
        char name[signal_name_size];
        name_signal(stop_signal(), name, sizeof name);
        char how[fault_words_size];
        (void)std::snprintf(how, sizeof how, "stopped by %s while the PBX console ran", name);
        journal_ended(current.command, how);
    }
    return result;
}

const char* console_fault()
{
    return fault_text[0] != '\0' ? fault_text : nullptr;
}

bool console_ran_out_of_time()
{
    return gave_up == GaveUp::time_limit;
}

int consoles_started()
{
    return started_count;
}

int run_and_echo(const char* command)
{
    return copy_answer(command, CopyStop::at_its_end_or_a_line);
}

int run_and_copy_to_end(const char* command)
{
    return copy_answer(command, CopyStop::at_its_end);
}

void reap_children(int signal_number)
{
    const int saved_errno = errno;
    // Re-armed: whoever installs it with signal() may get reset-on-delivery
    // semantics, and a lost handler would leave ended children unreaped.
    (void)arm_reaper(signal_number);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved_errno;
}

int install_child_reaper()
{
    if (arm_reaper(SIGCHLD) == -1) {
        std::perror("Error: cannot install SIGCHLD handler");
        return -1;
    }
    return 0;
}
