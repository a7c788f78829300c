// Programs under test: a pseudo-terminal or pipes on one side, the caller
// on the other, and a deadline on every wait.
#include "support/program.h"
#include "support/escape.h"
#include "support/proc.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kedo2::test {

namespace {

using Clock = Program::Clock;

int terminal_starts = 0;

// How often a wait that may give up early looks at what the program does.
constexpr std::chrono::milliseconds stall_step(250);

// A terminal, or a pseudo-terminal's program side whose other side is
// gone (no longer a terminal to isatty, still one by its device number).
bool is_terminal(const Stream& stream)
{
    if (stream.kind != Stream::Kind::descriptor)
        return false;
    struct stat status {};
    const bool pseudo_terminal = fstat(stream.fd, &status) == 0 && S_ISCHR(status.st_mode) &&
                                 major(status.st_rdev) >= 136 && major(status.st_rdev) <= 143;
    return pseudo_terminal || isatty(stream.fd) == 1;
}

int milliseconds_until(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now >= deadline)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::min<long long>(left.count(), 60'000));
}

std::string system_error(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool set_flag(int fd, int get, int set, int flag)
{
    const int flags = fcntl(fd, get);
    return flags != -1 && fcntl(fd, set, flags | flag) != -1;
}

void close_fd(int& fd)
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

// Canonical input, so lines arrive as lines and VEOF ends input; no echo
// and no output processing, so stdout holds exactly what the program wrote.
// Every special character but VEOF is off: the bytes sent arrive as sent.
termios terminal_settings()
{
    termios settings{};
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_lflag = ICANON;
    std::fill(std::begin(settings.c_cc), std::end(settings.c_cc), _POSIX_VDISABLE);
    settings.c_cc[VEOF] = 4;  // Ctrl-D
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    return settings;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> list(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), list.begin(),
                   [](std::string& s) { return s.data(); });
    return list;
}

// One end of a standard descriptor of the child, made before fork: `child`
// goes onto the descriptor (-1: it is closed), `ours` is the caller's end of
// a pipe, `owned` tells whether `child` is to be closed after fork.
struct End {
    int child = -1;
    int ours = -1;
    bool owned = false;
    bool like_stdout = false;
};

// `reading`: the child reads this descriptor (its standard input).
bool open_end(const Stream& stream, bool reading, End& end, std::string& problem)
{
    switch (stream.kind) {
    case Stream::Kind::pipe: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == -1) {
            problem = system_error("pipe2");
            return false;
        }
        end.child = reading ? ends[0] : ends[1];
        end.ours = reading ? ends[1] : ends[0];
        end.owned = true;
        return true;
    }
    case Stream::Kind::null:
        end.child = open("/dev/null", O_RDWR | O_CLOEXEC);
        end.owned = true;
        if (end.child == -1)
            problem = system_error("open /dev/null");
        return end.child != -1;
    case Stream::Kind::file:
        end.child = open(stream.path.c_str(), stream.flags | O_CLOEXEC, 0644);
        end.owned = true;
        if (end.child == -1)
            problem = system_error(("open " + stream.path).c_str());
        return end.child != -1;
    case Stream::Kind::descriptor:
        end.child = stream.fd;
        return true;
    case Stream::Kind::closed:
        return true;
    case Stream::Kind::like_stdout:
        end.like_stdout = true;
        return true;
    }
    return true;
}

void close_end(End& end)
{
    if (end.owned)
        close_fd(end.child);
    close_fd(end.ours);
}

// In the forked child: puts `end` onto `target`. Async-signal-safe.
bool place(const End& end, int target)
{
    if (end.like_stdout)
        return dup2(STDOUT_FILENO, target) != -1;
    if (end.child == -1)
        return close(target) == 0 || errno == EBADF;
    if (end.child == target)
        return fcntl(target, F_SETFD, 0) != -1;  // dup2 would leave close-on-exec set
    return dup2(end.child, target) != -1;
}

void write_text(const char* text)
{
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

// The C locale's text from a static table, as the runner's child gives it:
// strerror may allocate or consult the locale, which is not safe after fork.
void write_error(int error)
{
    const char* description = strerrordesc_np(error);
    write_text(description != nullptr ? description : "Unknown error");
}

// In the forked child, once its descriptors are in place: nothing but
// async-signal-safe calls, and _exit rather than exit, which would run the
// caller's atexit handlers and flush its stdio buffers a second time.
[[noreturn]] void exec_program(const char* path, char* const* argv, char* const* envp)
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
    execve(path, argv, envp);
    const int error = errno;
    write_text("kedo2 harness: cannot execute ");
    write_text(path);
    write_text(": ");
    write_error(error);
    write_text("\n");
    _exit(127);
}

// Reads everything pending on a non-blocking descriptor. True when
// something happened: bytes arrived or the stream ended (end of file, or
// EIO on a terminal master once no process holds the slave).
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
    for (const auto& [name, value] : extra) {
        std::string entry = name;
        entry += '=';
        entry += value;
        merged.push_back(std::move(entry));
    }
    return merged;
}

// ---- Starting --------------------------------------------------------------

bool Program::start(const Launch& launch)
{
    problem_.clear();
    if (pid_ != -1) {
        problem_ = "this Program has already started one";
        return false;
    }
    if (launch.argv.empty()) {
        problem_ = "no argv[0], the program's path";
        return false;
    }
    terminal_ = launch.terminal;
    // Everything the child needs is made before fork.
    const std::string path = launch.argv[0];
    std::vector<std::string> arguments = launch.argv;
    if (!launch.name.empty())
        arguments[0] = launch.name;
    std::vector<std::string> environment = merged_environment(launch.env);
    std::vector<char*> envp = pointers(environment);
    std::vector<char*> argv = pointers(arguments);

    End in;
    End out;
    End err;
    const bool opened = (terminal_ || (open_end(launch.in, true, in, problem_) &&
                                       open_end(launch.out, false, out, problem_))) &&
                        open_end(launch.err, false, err, problem_);
    if (!opened) {
        close_end(in);
        close_end(out);
        close_end(err);
        return false;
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
            if (!place(err, STDERR_FILENO))
                _exit(127);
            exec_program(path.c_str(), argv.data(), envp.data());
        }
        if (pid_ == -1) {
            problem_ = system_error("forkpty");
        } else {
            char name[128];
            if (ptsname_r(master, name, sizeof name) == 0)
                slave_name_ = name;
            (void)set_flag(master, F_GETFD, F_SETFD, FD_CLOEXEC);
            input_fd_ = master;
            output_fd_ = master;
        }
    } else {
        pid_ = fork();
        if (pid_ == 0) {
            // Its own session and process group, as on a terminal, so the
            // whole group can be killed at the end.
            setsid();
            if (!place(in, STDIN_FILENO) || !place(out, STDOUT_FILENO) ||
                !place(err, STDERR_FILENO))
                _exit(127);
            exec_program(path.c_str(), argv.data(), envp.data());
        }
        if (pid_ == -1) {
            problem_ = system_error("fork");
        } else {
            input_fd_ = std::exchange(in.ours, -1);
            output_fd_ = std::exchange(out.ours, -1);
        }
    }
    error_fd_ = std::exchange(err.ours, -1);
    close_end(in);
    close_end(out);
    close_end(err);
    if (pid_ == -1) {
        close_fd(error_fd_);
        return false;
    }
    if (terminal_ || is_terminal(launch.in) || is_terminal(launch.out) || is_terminal(launch.err))
        ++terminal_starts;
    output_ended_ = output_fd_ == -1;
    errors_ended_ = error_fd_ == -1;
    for (const int fd : {input_fd_, output_fd_, error_fd_})
        if (fd != -1)
            (void)set_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
    return true;
}

int Program::terminals_started() { return terminal_starts; }

Program::~Program()
{
    if (pid_ > 0 && !reaped_)
        reap(true);
    if (input_fd_ != output_fd_)
        close_fd(input_fd_);
    close_fd(output_fd_);
    close_fd(error_fd_);
}

// ---- Output ----------------------------------------------------------------

bool Program::pump(Clock::time_point deadline)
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
            problem_ = system_error("poll");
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

Program::Found Program::read_until(std::string_view text, Clock::time_point deadline,
                                   std::string* before)
{
    StallWatch watch;
    watch.seen = output_.size() + errors_.size();
    for (;;) {
        const std::size_t at = output_.find(text, consumed_);
        if (at != std::string::npos) {
            if (before != nullptr)
                *before = output_.substr(consumed_, at - consumed_);
            consumed_ = at + text.size();
            return Found::yes;
        }
        if (output_ended_)
            return Found::ended;
        const auto until = stall_quiet_.count() > 0 ? std::min(deadline, Clock::now() + stall_step)
                                                    : deadline;
        if (!pump(until) && Clock::now() >= deadline)
            return Found::timed_out;
        if (stalled(watch))
            return Found::stalled;
    }
}

std::string Program::drain(std::chrono::milliseconds quiet, Clock::time_point deadline)
{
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

void Program::close_output()
{
    if (output_fd_ == input_fd_)
        return;  // a terminal: one descriptor both ways
    close_fd(output_fd_);
    output_ended_ = true;
}

void Program::hang_up()
{
    if (output_fd_ != input_fd_)
        return;  // pipes: close_input and close_output
    pump(Clock::now());
    close_fd(output_fd_);
    input_fd_ = -1;
    output_ended_ = true;
}

bool Program::signal(int signal_number) const
{
    return pid_ > 0 && !reaped_ && kill(pid_, signal_number) == 0;
}

std::string Program::describe() const
{
    return "stdout past the consumed point: " +
           quoted(std::string_view(output_).substr(consumed_)) +
           (output_ended_ ? " (stdout ended)" : "") + "\nstderr: " + quoted(errors_);
}

// ---- Input -----------------------------------------------------------------

Program::Sent Program::send(std::string_view bytes, Clock::time_point deadline)
{
    problem_.clear();
    if (input_fd_ == -1) {
        problem_ = "the input is closed";
        return Sent::closed;
    }
    // A terminal would queue what nobody is left to read.
    if (exited())
        return Sent::dropped;
    // A pipe whose reader has gone would raise SIGPIPE and end the whole
    // caller; keep it blocked and collect it, so the write just fails.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    Sent result = Sent::all;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = write(input_fd_, bytes.data() + sent, bytes.size() - sent);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote == -1 && errno == EINTR)
            continue;
        // The program has ended or closed its input: like keys typed into
        // a finished program, the rest is lost. The caller's next wait
        // shows whether that mattered.
        if (wrote == -1 && (errno == EPIPE || errno == EIO)) {
            result = Sent::dropped;
            break;
        }
        if (wrote == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full input queue: the program is not reading. Once it has
            // ended nobody ever will (a terminal's queue stays full after
            // its last reader has gone).
            siginfo_t info{};
            if (reaped_ || (waitid(P_PID, static_cast<id_t>(pid_), &info,
                                   WEXITED | WNOHANG | WNOWAIT) == 0 &&
                            info.si_pid == pid_)) {
                result = Sent::dropped;
                break;
            }
            if (Clock::now() >= deadline) {
                problem_ = "wrote " + std::to_string(sent) + " of " +
                           std::to_string(bytes.size()) + " bytes; it has not read its input since";
                result = Sent::timed_out;
                break;
            }
            // Its output keeps flowing meanwhile, so that it cannot block
            // on a full stdout.
            pollfd writable{input_fd_, POLLOUT, 0};
            if (poll(&writable, 1, 5) == 0)
                pump(Clock::now());
            continue;
        }
        problem_ = "wrote " + std::to_string(sent) + " bytes, then " +
                   (wrote == -1 ? std::strerror(errno) : "nothing");
        result = Sent::failed;
        break;
    }

    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&previous, SIGPIPE) != 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

void Program::close_input()
{
    if (input_fd_ == output_fd_)
        return;  // a terminal: VEOF ends its input
    close_fd(input_fd_);
}

// ---- The end ---------------------------------------------------------------

void Program::reap(bool kill_first)
{
    // The program itself too: right after the start its own session and
    // group may not exist yet.
    if (kill_first) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, 0);
    } while (got == -1 && errno == EINTR);
    reaped_ = true;
    if (got != pid_) {
        exit_ = {Exit::How::failed, 0};
        problem_ = system_error(("waitpid(" + std::to_string(pid_) + ")").c_str()) +
                   " (did a SIGCHLD handler reap it?)";
    } else if (WIFSIGNALED(status)) {
        exit_ = {Exit::How::signalled, WTERMSIG(status)};
    } else {
        exit_ = {Exit::How::exited, WEXITSTATUS(status)};
    }
}

bool Program::ended()
{
    if (pid_ <= 0 || reaped_)
        return true;
    siginfo_t info{};
    int waited;
    do {
        waited = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1) {
        problem_ = system_error(("waitid(" + std::to_string(pid_) + ")").c_str()) +
                   " (did a SIGCHLD handler reap it?)";
        reaped_ = true;
        exit_ = {Exit::How::failed, 0};
        return true;
    }
    if (info.si_pid != pid_)
        return false;
    // While the zombie holds its process id, the group id cannot be reused,
    // so killing the group reaches only what the program left behind.
    reap(true);
    return true;
}

bool Program::exited() const
{
    if (pid_ <= 0 || reaped_)
        return true;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

Program::Exit Program::wait_exit(Clock::time_point deadline)
{
    problem_.clear();
    if (pid_ <= 0) {
        problem_ = "the program was never started";
        return {Exit::How::failed, 0};
    }
    StallWatch watch;
    watch.seen = output_.size() + errors_.size();
    while (!ended()) {
        if (Clock::now() >= deadline)
            return {Exit::How::timed_out, 0};
        if (stalled(watch))
            return {Exit::How::stalled, 0};
        // Short steps, and the output keeps flowing meanwhile: a program
        // blocked on a full terminal would never end.
        if (!pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(5))) &&
            output_ended_ && errors_ended_)
            poll(nullptr, 0, 5);
    }
    // What the program wrote before it ended is already in the buffers.
    while (pump(Clock::now())) {
    }
    return exit_;
}

Program::Exit Program::stop()
{
    if (pid_ > 0 && !reaped_) {
        reap(true);
        while (pump(Clock::now())) {
        }
    }
    return exit_;
}

// ---- Giving up early ---------------------------------------------------------

bool Program::waits_for_its_caller() const
{
    if (pid_ <= 0 || reaped_)
        return true;
    if (exited())
        return running_group_members_besides(pid_).empty();
    // Asleep in read(0): a process woken by input is runnable (R), and one
    // that reads a file or a descriptor of its own reads another.
    const SystemCall call = system_call_of(pid_);
    if (state_of(pid_) != 'S' || !call.blocked || call.number != SYS_read || call.first != 0)
        return false;
    // A console it started may still run, but one whose pipe it has
    // closed is no longer heard: only one it holds a pipe of may answer.
    for (const auto& [fd, target] : open_descriptors(pid_))
        if (fd > STDERR_FILENO && target.starts_with("pipe:"))
            return running_group_members_besides(pid_).empty();
    return true;
}

bool Program::stalled(StallWatch& watch) const
{
    if (stall_quiet_.count() <= 0)
        return false;
    const auto now = Clock::now();
    const std::size_t seen = output_.size() + errors_.size();
    if (seen != watch.seen) {
        watch = {now, seen, {}, 0};
        return false;
    }
    if (now - watch.news < stall_quiet_ || now - watch.checked < stall_step)
        return false;
    watch.checked = now;
    watch.times_waiting = waits_for_its_caller() ? watch.times_waiting + 1 : 0;
    return watch.times_waiting >= 2;
}

// ---- Diagnosis -------------------------------------------------------------

std::string Program::diagnose(bool* lost)
{
    *lost = false;
    if (pid_ <= 0)
        return "it never started";
    if (reaped_ || ended())
        return "it has ended";
    while (pump(Clock::now())) {
    }
    const char state = state_of(pid_);
    const SystemCall call = system_call_of(pid_);
    const std::string channel = wait_channel_of(pid_);
    std::string text = std::string("its state is ") + (state != 0 ? state : '?');
    if (call.blocked)
        text += ", in system call " + std::to_string(call.number) + " (first argument " +
                std::to_string(call.first) + ")";
    if (!channel.empty())
        text += ", waiting in " + channel;
    const bool reading_terminal = terminal_ && call.blocked && call.number == SYS_read &&
                                  call.first == 0 &&
                                  descriptor_of(pid_, STDIN_FILENO) == slave_name_;
    if (!reading_terminal)
        return text;
    text += ": it waits reading its terminal";

    // All the program wrote (to its terminal and stderr, for the menu)
    // against all that came out of them here.
    const ProcessIo io = io_of(pid_);
    if (!io.known || error_fd_ == -1)
        return text;
    const long long seen =
        static_cast<long long>(output_.size()) + static_cast<long long>(errors_.size());
    const long long unarrived = io.written - seen;
    if (unarrived > 0) {
        *lost = true;
        text += ", yet " + std::to_string(unarrived) +
                " bytes that it wrote never came out of its terminal";
    } else {
        text += ", and all it wrote has been seen";
    }
    return text;
}

}  // namespace kedo2::test
