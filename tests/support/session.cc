// Sessions with a program under test: a pseudo-terminal or pipes on one
// side, the test on the other, and a deadline on every wait.
#include "support/session.h"
#include "support/escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kedo2::test {

const char* demo_program() { return KEDO2_DEMO; }
const char* production_program() { return KEDO2_PRODUCTION; }
const char* fake_menu_program() { return KEDO2_FAKE_MENU; }
const char* sim_program() { return KEDO2_SIM; }
const char* fake_pbx_program() { return KEDO2_FAKE_PBX; }

namespace {

using Clock = std::chrono::steady_clock;

// Failure messages show bytes as a C string literal would: the fake's
// escapes, and the quotes that delimit them escaped too.
std::string escaped(std::string_view bytes)
{
    std::string shown = "\"";
    for (const char c : escape(bytes)) {
        if (c == '"')
            shown += '\\';
        shown += c;
    }
    shown += '"';
    return shown;
}

int milliseconds_until(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now >= deadline)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::min<long long>(left.count(), 60'000));
}

void set_fd_flag(int fd, int flag)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags == -1 || fcntl(fd, F_SETFD, flags | flag) == -1)
        ADD_FAILURE() << "fcntl(F_SETFD) on " << fd << ": " << std::strerror(errno);
}

void set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        ADD_FAILURE() << "fcntl(F_SETFL) on " << fd << ": " << std::strerror(errno);
}

void close_fd(int& fd)
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

// Canonical input, so lines arrive as lines and VEOF ends input; no echo
// and no output processing, so stdout holds exactly what the program wrote.
// Every special character but VEOF is off: the bytes a test sends arrive
// as sent.
termios terminal_settings()
{
    termios settings{};
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_lflag = ICANON;
    for (cc_t& c : settings.c_cc)
        c = _POSIX_VDISABLE;
    settings.c_cc[VEOF] = 4;  // Ctrl-D
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    return settings;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// In the forked child, after its descriptors are in place: nothing but
// async-signal-safe calls, and _exit rather than exit, which would run the
// test program's atexit handlers and flush its stdio buffers a second time.
[[noreturn]] void exec_program(char* const* argv, char* const* envp)
{
    // The program starts as from a shell: default dispositions (an ignored
    // signal would survive exec), nothing blocked, only 0, 1 and 2 open.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        sigaction(signal_number, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0U, 0);
    execve(argv[0], argv, envp);
    const int error = errno;
    const char* description = std::strerror(error);
    static constexpr char prefix[] = "kedo2 test session: cannot execute ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, argv[0], std::strlen(argv[0]));
    (void)!write(STDERR_FILENO, ": ", 2);
    (void)!write(STDERR_FILENO, description, std::strlen(description));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
}

// Reads everything pending on a non-blocking descriptor. Returns true when
// something happened: bytes arrived or the stream ended (end of file, or EIO
// on a terminal master once no process holds the slave).
bool read_pending(int fd, std::string& into, bool& ended)
{
    bool progress = false;
    for (;;) {
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            progress = true;
            continue;
        }
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return progress;
        ended = true;
        return true;
    }
}

}  // namespace

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/kedo2-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp(" << pattern << "): " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

// ---- Environment -----------------------------------------------------------

std::vector<std::string> merged_environment(const Environment& extra)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        if (!replaced)
            merged.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        merged.push_back(name + "=" + value);
    return merged;
}

// ---- Session ---------------------------------------------------------------

Session::Session(SessionOptions options) : terminal_(options.input == Input::terminal)
{
    if (options.argv.empty()) {
        ADD_FAILURE() << "Session needs argv[0], the program's path";
        exited_ = true;
        return;
    }
    // Everything the child needs is built before fork.
    std::vector<std::string> environment = merged_environment(options.env);
    std::vector<char*> envp = pointers(environment);
    std::vector<char*> argv = pointers(options.argv);

    int errors[2];
    if (pipe2(errors, O_CLOEXEC) == -1) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        exited_ = true;
        return;
    }

    if (terminal_) {
        termios settings = terminal_settings();
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        int master = -1;
        pid_ = forkpty(&master, nullptr, &settings, &size);
        if (pid_ == 0) {
            // forkpty made a new session with the terminal on 0, 1 and 2.
            if (dup2(errors[1], STDERR_FILENO) == -1)
                _exit(127);
            exec_program(argv.data(), envp.data());
        }
        if (pid_ == -1) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            close(errors[0]);
            close(errors[1]);
            exited_ = true;
            return;
        }
        set_fd_flag(master, FD_CLOEXEC);
        input_fd_ = master;
        output_fd_ = master;
    } else {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) == -1) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            close(errors[0]);
            close(errors[1]);
            exited_ = true;
            return;
        }
        if (pipe2(output, O_CLOEXEC) == -1) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            close(input[0]);
            close(input[1]);
            close(errors[0]);
            close(errors[1]);
            exited_ = true;
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Its own session and process group, as with the terminal, so
            // the whole group can be killed at the end.
            setsid();
            if (dup2(input[0], STDIN_FILENO) == -1 || dup2(output[1], STDOUT_FILENO) == -1 ||
                dup2(errors[1], STDERR_FILENO) == -1)
                _exit(127);
            exec_program(argv.data(), envp.data());
        }
        close(input[0]);
        close(output[1]);
        if (pid_ == -1) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            close(input[1]);
            close(output[0]);
            close(errors[0]);
            close(errors[1]);
            exited_ = true;
            return;
        }
        input_fd_ = input[1];
        output_fd_ = output[0];
    }
    close(errors[1]);
    error_fd_ = errors[0];
    set_nonblocking(output_fd_);
    set_nonblocking(error_fd_);
    if (input_fd_ != output_fd_)
        set_nonblocking(input_fd_);
}

Session::~Session()
{
    if (pid_ > 0 && !exited_) {
        kill(-pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
    }
    if (input_fd_ != output_fd_)
        close_fd(input_fd_);
    close_fd(output_fd_);
    close_fd(error_fd_);
}

bool Session::pump(Clock::time_point deadline)
{
    for (;;) {
        pollfd watched[2];
        nfds_t count = 0;
        if (!output_ended_)
            watched[count++] = {output_fd_, POLLIN, 0};
        if (!errors_ended_)
            watched[count++] = {error_fd_, POLLIN, 0};
        if (count == 0)
            return false;
        const int ready = poll(watched, count, milliseconds_until(deadline));
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready == -1) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return false;
        }
        bool progress = false;
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == output_fd_)
                progress |= read_pending(output_fd_, output_, output_ended_);
            else
                progress |= read_pending(error_fd_, errors_, errors_ended_);
        }
        if (progress)
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}

std::string Session::describe() const
{
    return "stdout past the consumed point: " +
           escaped(std::string_view(output_).substr(consumed_)) +
           (output_ended_ ? " (stdout ended)" : "") + "\nstderr: " + escaped(errors_);
}

bool Session::expect(std::string_view text, std::chrono::milliseconds timeout)
{
    (void)read_until(text, timeout);
    return !failed_last_wait_;
}

std::string Session::read_until(std::string_view text, std::chrono::milliseconds timeout)
{
    failed_last_wait_ = false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t at = output_.find(text, consumed_);
        if (at != std::string::npos) {
            std::string before = output_.substr(consumed_, at - consumed_);
            consumed_ = at + text.size();
            return before;
        }
        if (output_ended_ || !pump(deadline)) {
            if (!output_ended_ && Clock::now() < deadline)
                continue;
            failed_last_wait_ = true;
            ADD_FAILURE() << "expected " << escaped(text) << " on stdout "
                          << (output_ended_ ? "before it ended" : "in time") << "\n"
                          << describe();
            return {};
        }
    }
}

std::string Session::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    auto quiet_until = Clock::now() + quiet;
    while (!output_ended_) {
        const auto until = std::min(quiet_until, deadline);
        const std::size_t before = output_.size();
        if (!pump(until)) {
            if (Clock::now() >= until)
                break;
            continue;
        }
        if (output_.size() != before)
            quiet_until = Clock::now() + quiet;
        if (Clock::now() >= deadline)
            break;
    }
    std::string fresh = output_.substr(consumed_);
    consumed_ = output_.size();
    return fresh;
}

void Session::send(std::string_view bytes)
{
    if (input_fd_ == -1) {
        ADD_FAILURE() << "send " << escaped(bytes) << ": the input is closed";
        return;
    }
    // A pipe whose reader has gone would raise SIGPIPE and end the whole
    // test program; keep it blocked and collect it, so the write just fails.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    const auto deadline = Clock::now() + 10s;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = write(input_fd_, bytes.data() + sent, bytes.size() - sent);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote == -1 && errno == EINTR)
            continue;
        // The program has ended or closed its input: like keys typed into a
        // finished program, the rest is lost. The test's next expect shows
        // whether that mattered.
        if (wrote == -1 && (errno == EPIPE || errno == EIO))
            break;
        if (wrote == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
            // The program is not reading; keep its output flowing meanwhile
            // so that it cannot block on a full stdout.
            pollfd writable{input_fd_, POLLOUT, 0};
            if (poll(&writable, 1, 5) == 0)
                pump(Clock::now());
            continue;
        }
        ADD_FAILURE() << "send " << escaped(bytes) << ": wrote " << sent << " bytes, then "
                      << (wrote == -1 ? std::strerror(errno) : "nothing") << "\n"
                      << describe();
        break;
    }

    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous, SIGPIPE) != 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Session::send_line(std::string_view line)
{
    std::string bytes(line);
    bytes += '\n';
    send(bytes);
}

void Session::send_eof()
{
    if (terminal_) {
        send("\x04");
        return;
    }
    close_fd(input_fd_);
}

int Session::wait_exit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0) {
        ADD_FAILURE() << "wait_exit: the program was never started";
        return -1;
    }
    if (!exited_) {
        const auto deadline = Clock::now() + timeout;
        bool ended = false;
        for (;;) {
            // Look without reaping: while the zombie holds its process id,
            // the group id cannot be reused, so killing the group below
            // reaches only what the program left behind.
            siginfo_t info{};
            const int waited = waitid(P_PID, static_cast<id_t>(pid_), &info,
                                      WEXITED | WNOHANG | WNOWAIT);
            if (waited == -1 && errno == EINTR)
                continue;
            if (waited == -1) {
                ADD_FAILURE() << "waitid(" << pid_ << "): " << std::strerror(errno)
                              << " (did a SIGCHLD handler reap it?)";
                exited_ = true;
                status_ = -1;
                return -1;
            }
            if (info.si_pid == pid_) {
                ended = true;
                break;
            }
            if (Clock::now() >= deadline)
                break;
            // Short steps, and the output keeps flowing meanwhile: a program
            // blocked on a full terminal would never end.
            if (!pump(std::min(deadline, Clock::now() + 5ms)) && output_ended_ && errors_ended_)
                poll(nullptr, 0, 5);
        }
        kill(-pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
        exited_ = true;
        status_ = status;
        // What the program wrote before it ended is already in the buffers.
        pump(Clock::now());
        if (!ended) {
            timed_out_ = true;
            ADD_FAILURE() << "the program did not end within " << timeout.count()
                          << " ms; killed\n"
                          << describe();
            return -1;
        }
    }
    if (timed_out_ || status_ == -1)
        return -1;
    if (WIFSIGNALED(status_)) {
        ADD_FAILURE() << "the program was killed by signal " << WTERMSIG(status_) << " ("
                      << strsignal(WTERMSIG(status_)) << ")\n"
                      << describe();
        return -1;
    }
    return WEXITSTATUS(status_);
}

const std::string& Session::output()
{
    while (pump(Clock::now())) {
    }
    return output_;
}

const std::string& Session::errors()
{
    while (pump(Clock::now())) {
    }
    return errors_;
}

}  // namespace kedo2::test
