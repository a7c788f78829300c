// kedo2-bench: what the menu costs on top of the console commands it runs.
//
// The operator's alternative to the menu is typing the console commands by
// hand, so every figure here is the menu against a floor that runs the same
// commands in the same fake PBX and does nothing else. The machines this
// runs on are shared and noisy: each figure is a ratio of two measurements
// taken in the same run, taking turns, and the median over the repetitions.
//
// The menu runs on a pseudo-terminal, as under an operator; no echo and no
// output processing, so the bytes read back are the bytes it wrote. An
// action run (`--write`) runs on pipes, as under a script.
#include "command_floor.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/texts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KEDO2_BENCH_MENU
#error "KEDO2_BENCH_MENU must name the menu bound to the bench PBX"
#endif
#ifndef KEDO2_BENCH_ACTION_FLOOR
#error "KEDO2_BENCH_ACTION_FLOOR must name the action floor"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

using kedo2::test::menu_prompt;
using kedo2::test::rx_prompt;
constexpr std::string_view floor_prompt = "> ";
constexpr std::string_view end_of_answer = "<<end of bench answer>>\n";

namespace cmd = kedo2::test::cmd;

// The targets, each a ratio or a count measured in one run (BENCHMARKS.md
// says where each comes from).
constexpr double pass_target = 1.10;    // menu / command floor, at most
constexpr double echo_target = 0.90;    // menu / echo floor throughput, at least
constexpr double memory_target = 1.5;   // menu / minimal program, private memory, at most
constexpr double action_target = 1.05;  // action run / action floor, at most

struct Options {
    long passes = 1000;
    long echo_bytes = 1 << 20;
    double idle_seconds = 10;
    int repeat = 5;
    long action_runs = 300;
    std::string menu;  // another menu build bound to the bench PBX
    bool smoke = false;
};

// ---- Children and cleanup ----------------------------------------------

// Every process group this run started, so that no child outlives it, even
// when it stops on a failure or a signal. Fixed size: the signal handlers
// walk it.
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

// The command floor blocks in read and waitpid with nothing to poll: an
// alarm guards the passes against a hang instead.
void on_hang_guard(int)
{
    static const char message[] = "kedo2-bench: the passes hung: no answer within the guard's time\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    kill_everything();
    _exit(1);
}

[[noreturn]] void fail(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kedo2-bench: %s\n", why.c_str());
    kill_everything();
    std::exit(1);
}

// ---- A program on pipes, as a script starts it ---------------------------

// Not Program's start: that builds argv and environment anew in each timed run.
// Started in a process group of its own, standard input /dev/null, standard
// output and standard error on one pipe; `fd` is the pipe's read end.
struct Piped {
    pid_t pid = -1;
    int fd = -1;
};

// argv and envp as execve takes them, made before the fork.
struct ExecArguments {
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecArguments exec_arguments(const std::vector<std::string>& argv,
                             const kedo2::test::Environment& env)
{
    ExecArguments arguments;
    const std::vector<std::string> environment = kedo2::test::merged_environment(env);
    arguments.strings = argv;
    arguments.strings.insert(arguments.strings.end(), environment.begin(), environment.end());
    for (std::size_t i = 0; i < arguments.strings.size(); ++i)
        (i < argv.size() ? arguments.argv : arguments.envp).push_back(arguments.strings[i].data());
    arguments.argv.push_back(nullptr);
    arguments.envp.push_back(nullptr);
    return arguments;
}

Piped start_piped(ExecArguments& arguments)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        fail(std::string("pipe2: ") + std::strerror(errno));
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd == -1)
        fail(std::string("/dev/null: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid == -1)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        dup2(null_fd, STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execve(arguments.argv[0], arguments.argv.data(), arguments.envp.data());
        _exit(127);
    }
    // Both sides set the group, so that it exists before either goes on.
    setpgid(pid, pid);
    remember_group(pid);
    close(null_fd);
    close(ends[1]);
    return {pid, ends[0]};
}

// Reads what `piped` writes until `text` is among it, or to its end when
// `text` is empty; appends it to *output.
void read_piped(const Piped& piped, std::string_view text, std::string* output)
{
    char block[4096];
    while (text.empty() || output->find(text) == std::string::npos) {
        const ssize_t got = read(piped.fd, block, sizeof block);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1)
            fail(std::string("cannot read an action run's output: ") + std::strerror(errno));
        if (got == 0)
            return;
        output->append(block, static_cast<std::size_t>(got));
    }
}

// Reads `piped` to its end and collects it; fails unless it ended with 0.
void finish_piped(const Piped& piped, const std::string& name, std::string* output)
{
    read_piped(piped, "", output);
    close(piped.fd);
    int status = 0;
    while (waitpid(piped.pid, &status, 0) == -1)
        if (errno != EINTR)
            fail("cannot collect " + name + ": " + std::strerror(errno));
    forget_group(piped.pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(name + " did not end with status 0 (wait status " + std::to_string(status) +
             "); it wrote:\n" + *output);
}

// ---- A program on a pseudo-terminal --------------------------------------

using kedo2::test::Program;

Clock::time_point soon(std::chrono::milliseconds time)
{
    return Clock::now() + time;
}

// A program under the benchmark, on a pseudo-terminal of its own through
// the harness: canonical mode, no echo, no output processing.
struct Terminal {
    std::string name;
    std::unique_ptr<Program> program;
    std::size_t consumed = 0;  // bytes of its output taken by read_until

    pid_t pid() const { return program->pid(); }
    // What it wrote past the last marker taken.
    std::size_t pending() const { return program->output().size() - consumed; }
};

Terminal start_on_terminal(const std::string& name, const std::vector<std::string>& argv,
                           const kedo2::test::Environment& env)
{
    Terminal terminal{name, std::make_unique<Program>()};
    kedo2::test::Launch launch;
    launch.argv = argv;
    launch.env = env;
    launch.terminal = true;
    std::fflush(stdout);
    std::fflush(stderr);
    if (!terminal.program->start(launch))
        fail("cannot start " + name + ": " + terminal.program->problem());
    // The program leads a session of its own: its pid names the process
    // group of it and every console command it starts.
    remember_group(terminal.pid());
    return terminal;
}

[[noreturn]] void hung(Terminal& terminal, const std::string& waiting_for)
{
    bool lost = false;
    const std::string state = terminal.program->diagnose(&lost);
    fail(terminal.name + " hung: " + waiting_for + " did not come within the guard's time; " +
         state +
         (lost ? " (the pseudo-terminal lost data, through no fault of the program: run "
                 "the benchmark again)"
               : "") +
         "\n" + terminal.program->describe());
}

void send(Terminal& terminal, std::string_view text)
{
    if (terminal.program->send(text, soon(kedo2::test::hang_guard)) != Program::Sent::all)
        fail("cannot write to " + terminal.name + ": " + terminal.program->problem() + "\n" +
             terminal.program->describe());
}

// Waits until `marker` has appeared and returns the number of bytes up to
// and including it; whatever came after it stays pending.
std::size_t read_until(Terminal& terminal, std::string_view marker, Clock::time_point deadline)
{
    std::string before;
    switch (terminal.program->read_until(marker, deadline, &before)) {
    case Program::Found::yes:
        break;
    case Program::Found::ended:
        fail(terminal.name + " ended while waiting for \"" + std::string(marker) + "\"\n" +
             terminal.program->describe());
    case Program::Found::timed_out:
    case Program::Found::stalled:  // never: the benchmark waits to the deadline
        hung(terminal, "\"" + std::string(marker) + "\"");
    }
    terminal.consumed += before.size() + marker.size();
    return before.size() + marker.size();
}

// Ends a program politely with `farewell`, or by force after a while.
void finish(Terminal& terminal, std::string_view farewell)
{
    if (!terminal.program)
        return;
    if (!farewell.empty())
        (void)terminal.program->send(farewell, soon(std::chrono::seconds(5)));
    // The console commands it may have left running go with it.
    if (terminal.program->wait_exit(soon(std::chrono::seconds(10))).how ==
        Program::Exit::How::timed_out)
        (void)terminal.program->stop();
    forget_group(terminal.pid());
    terminal.program.reset();
}

// ---- What /proc tells about a process ------------------------------------

// kedo2::test::proc_field, or the end of the run when the field is not there.
long proc_number(pid_t pid, kedo2::test::ProcFile file, const std::string& field)
{
    const long value = kedo2::test::proc_field(pid, file, field);
    if (value == -1)
        fail("no " + field + " in /proc/" + std::to_string(pid));
    return value;
}

struct ProcessorUse {
    long ticks = 0;    // utime + stime, in clock ticks
    long wakeups = 0;  // voluntary context switches
};

ProcessorUse processor_use(pid_t pid)
{
    const kedo2::test::ProcessStat stat = kedo2::test::stat_of(pid);
    if (stat.state == 0)
        fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    return {stat.processor_ticks,
            proc_number(pid, kedo2::test::ProcFile::status, "voluntary_ctxt_switches")};
}

ProcessorUse operator-(const ProcessorUse& after, const ProcessorUse& before)
{
    return {after.ticks - before.ticks, after.wakeups - before.wakeups};
}

// The processor time a process has used so far, its children not included.
double process_processor_seconds(pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) == -1)
        fail("cannot read the processor time of process " + std::to_string(pid));
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double thread_processor_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Waits until the program is asleep, that is blocked reading its terminal:
// the only place where either program measured this way sleeps.
void wait_until_asleep(Terminal& terminal, const std::string& program_name)
{
    const Clock::time_point deadline = soon(kedo2::test::hang_guard);
    const std::string comm_path = "/proc/" + std::to_string(terminal.pid()) + "/comm";
    const std::string expected = program_name.substr(0, 15);
    while (Clock::now() < deadline) {
        std::string comm = kedo2::test::read_file(comm_path);
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == expected && kedo2::test::state_of(terminal.pid()) == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    hung(terminal, "its rest waiting for input");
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

// "1.04 (1.01-1.09)": the median and the range over the repetitions.
std::string spread(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    if (values.size() == 1)
        return format("%.2f", values.front());
    return format("%.2f", median(values)) + " (" + format("%.2f", *low) + "-" +
           format("%.2f", *high) + ")";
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

std::string describe(const ProcessorUse& use)
{
    return std::to_string(use.ticks) + (use.ticks == 1 ? " tick, " : " ticks, ") +
           std::to_string(use.wakeups) + (use.wakeups == 1 ? " wakeup" : " wakeups");
}

// ---- Options -------------------------------------------------------------

[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: kedo2-bench [--passes N] [--echo-bytes N] [--idle-seconds S]"
                 " [--repeat R] [--action-runs N] [--menu PATH] [--smoke]\n"
                 "  --passes N        menu passes per repetition (default 1000)\n"
                 "  --echo-bytes N    size of the echoed answer (default 1048576)\n"
                 "  --idle-seconds S  length of each idle measurement (default 10)\n"
                 "  --repeat R        repetitions; figures are medians (default 5)\n"
                 "  --action-runs N   action runs per repetition (default 300)\n"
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
        else if (arg == "--action-runs")
            options.action_runs = static_cast<long>(number(i));
        else if (arg == "--menu" && i + 1 < argc)
            options.menu = argv[++i];
        else if (arg == "--smoke") {
            options.smoke = true;
            options.passes = 20;
            options.echo_bytes = 16384;
            options.idle_seconds = 0.5;
            options.repeat = 2;
            options.action_runs = 10;
        } else if (arg == "--help" || arg == "-h")
            usage(0);
        else
            usage(2);
    }
    if (options.passes < 1 || options.repeat < 1 || options.action_runs < 1 ||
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
    std::string action_floor_path = KEDO2_BENCH_ACTION_FLOOR;
    kedo2::test::Environment pbx_settings;
    Terminal menu;

    // One pass: the operator's line for a choice that sends no command, up
    // to the next prompt on the screen.
    double menu_pass()
    {
        const Clock::time_point start = Clock::now();
        send(menu, "T\n");
        read_until(menu, menu_prompt, soon(kedo2::test::hang_guard));
        return Seconds(Clock::now() - start).count();
    }

    void run_floor_command(const char* command)
    {
        const int status = floor_run_command(pbx.c_str(), command, &floor_child);
        floor_child = 0;
        if (status == -1)
            fail("the command floor cannot run \"" + std::string(command) +
                 "\": " + std::strerror(errno));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("the bench PBX failed for \"" + std::string(command) + "\"");
    }

    // One pass of the command floor: the two commands back to back.
    double floor_pass(double* processor)
    {
        const double processor_start = thread_processor_seconds();
        const Clock::time_point start = Clock::now();
        run_floor_command(cmd::parameters);
        run_floor_command(cmd::show_active);
        const double seconds = Seconds(Clock::now() - start).count();
        *processor += thread_processor_seconds() - processor_start;
        return seconds;
    }

    struct PassTimes {
        double menu;             // seconds per pass
        double floor;            // seconds per pass
        double menu_processor;   // the menu's own processor time per pass
        double floor_processor;  // the floor's own processor time per pass
    };

    // Menu and floor take turns pass by pass, so that a change of the
    // machine's load falls on both alike, and swap places every pass, so
    // that neither always follows the other.
    PassTimes passes(long count)
    {
        alarm(static_cast<unsigned>(120 + count / 10));
        double menu_total = 0;
        double floor_total = 0;
        double floor_processor = 0;
        const double menu_processor_start = process_processor_seconds(menu.pid());
        for (long i = 0; i < count; ++i) {
            if (i % 2 == 0) {
                menu_total += menu_pass();
                floor_total += floor_pass(&floor_processor);
            } else {
                floor_total += floor_pass(&floor_processor);
                menu_total += menu_pass();
            }
        }
        const double menu_processor =
            process_processor_seconds(menu.pid()) - menu_processor_start;
        alarm(0);
        const double n = static_cast<double>(count);
        return {menu_total / n, floor_total / n, menu_processor / n, floor_processor / n};
    }

    struct Memory {
        long private_kib;  // Private_Dirty: the pages that are its own
        long peak_kib;     // VmHWM: the peak resident set, shared pages included
    };

    static Memory memory_of(pid_t pid)
    {
        return {proc_number(pid, kedo2::test::ProcFile::smaps_rollup, "Private_Dirty"),
                proc_number(pid, kedo2::test::ProcFile::status, "VmHWM")};
    }

    Terminal start_minimal()
    {
        Terminal minimal = start_on_terminal("kedo2-min-line", {minimal_path}, {});
        wait_until_asleep(minimal, "kedo2-min-line");
        return minimal;
    }

    // What a fresh minimal program holds while it waits in fgets.
    Memory minimal_memory()
    {
        Terminal minimal = start_minimal();
        const Memory memory = memory_of(minimal.pid());
        finish(minimal, "\n");
        return memory;
    }

    // A program's memory against the minimal program's, one pair a
    // repetition, and the row they make.
    struct MemorySamples {
        std::vector<double> own_private, minimal_private, ratios, own_peaks, minimal_peaks;

        void add(const Memory& own, const Memory& minimal)
        {
            own_private.push_back(static_cast<double>(own.private_kib));
            minimal_private.push_back(static_cast<double>(minimal.private_kib));
            ratios.push_back(static_cast<double>(own.private_kib) /
                             static_cast<double>(minimal.private_kib));
            own_peaks.push_back(static_cast<double>(own.peak_kib));
            minimal_peaks.push_back(static_cast<double>(minimal.peak_kib));
        }

        Row row(const std::string& name, const std::string& who) const
        {
            return {name,
                    format("%.0f KiB", median(own_private)) + "; peak RSS " +
                        format("%.0f KiB", median(own_peaks)),
                    format("%.0f KiB", median(minimal_private)) + "; peak RSS " +
                        format("%.0f KiB", median(minimal_peaks)) + " (fgets only)",
                    spread(ratios) + " " + who + "/minimal", format("<= %.1f", memory_target),
                    verdict(median(ratios) <= memory_target)};
        }
    };

    void pass_and_memory_rows(std::vector<Row>& rows)
    {
        std::vector<double> menu_times, floor_times, ratios;
        std::vector<double> menu_processor, floor_processor;
        MemorySamples memory;
        (void)passes(std::min(options.passes, 20L));
        for (int r = 0; r < options.repeat; ++r) {
            const PassTimes times = passes(options.passes);
            menu_times.push_back(times.menu);
            floor_times.push_back(times.floor);
            menu_processor.push_back(times.menu_processor);
            floor_processor.push_back(times.floor_processor);
            ratios.push_back(times.menu / times.floor);

            // The menu is at its prompt after many passes; the minimal
            // program is fresh and waits in fgets.
            wait_until_asleep(menu, base_name(menu_path));
            const Memory at_prompt = memory_of(menu.pid());
            memory.add(at_prompt, minimal_memory());
        }

        rows.push_back({"pass cost (\"T\", " + std::to_string(options.passes) + " passes)",
                        format("%.3f ms/pass", median(menu_times) * 1e3) + "; own processor " +
                            format("%.3f ms", median(menu_processor) * 1e3),
                        format("%.3f ms/pass", median(floor_times) * 1e3) +
                            " (the two commands back to back); own processor " +
                            format("%.3f ms", median(floor_processor) * 1e3),
                        spread(ratios) + " menu/floor", format("<= %.2f", pass_target),
                        verdict(median(ratios) <= pass_target)});
        rows.push_back(
            memory.row("memory at the prompt (Private_Dirty; peak RSS beside)", "menu"));
    }

    // One copy of the large answer: from the operator's line to the last
    // byte of the answer on the screen. Returns seconds.
    double echo_once(Terminal& terminal, std::string_view line, std::string_view ready)
    {
        // A millisecond a byte is a hundred times what a loaded machine
        // takes: only a hang waits that long.
        const Clock::time_point deadline =
            soon(kedo2::test::hang_guard + std::chrono::milliseconds(options.echo_bytes));
        if (terminal.pending() != 0)
            fail(terminal.name + " wrote unexpected output:\n" + terminal.program->describe());
        const Clock::time_point start = Clock::now();
        send(terminal, line);
        const std::size_t got = read_until(terminal, end_of_answer, deadline);
        const double seconds = Seconds(Clock::now() - start).count();
        if (got != static_cast<std::size_t>(options.echo_bytes))
            fail(terminal.name + " showed " + std::to_string(got) + " bytes of an answer of " +
                 std::to_string(options.echo_bytes));
        read_until(terminal, ready, soon(kedo2::test::hang_guard));
        return seconds;
    }

    void echo_rows(std::vector<Row>& rows)
    {
        Terminal bytewise = start_on_terminal("the echo floor", {floor_path, pbx}, pbx_settings);
        read_until(bytewise, floor_prompt, soon(kedo2::test::hang_guard));
        const std::string floor_line = std::string(cmd::print_values) + "\n";

        std::vector<double> menu_rates, floor_rates, ratios;
        const double mib = static_cast<double>(options.echo_bytes) / (1024.0 * 1024.0);
        for (int r = 0; r < options.repeat; ++r) {
            // Each goes first every other time.
            double menu_seconds = 0;
            double floor_seconds = 0;
            if (r % 2 == 0) {
                menu_seconds = echo_once(menu, "P\n", menu_prompt);
                floor_seconds = echo_once(bytewise, floor_line, floor_prompt);
            } else {
                floor_seconds = echo_once(bytewise, floor_line, floor_prompt);
                menu_seconds = echo_once(menu, "P\n", menu_prompt);
            }
            menu_rates.push_back(mib / menu_seconds);
            floor_rates.push_back(mib / floor_seconds);
            ratios.push_back(floor_seconds / menu_seconds);
        }
        finish(bytewise, "\n");
        const std::string size = options.echo_bytes == 1 << 20
                                     ? std::string("1 MiB")
                                     : std::to_string(options.echo_bytes) + " B";
        rows.push_back({"echo throughput (\"P\", " + size + " answer)",
                        format("%.3f MiB/s", median(menu_rates)),
                        format("%.3f MiB/s", median(floor_rates)) +
                            " (select, 1-byte read, putchar, fflush per byte)",
                        spread(ratios) + " menu/floor", format(">= %.2f", echo_target),
                        verdict(median(ratios) >= echo_target)});
    }

    void idle_rows(std::vector<Row>& rows)
    {
        const double seconds = options.idle_seconds;
        const std::string duration = format("%g s", seconds);

        // At the prompt: the menu and the minimal program side by side.
        wait_until_asleep(menu, base_name(menu_path));
        Terminal minimal = start_minimal();
        const ProcessorUse menu_before = processor_use(menu.pid());
        const ProcessorUse minimal_before = processor_use(minimal.pid());
        std::this_thread::sleep_for(Seconds(seconds));
        const ProcessorUse menu_idle = processor_use(menu.pid()) - menu_before;
        const ProcessorUse minimal_idle = processor_use(minimal.pid()) - minimal_before;
        finish(minimal, "\n");
        rows.push_back({"idle at the prompt, " + duration, describe(menu_idle),
                        describe(minimal_idle) + " (fgets only)", "-", "0 ticks, 0 wakeups",
                        verdict(menu_idle.ticks == 0 && menu_idle.wakeups == 0)});

        // A slow command: the level display streaming a byte a second, in
        // the menu and in the echo floor at the same time.
        Terminal bytewise = start_on_terminal("the echo floor", {floor_path, pbx}, pbx_settings);
        read_until(bytewise, floor_prompt, soon(kedo2::test::hang_guard));
        send(menu, "2\n");
        send(bytewise, std::string(cmd::rx_display) + "\n");
        read_until(menu, "*", soon(kedo2::test::hang_guard));
        read_until(bytewise, "*", soon(kedo2::test::hang_guard));
        const ProcessorUse menu_start = processor_use(menu.pid());
        const ProcessorUse floor_start = processor_use(bytewise.pid());
        std::this_thread::sleep_for(Seconds(seconds));
        const ProcessorUse menu_stream = processor_use(menu.pid()) - menu_start;
        const ProcessorUse floor_stream = processor_use(bytewise.pid()) - floor_start;
        // Enter stops the display; the empty answer leaves the level alone.
        send(menu, "\n");
        read_until(menu, rx_prompt, soon(kedo2::test::hang_guard));
        send(menu, "\n");
        read_until(menu, menu_prompt, soon(kedo2::test::hang_guard));
        send(bytewise, "\n");
        read_until(bytewise, floor_prompt, soon(kedo2::test::hang_guard));
        finish(bytewise, "\n");

        // Ten 100 ms cycles a second and one wait per byte; a fifth more and
        // three for scheduling slack. Anything beyond that would be spinning.
        const long allowed = static_cast<long>(seconds * 11 * 1.2) + 3;
        const std::string ratio =
            floor_stream.wakeups > 0
                ? format("%.2f", static_cast<double>(menu_stream.wakeups) /
                                     static_cast<double>(floor_stream.wakeups)) +
                      " menu/floor (wakeups)"
                : "-";
        rows.push_back({"streaming 1 byte/s, " + duration, describe(menu_stream),
                        describe(floor_stream) + " (echo floor)", ratio,
                        "no spinning: <= " + std::to_string(allowed) + " wakeups",
                        verdict(menu_stream.wakeups <= allowed)});
    }

    // What the bench PBX answers the write command: an action run copies it.
    static constexpr std::string_view write_answer = "bench: values written\n";

    // One action run or one run of the action floor, from its start to its
    // end, collected. Returns seconds.
    double run_once(ExecArguments& arguments, const std::string& name, bool copies_answer)
    {
        std::string output;
        const Clock::time_point start = Clock::now();
        const Piped piped = start_piped(arguments);
        finish_piped(piped, name, &output);
        const double seconds = Seconds(Clock::now() - start).count();
        if (copies_answer ? output.find(write_answer) == std::string::npos : !output.empty())
            fail(name + " wrote \"" + output + "\"");
        return seconds;
    }

    // The menu program's pid while it carries out `--write`, held by the
    // bench PBX after the answer: what it holds then is what the run needs.
    Memory action_memory()
    {
        const std::string fifo = "/tmp/kedo2-bench-hold." + std::to_string(getpid());
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) == -1)
            fail("mkfifo " + fifo + ": " + std::strerror(errno));
        kedo2::test::Environment held = pbx_settings;
        held.emplace_back("KEDO2_BENCH_HOLD", fifo);
        ExecArguments arguments = exec_arguments({menu_path, "--write"}, held);
        alarm(120);
        const Piped piped = start_piped(arguments);
        std::string output;
        read_piped(piped, write_answer, &output);
        // It has copied the answer and waits for the rest of it.
        while (kedo2::test::state_of(piped.pid) != 'S')
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Memory memory = memory_of(piped.pid);
        const int release = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (release == -1)
            fail("cannot open " + fifo + ": " + std::strerror(errno));
        close(release);
        finish_piped(piped, "the action run", &output);
        alarm(0);
        unlink(fifo.c_str());
        return memory;
    }

    void action_rows(std::vector<Row>& rows)
    {
        ExecArguments action = exec_arguments({menu_path, "--write"}, pbx_settings);
        ExecArguments floor = exec_arguments(
            {action_floor_path, pbx, kedo2::test::cmd::parameters, kedo2::test::cmd::write_values},
            pbx_settings);
        const std::string action_name = "the action run";
        const std::string floor_name = "the action floor";

        std::vector<double> action_times, floor_times, ratios;
        MemorySamples memory;
        for (long i = 0; i < std::min(options.action_runs, 20L); ++i) {
            (void)run_once(action, action_name, true);
            (void)run_once(floor, floor_name, false);
        }
        for (int r = 0; r < options.repeat; ++r) {
            // Taking turns run by run, each first every other time.
            alarm(static_cast<unsigned>(120 + options.action_runs / 10));
            double action_total = 0;
            double floor_total = 0;
            for (long i = 0; i < options.action_runs; ++i) {
                if (i % 2 == 0) {
                    action_total += run_once(action, action_name, true);
                    floor_total += run_once(floor, floor_name, false);
                } else {
                    floor_total += run_once(floor, floor_name, false);
                    action_total += run_once(action, action_name, true);
                }
            }
            alarm(0);
            const double n = static_cast<double>(options.action_runs);
            action_times.push_back(action_total / n);
            floor_times.push_back(floor_total / n);
            ratios.push_back(action_total / floor_total);

            const Memory held = action_memory();
            memory.add(held, minimal_memory());
        }

        rows.push_back({"action run (\"--write\", " + std::to_string(options.action_runs) +
                            " runs)",
                        format("%.3f ms/run", median(action_times) * 1e3),
                        format("%.3f ms/run", median(floor_times) * 1e3) +
                            " (a minimal program running the parameter check and the write)",
                        spread(ratios) + " action/floor", format("<= %.2f", action_target),
                        verdict(median(ratios) <= action_target)});
        rows.push_back(
            memory.row("memory of an action run (Private_Dirty; peak RSS beside)", "action"));
    }

    void run()
    {
        // The bench PBX reads these; the menu passes them on untouched.
        const long stream_seconds = static_cast<long>(options.idle_seconds) + 15;
        pbx_settings = {{"KEDO2_BENCH_ECHO_BYTES", std::to_string(options.echo_bytes)},
                        {"KEDO2_BENCH_STREAM_SECONDS", std::to_string(stream_seconds)}};

        std::printf("passes %ld, echo bytes %ld, idle seconds %g, repetitions %d\n",
                    options.passes, options.echo_bytes, options.idle_seconds, options.repeat);
        if (options.smoke)
            std::printf("smoke counts: this shows that the benchmark runs; its figures mean "
                        "nothing\n");
        std::printf("\n");
        std::fflush(stdout);

        if (!options.menu.empty())
            menu_path = options.menu;
        menu = start_on_terminal("the menu", {menu_path}, pbx_settings);
        read_until(menu, menu_prompt, soon(kedo2::test::hang_guard));

        std::vector<Row> rows;
        pass_and_memory_rows(rows);
        echo_rows(rows);
        idle_rows(rows);
        finish(menu, "0\n");
        action_rows(rows);
        print_table(rows);
        if (std::any_of(rows.begin(), rows.end(),
                        [](const Row& row) { return row.verdict == verdict(false); }))
            std::printf(
                "\nMISSED means that this run's median lies beyond the target. Both sides of "
                "each ratio ran in turns in this run, but on a busy machine a burst of others' "
                "work falls on one more than the other, and each started process waits longer "
                "for a processor: a MISSED row there says little by itself. Look at the range "
                "beside the median and the load (uptime); measure again when the machine is "
                "quieter, with more repetitions (--repeat 9), and set a change against the "
                "build before it in the same minutes with --menu PATH. A row that misses in "
                "every quiet run is a cost to look for.\n");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Bench bench;
    bench.options = parse_options(argc, argv);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, on_fatal_signal);
    std::signal(SIGALRM, on_hang_guard);
    std::signal(SIGPIPE, SIG_IGN);
    // The benchmark's menu takes its node lock on a file of this run's own.
    const kedo2::test::TempDir lock_folder;
    setenv(kedo2::test::test_lock_variable, lock_folder.file("kedo2-tune.lock").c_str(), 1);
    bench.run();
    return 0;
}
