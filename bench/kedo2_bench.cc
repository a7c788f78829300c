// kedo2-bench: what the menu costs on top of the console commands it runs.
//
// The operator's alternative to the menu is typing the console commands by
// hand, so every figure here is the menu against a floor that runs the same
// commands in the same fake PBX and does nothing else. The machines this
// runs on are shared and noisy: each figure is a ratio of two measurements
// taken in the same run, interleaved, and the median over the repetitions.
//
// The menu runs on a pseudo-terminal, as under an operator; no echo and no
// output processing, so the bytes read back are the bytes it wrote.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef KEDO2_BENCH_MENU
#error "KEDO2_BENCH_MENU must name the menu bound to the bench PBX"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::string_view menu_prompt = "Please enter your selection now: ";
constexpr std::string_view rx_prompt = "Enter new value (0-999, or CR for none): ";
constexpr std::string_view floor_prompt = "> ";
constexpr std::string_view end_of_answer = "<<end of bench answer>>\n";

constexpr char parameters_command[] = "kedo2 tune menu-support 0";
constexpr char active_command[] = "kedo2 active";
constexpr char print_command[] = "kedo2 tune menu-support 2";
constexpr char display_command[] = "kedo2 tune menu-support b";

struct Options {
    long passes = 1000;
    long echo_bytes = 1 << 20;
    double idle_seconds = 10;
    int repeat = 5;
    std::string only;  // one group of rows: pass, echo or idle; empty for all
    std::string menu;  // another menu build bound to the bench PBX
    bool smoke = false;
};

// ---- Children and cleanup ----------------------------------------------

// Every process group this run started, so that no child outlives it, even
// when it stops on a failure or a signal. Fixed size: the signal handler
// walks it.
constexpr int max_groups = 32;
volatile pid_t started_groups[max_groups];
volatile int started_count = 0;
// The fake PBX that the command floor is running at this moment, if any.
volatile pid_t floor_child = 0;

void remember_group(pid_t pid)
{
    const int slot = started_count;
    if (slot < max_groups) {
        started_groups[slot] = pid;
        started_count = slot + 1;
    }
}

void forget_group(pid_t pid)
{
    for (int i = 0; i < started_count; ++i)
        if (started_groups[i] == pid)
            started_groups[i] = 0;
}

// Async-signal-safe: called from the signal handlers too. Collects what it
// killed, so that nothing is left for another process to reap.
void kill_everything()
{
    const pid_t command = floor_child;
    if (command > 0) {
        kill(command, SIGKILL);
        waitpid(command, nullptr, 0);
    }
    for (int i = 0; i < started_count; ++i) {
        const pid_t group = started_groups[i];
        if (group > 0) {
            kill(-group, SIGKILL);
            waitpid(group, nullptr, 0);
        }
    }
}

void on_fatal_signal(int signal_number)
{
    kill_everything();
    _exit(128 + signal_number);
}

[[noreturn]] void fail(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kedo2-bench: %s\n", why.c_str());
    kill_everything();
    std::exit(1);
}

// The command floor blocks in read and waitpid with nothing to poll; an
// alarm bounds those waits instead.
volatile std::sig_atomic_t watchdog_fired = 0;

void on_watchdog(int)
{
    watchdog_fired = 1;
}

void arm_watchdog(unsigned seconds)
{
    struct sigaction action {};
    action.sa_handler = on_watchdog;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the blocked call returns EINTR
    sigaction(SIGALRM, &action, nullptr);
    watchdog_fired = 0;
    alarm(seconds);
}

void disarm_watchdog()
{
    alarm(0);
}

// ---- A program on a pseudo-terminal --------------------------------------

struct Terminal {
    std::string name;
    pid_t pid = -1;
    int master = -1;
    std::string pending;  // read from the terminal, not yet consumed
};

Terminal start_on_terminal(const std::string& name, const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    Terminal terminal;
    terminal.name = name;
    terminal.pid = forkpty(&terminal.master, nullptr, nullptr, nullptr);
    if (terminal.pid == -1)
        fail("forkpty: " + std::string(std::strerror(errno)));
    if (terminal.pid == 0) {
        termios settings{};
        if (tcgetattr(STDIN_FILENO, &settings) == 0) {
            settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
            settings.c_oflag &= ~OPOST;
            tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        }
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    // forkpty made the child a session leader: its pid names the process
    // group of it and every console command it starts.
    remember_group(terminal.pid);
    return terminal;
}

void send(Terminal& terminal, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(terminal.master, text.data(), text.size());
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("cannot write to " + terminal.name + ": " + std::strerror(errno));
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads until `marker` has appeared and returns the number of bytes up to
// and including it; whatever came after it stays pending.
std::size_t read_until(Terminal& terminal, std::string_view marker, Clock::time_point deadline)
{
    std::size_t consumed = 0;
    std::string& window = terminal.pending;
    static char chunk[65536];
    for (;;) {
        const std::size_t found = window.find(marker);
        if (found != std::string::npos) {
            consumed += found + marker.size();
            window.erase(0, found + marker.size());
            return consumed;
        }
        // Keep only what could still be the start of the marker.
        if (window.size() >= marker.size()) {
            const std::size_t drop = window.size() - (marker.size() - 1);
            consumed += drop;
            window.erase(0, drop);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        if (left.count() <= 0)
            fail("timed out waiting for \"" + std::string(marker) + "\" from " +
                 terminal.name + "; last output: \"" + window + "\"");
        pollfd watched{terminal.master, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()) + 1);
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready == -1)
            fail("poll: " + std::string(std::strerror(errno)));
        if (ready == 0)
            continue;
        const ssize_t got = read(terminal.master, chunk, sizeof chunk);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            fail(terminal.name + " ended while waiting for \"" + std::string(marker) + "\"");
        window.append(chunk, static_cast<std::size_t>(got));
    }
}

// Ends a program politely with `farewell`, or by force after a while.
void finish(Terminal& terminal, std::string_view farewell)
{
    if (terminal.pid <= 0)
        return;
    if (!farewell.empty()) {
        const ssize_t ignored = write(terminal.master, farewell.data(), farewell.size());
        (void)ignored;
    }
    // Watched without collecting it: while it is not collected its pid,
    // and so its process group's id, cannot be given to anyone else.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(terminal.pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 ||
            info.si_pid == terminal.pid || Clock::now() >= deadline)
            break;
        // Keep draining, so that the program never blocks on a full terminal.
        char scratch[4096];
        pollfd watched{terminal.master, POLLIN, 0};
        if (poll(&watched, 1, 10) > 0 && read(terminal.master, scratch, sizeof scratch) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The console commands it may have left running go with it.
    kill(-terminal.pid, SIGKILL);
    while (waitpid(terminal.pid, nullptr, 0) == -1 && errno == EINTR) {
    }
    forget_group(terminal.pid);
    close(terminal.master);
    terminal.pid = -1;
    terminal.master = -1;
}

// ---- What /proc tells about a process ------------------------------------

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A "Name:  value kB" line of /proc/PID/status.
long status_field(pid_t pid, const std::string& field)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    fail("no " + field + " in /proc/" + std::to_string(pid) + "/status");
}

struct ProcessorUse {
    long ticks = 0;        // utime + stime, in clock ticks
    long long nanoseconds = -1;  // time on a processor, when schedstat exists
    long wakeups = 0;      // voluntary context switches
};

ProcessorUse processor_use(pid_t pid)
{
    ProcessorUse use;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    // Fields after the name start with the state (field 3); utime and stime
    // are fields 14 and 15.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14 || number == 15)
            use.ticks += std::strtol(field.c_str(), nullptr, 10);
    }
    const std::string schedstat = read_file("/proc/" + std::to_string(pid) + "/schedstat");
    if (!schedstat.empty())
        use.nanoseconds = std::strtoll(schedstat.c_str(), nullptr, 10);
    use.wakeups = status_field(pid, "voluntary_ctxt_switches");
    return use;
}

ProcessorUse operator-(const ProcessorUse& after, const ProcessorUse& before)
{
    return {after.ticks - before.ticks,
            after.nanoseconds < 0 ? -1 : after.nanoseconds - before.nanoseconds,
            after.wakeups - before.wakeups};
}

char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?'
                                                                        : stat[name_end + 2];
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Waits until the program is asleep, that is blocked reading its terminal:
// the only place where either program measured this way sleeps.
void wait_until_asleep(const Terminal& terminal, const std::string& program_name)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    const std::string comm_path = "/proc/" + std::to_string(terminal.pid) + "/comm";
    const std::string expected = program_name.substr(0, 15);
    while (Clock::now() < deadline) {
        std::string comm = read_file(comm_path);
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == expected && process_state(terminal.pid) == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fail(terminal.name + " did not come to rest waiting for input");
}

// ---- The command floor ---------------------------------------------------

// What the operator's shell would do for one console command: pipe, fork,
// exec, read to end of file, collect the child.
void run_to_end(const char* pbx, const char* command)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = fork();
    if (pid == -1)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execl(pbx, "asterisk", "-rx", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    floor_child = pid;
    close(ends[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got > 0)
            continue;
        if (got == 0)
            break;
        if (errno != EINTR || watchdog_fired)
            fail("the command floor timed out or failed reading its answer");
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR || watchdog_fired)
            fail("the command floor timed out waiting for its child");
    }
    floor_child = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the bench PBX failed for \"" + std::string(command) + "\"");
}

// ---- Figures -------------------------------------------------------------

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Two decimals, or two significant digits for the small ratios of the
// information rows.
std::string ratio_text(double value)
{
    return format(value >= 0.1 ? "%.2f" : "%.2g", value);
}

// "1.04 (1.01-1.09)": the median and the range over the repetitions.
std::string spread(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    if (values.size() == 1)
        return ratio_text(values.front());
    return ratio_text(median(values)) + " (" + ratio_text(*low) + "-" + ratio_text(*high) + ")";
}

struct Row {
    std::string name;
    std::string menu;
    std::string floor;
    std::string ratio;
    std::string target;
    std::string verdict;
};

std::string verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void print_table(const std::vector<Row>& rows)
{
    std::printf("| row | menu | floor | ratio: median (range) | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.name.c_str(), row.menu.c_str(),
                    row.floor.c_str(), row.ratio.c_str(), row.target.c_str(),
                    row.verdict.c_str());
}

std::string cpu_model()
{
    std::istringstream info(read_file("/proc/cpuinfo"));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

std::string describe(const ProcessorUse& use)
{
    std::string text = std::to_string(use.ticks) + (use.ticks == 1 ? " tick" : " ticks");
    if (use.nanoseconds >= 0)
        text += ", " + format("%.3f ms", use.nanoseconds / 1e6);
    text += ", " + std::to_string(use.wakeups) + (use.wakeups == 1 ? " wakeup" : " wakeups");
    return text;
}

// ---- Options -------------------------------------------------------------

[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: kedo2-bench [--passes N] [--echo-bytes N] [--idle-seconds S]"
                 " [--repeat R] [--only pass|echo|idle] [--menu PATH] [--smoke]\n"
                 "  --passes N        menu passes per repetition (default 1000)\n"
                 "  --echo-bytes N    size of the echoed answer (default 1048576)\n"
                 "  --idle-seconds S  length of each idle measurement (default 10)\n"
                 "  --repeat R        repetitions; figures are medians (default 5)\n"
                 "  --only ROWS       only the pass and memory rows, the echo rows or the\n"
                 "                    idle rows (for profiling one of them)\n"
                 "  --menu PATH       measure another menu build bound to the bench PBX\n"
                 "  --smoke           tiny values, to see that it still works\n");
    std::exit(status);
}

Options parse_options(int argc, char** argv)
{
    Options options;
    auto number = [&](int& i) -> double {
        if (i + 1 >= argc)
            usage(2);
        char* end = nullptr;
        const double value = std::strtod(argv[++i], &end);
        if (end == argv[i] || *end != '\0' || value < 0)
            usage(2);
        return value;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--passes")
            options.passes = static_cast<long>(number(i));
        else if (arg == "--echo-bytes")
            options.echo_bytes = static_cast<long>(number(i));
        else if (arg == "--idle-seconds")
            options.idle_seconds = number(i);
        else if (arg == "--repeat")
            options.repeat = static_cast<int>(number(i));
        else if (arg == "--menu" && i + 1 < argc)
            options.menu = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else if (arg == "--smoke") {
            options.smoke = true;
            options.passes = 20;
            options.echo_bytes = 16384;
            options.idle_seconds = 0.5;
            options.repeat = 2;
        } else if (arg == "--help" || arg == "-h")
            usage(0);
        else
            usage(2);
    }
    if (!options.only.empty() && options.only != "pass" && options.only != "echo" &&
        options.only != "idle")
        usage(2);
    if (options.passes < 1 || options.repeat < 1 ||
        options.echo_bytes < static_cast<long>(end_of_answer.size()))
        usage(2);
    return options;
}

// ---- The rows ------------------------------------------------------------

struct Bench {
    Options options;
    std::string pbx = KEDO2_BENCH_PBX;
    std::string menu_path = KEDO2_BENCH_MENU;
    std::string minimal_path = KEDO2_BENCH_MIN;
    std::string floor_path = KEDO2_BENCH_FLOOR;
    Terminal menu;

    Clock::time_point soon(double seconds) const
    {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
    }

    // One pass: the operator's line for a choice that sends no command, up
    // to the next prompt on the screen.
    double menu_pass()
    {
        const Clock::time_point start = Clock::now();
        send(menu, "T\n");
        read_until(menu, menu_prompt, soon(30));
        return Seconds(Clock::now() - start).count();
    }

    double thread_processor_seconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    double floor_pass(double* processor)
    {
        const double processor_start = thread_processor_seconds();
        const Clock::time_point start = Clock::now();
        run_to_end(pbx.c_str(), parameters_command);
        run_to_end(pbx.c_str(), active_command);
        const double seconds = Seconds(Clock::now() - start).count();
        *processor += thread_processor_seconds() - processor_start;
        return seconds;
    }

    double terminal_floor_pass(Terminal& terminal_floor)
    {
        const Clock::time_point start = Clock::now();
        send(terminal_floor, "T\n");
        read_until(terminal_floor, menu_prompt, soon(30));
        return Seconds(Clock::now() - start).count();
    }

    struct PassTimes {
        double menu;            // seconds per pass
        double floor;           // seconds per pass
        double terminal_floor;  // seconds per pass
        double menu_processor;   // the menu's own processor time per pass
        double floor_processor;  // the floor's own processor time per pass
    };

    // The three take turns pass by pass, so that a change of the machine's
    // load falls on all alike, in each of the six orders in turn, so that
    // none always follows the same one.
    PassTimes passes(long count, Terminal& terminal_floor)
    {
        arm_watchdog(static_cast<unsigned>(60 + count / 20));
        double totals[3] = {0, 0, 0};
        double floor_processor = 0;
        const ProcessorUse menu_before = processor_use(menu.pid);
        for (long i = 0; i < count; ++i) {
            if (watchdog_fired)
                fail("the passes took far longer than they should");
            static constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                 {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
            for (int k = 0; k < 3; ++k) {
                const int which = orders[i % 6][k];
                if (which == 0)
                    totals[0] += menu_pass();
                else if (which == 1)
                    totals[1] += floor_pass(&floor_processor);
                else
                    totals[2] += terminal_floor_pass(terminal_floor);
            }
        }
        const ProcessorUse menu_used = processor_use(menu.pid) - menu_before;
        disarm_watchdog();
        const double n = static_cast<double>(count);
        return {totals[0] / n, totals[1] / n, totals[2] / n,
                static_cast<double>(menu_used.nanoseconds) * 1e-9 / n, floor_processor / n};
    }

    struct Memory {
        long peak_kib;
        long resident_kib;
    };

    Memory memory_of(pid_t pid)
    {
        return {status_field(pid, "VmHWM"), status_field(pid, "VmRSS")};
    }

    Terminal start_minimal()
    {
        Terminal minimal = start_on_terminal("kedo2-min-line", {minimal_path});
        wait_until_asleep(minimal, "kedo2-min-line");
        return minimal;
    }

    void pass_and_memory_rows(std::vector<Row>& rows)
    {
        Terminal terminal_floor =
            start_on_terminal("the floor on a terminal", {floor_path, "pass", pbx});
        read_until(terminal_floor, menu_prompt, soon(10));

        std::vector<double> menu_times, floor_times, terminal_times, ratios, terminal_ratios;
        std::vector<double> menu_processor, floor_processor;
        std::vector<double> menu_peaks, minimal_peaks, memory_ratios;
        long menu_resident = 0, minimal_resident = 0;
        (void)passes(std::min(options.passes, 20L), terminal_floor);
        for (int r = 0; r < options.repeat; ++r) {
            const PassTimes times = passes(options.passes, terminal_floor);
            menu_times.push_back(times.menu);
            floor_times.push_back(times.floor);
            terminal_times.push_back(times.terminal_floor);
            menu_processor.push_back(times.menu_processor);
            floor_processor.push_back(times.floor_processor);
            ratios.push_back(times.menu / times.floor);
            terminal_ratios.push_back(times.menu / times.terminal_floor);

            // The menu is at its prompt after many passes; the minimal
            // program is fresh and waits in fgets.
            wait_until_asleep(menu, base_name(menu_path));
            const Memory at_prompt = memory_of(menu.pid);
            Terminal minimal = start_minimal();
            const Memory minimal_memory = memory_of(minimal.pid);
            finish(minimal, "\n");
            menu_peaks.push_back(static_cast<double>(at_prompt.peak_kib));
            minimal_peaks.push_back(static_cast<double>(minimal_memory.peak_kib));
            memory_ratios.push_back(static_cast<double>(at_prompt.peak_kib) /
                                    static_cast<double>(minimal_memory.peak_kib));
            menu_resident = at_prompt.resident_kib;
            minimal_resident = minimal_memory.resident_kib;
        }
        finish(terminal_floor, "0\n");

        const std::string menu_figure = format("%.3f ms/pass", median(menu_times) * 1e3);
        rows.push_back({"pass cost (\"T\", " + std::to_string(options.passes) + " passes)",
                        menu_figure + "; own processor " +
                            format("%.3f ms", median(menu_processor) * 1e3),
                        format("%.3f ms/pass", median(floor_times) * 1e3) +
                            " (the two commands back to back); own processor " +
                            format("%.3f ms", median(floor_processor) * 1e3),
                        spread(ratios) + " menu/floor", "<= 1.10",
                        verdict(median(ratios) <= 1.10)});
        rows.push_back({"pass cost against the floor on a terminal (for information)",
                        menu_figure,
                        format("%.3f ms/pass", median(terminal_times) * 1e3) +
                            " (line in, the two commands, prompt out)",
                        spread(terminal_ratios) + " menu/terminal floor", "-", "-"});
        rows.push_back({"peak memory at the prompt (VmHWM)",
                        format("%.0f KiB", median(menu_peaks)) + " (VmRSS " +
                            std::to_string(menu_resident) + " KiB)",
                        format("%.0f KiB", median(minimal_peaks)) + " (VmRSS " +
                            std::to_string(minimal_resident) + " KiB), fgets only",
                        spread(memory_ratios) + " menu/minimal", "<= 1.5",
                        verdict(median(memory_ratios) <= 1.5)});
    }

    // One copy of the large answer: from the operator's line to the last
    // byte of the answer on the screen. Returns seconds.
    double echo_once(Terminal& terminal, std::string_view line, std::string_view ready)
    {
        const Clock::time_point deadline =
            soon(60 + static_cast<double>(options.echo_bytes) * 1e-4);
        if (!terminal.pending.empty())
            fail(terminal.name + " wrote unexpected output: \"" + terminal.pending + "\"");
        const Clock::time_point start = Clock::now();
        send(terminal, line);
        const std::size_t got = read_until(terminal, end_of_answer, deadline);
        const double seconds = Seconds(Clock::now() - start).count();
        if (got != static_cast<std::size_t>(options.echo_bytes))
            fail(terminal.name + " showed " + std::to_string(got) + " bytes of an answer of " +
                 std::to_string(options.echo_bytes));
        read_until(terminal, ready, soon(30));
        return seconds;
    }

    void echo_rows(std::vector<Row>& rows)
    {
        Terminal bytewise =
            start_on_terminal("the byte floor", {floor_path, "byte", pbx});
        Terminal blocks = start_on_terminal("the block copy", {floor_path, "block", pbx});
        read_until(bytewise, floor_prompt, soon(10));
        read_until(blocks, floor_prompt, soon(10));
        const std::string floor_line = std::string(print_command) + "\n";

        std::vector<double> menu_rates, floor_rates, block_rates, ratios, block_ratios;
        const double mib = static_cast<double>(options.echo_bytes) / (1024.0 * 1024.0);
        for (int r = 0; r < options.repeat; ++r) {
            double times[3] = {0, 0, 0};
            // Rotate the order of the three, so that none always goes first.
            for (int k = 0; k < 3; ++k) {
                const int which = (r + k) % 3;
                if (which == 0)
                    times[0] = echo_once(menu, "P\n", menu_prompt);
                else if (which == 1)
                    times[1] = echo_once(bytewise, floor_line, floor_prompt);
                else
                    times[2] = echo_once(blocks, floor_line, floor_prompt);
            }
            menu_rates.push_back(mib / times[0]);
            floor_rates.push_back(mib / times[1]);
            block_rates.push_back(mib / times[2]);
            ratios.push_back(times[1] / times[0]);
            block_ratios.push_back(times[2] / times[0]);
        }
        finish(bytewise, "\n");
        finish(blocks, "\n");
        const std::string size = options.echo_bytes == 1 << 20
                                     ? std::string("1 MiB")
                                     : std::to_string(options.echo_bytes) + " B";
        rows.push_back({"echo throughput (\"P\", " + size + " answer)",
                        format("%.3f MiB/s", median(menu_rates)),
                        format("%.3f MiB/s", median(floor_rates)) +
                            " (select, 1-byte read, putchar, fflush per byte)",
                        spread(ratios) + " menu/floor", ">= 0.90",
                        verdict(median(ratios) >= 0.90)});
        rows.push_back({"echo against a block copy (for information)",
                        format("%.3f MiB/s", median(menu_rates)),
                        format("%.3f MiB/s", median(block_rates)) + " (64 KiB read/write, like cat)",
                        spread(block_ratios) + " menu/block copy", "-", "-"});
    }

    void sleep_for(double seconds)
    {
        std::this_thread::sleep_for(Seconds(seconds));
    }

    void idle_rows(std::vector<Row>& rows)
    {
        const double seconds = options.idle_seconds;
        const std::string duration = format("%g s", seconds);

        // At the prompt: the menu and the minimal program side by side.
        wait_until_asleep(menu, base_name(menu_path));
        Terminal minimal = start_minimal();
        const ProcessorUse menu_before = processor_use(menu.pid);
        const ProcessorUse minimal_before = processor_use(minimal.pid);
        sleep_for(seconds);
        const ProcessorUse menu_idle = processor_use(menu.pid) - menu_before;
        const ProcessorUse minimal_idle = processor_use(minimal.pid) - minimal_before;
        finish(minimal, "\n");
        rows.push_back({"idle at the prompt, " + duration, describe(menu_idle),
                        describe(minimal_idle) + " (fgets only)", "-",
                        "0 ticks, 0 wakeups",
                        verdict(menu_idle.ticks == 0 && menu_idle.wakeups == 0)});

        // A slow command: the level display streaming a byte a second, in
        // the menu and in the byte floor at the same time.
        Terminal bytewise =
            start_on_terminal("the byte floor", {floor_path, "byte", pbx});
        read_until(bytewise, floor_prompt, soon(10));
        send(menu, "2\n");
        send(bytewise, std::string(display_command) + "\n");
        read_until(menu, "*", soon(10));
        read_until(bytewise, "*", soon(10));
        const ProcessorUse menu_start = processor_use(menu.pid);
        const ProcessorUse floor_start = processor_use(bytewise.pid);
        sleep_for(seconds);
        const ProcessorUse menu_stream = processor_use(menu.pid) - menu_start;
        const ProcessorUse floor_stream = processor_use(bytewise.pid) - floor_start;
        // Enter stops the display; the empty answer leaves the level alone.
        send(menu, "\n");
        read_until(menu, rx_prompt, soon(10));
        send(menu, "\n");
        read_until(menu, menu_prompt, soon(10));
        send(bytewise, "\n");
        read_until(bytewise, floor_prompt, soon(10));
        finish(bytewise, "\n");

        // Ten 100 ms cycles a second and one wait per byte; a few more for
        // scheduling slack. Anything beyond that would be spinning.
        const long allowed = static_cast<long>(seconds * 11 * 1.2) + 3;
        const std::string ratio =
            menu_stream.nanoseconds > 0 && floor_stream.nanoseconds > 0
                ? format("%.2f", static_cast<double>(menu_stream.nanoseconds) /
                                     static_cast<double>(floor_stream.nanoseconds)) +
                      " menu/floor (processor time)"
                : "-";
        rows.push_back({"streaming 1 byte/s, " + duration, describe(menu_stream),
                        describe(floor_stream) + " (byte floor)", ratio,
                        "no spinning: <= " + std::to_string(allowed) + " wakeups",
                        verdict(menu_stream.wakeups <= allowed)});
    }

    void run()
    {
        // The bench PBX reads these; the menu passes them on untouched.
        setenv("KEDO2_BENCH_ECHO_BYTES", std::to_string(options.echo_bytes).c_str(), 1);
        const long stream_seconds = static_cast<long>(options.idle_seconds) + 15;
        setenv("KEDO2_BENCH_STREAM_SECONDS", std::to_string(stream_seconds).c_str(), 1);

        utsname system{};
        uname(&system);
        std::printf("kedo2-bench: %s, %ld processors (nproc), Linux %s\n", cpu_model().c_str(),
                    sysconf(_SC_NPROCESSORS_ONLN), system.release);
        std::printf("passes %ld, echo bytes %ld, idle seconds %g, repetitions %d\n",
                    options.passes, options.echo_bytes, options.idle_seconds, options.repeat);
        if (options.smoke)
            std::printf("smoke counts: this shows that the benchmark runs; its figures mean "
                        "nothing\n");
        std::printf("\n");
        std::fflush(stdout);

        if (!options.menu.empty())
            menu_path = options.menu;
        menu = start_on_terminal("the menu", {menu_path});
        read_until(menu, menu_prompt, soon(10));

        std::vector<Row> rows;
        const std::string& only = options.only;
        if (only.empty() || only == "pass")
            pass_and_memory_rows(rows);
        if (only.empty() || only == "echo")
            echo_rows(rows);
        if (only.empty() || only == "idle")
            idle_rows(rows);
        finish(menu, "0\n");
        print_table(rows);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Bench bench;
    bench.options = parse_options(argc, argv);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, on_fatal_signal);
    std::signal(SIGPIPE, SIG_IGN);
    bench.run();
    return 0;
}
