// The command runner: one child process per console command, its output
// read back through a pipe.
#include "console/console.h"
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    // Once stderr is the pipe, a failed exec could only be reported into
    // the answer, where it would pass for the driver's data. Keep the
    // operator's stderr on the null device's now spare descriptor; it is
    // close-on-exec, so the console never sees it. Only a descriptor above
    // the three standard ones is spare: a program started with one of them
    // closed gets /dev/null on 0, 1 or 2, which the child is just filling
    // (dup3 onto it would undo the stdin set above, or fail on 2 itself),
    // and then reports on stderr while it still is the operator's.
    const int report_fd = null_fd > STDERR_FILENO && dup3(STDERR_FILENO, null_fd, O_CLOEXEC) != -1
                        ? null_fd
                        : STDERR_FILENO;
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
// waiting failed. An interrupted wait or read is repeated.
int read_waiting(int fd, char* byte)
{
    for (;;) {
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
    // The child is collected by reap_children; the pipe reports its end.
    close(write_fd);
    close(null_fd);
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

// Runs `command` and copies its output to standard output, to its end, or
// with `until_a_line`, until the operator enters a line.
int copy_answer(const char* command, bool until_a_line)
{
    const int fd = run_console_command(command);
    if (fd == -1) {
        std::perror("Error getting response from Asterisk");
        return -1;
    }
    const int watched[2] = {fd, STDIN_FILENO};
    const int watched_count = until_a_line ? 2 : 1;
    for (;;) {
        fd_set ready;
        const int waited = wait_readable(&ready, watched, watched_count);
        if (waited == -1 && errno == EINTR)
            continue;
        if (waited == -1) {
            std::perror("Error processing response from Asterisk");
            close(fd);
            return -1;
        }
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
            char byte;
            if (read(fd, &byte, 1) != 1) {
                close(fd);
                return 0;
            }
            // Flushed byte by byte: the operator is watching a meter or
            // listening to a transmitter, and must see each change at once.
            // A terminal that cannot be written any more ends the echo
            // like the end of the output; the menu notices at its prompt.
            check_write(std::putchar(byte));
            const int flushed = std::fflush(stdout);
            check_write(flushed);
            if (flushed == EOF) {
                close(fd);
                return 0;
            }
        }
    }
}

}  // namespace

int run_and_echo(const char* command)
{
    return copy_answer(command, true);
}

int run_and_copy(const char* command)
{
    return copy_answer(command, false);
}

void reap_children(int signal_number)
{
    const int saved_errno = errno;
    // Re-arming keeps the handler in place even where it was installed
    // with reset-on-delivery semantics. install_child_reaper never does
    // that, but the handler is public and anyone may install it with
    // signal(), whose semantics are the system's choice; the re-arm is kept
    // on purpose, at one system call a signal, so that a lost handler never
    // leaves ended children unreaped.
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
