// The time limit and the stop signals, timed. The console the program must
// end never ends by itself while a case runs: it waits for a file nobody
// writes (and, where that is the point, ignores SIGTERM as well), so a run
// that waited for the console's own end could never pass. Each run must
// end far sooner than that: within a bound that is a hang guard only,
// several times what a loaded two-core machine needs, and its wait gives
// up at that bound, so that a faulty program fails its case in seconds.
#include "support/case_name.h"
#include "support/fake.h"
#include "support/fixtures.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;

// A run with --timeout=1 ends within this, and a run stopped by a signal
// within this of the signal; its console alone would take a minute.
constexpr std::chrono::milliseconds soon = 8s;
// The default limit is 10 s: a run that keeps it ends within this.
constexpr std::chrono::milliseconds soon_after_the_default = 30s;

// Whether `text` holds `part`, showing both when it does not.
::testing::AssertionResult holds(const std::string& text, const std::string& part)
{
    if (text.find(part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not hold \"" << part << "\"";
}

std::string seconds(Clock::duration took)
{
    return std::to_string(std::chrono::duration<double>(took).count()) + " s";
}

class TimeLimitTest : public MenuOnFake {
protected:
    // The console of `command`, once the fake has logged it (the fake logs
    // as it starts): the program's one child then. -1 when none came
    // within the bound.
    pid_t console_of(const Session& session, const std::string& command) const
    {
        std::vector<pid_t> children;
        const bool found = within(soon, [&] {
            const Commands sent = fake.commands();
            if (sent.empty() || sent.back() != command)
                return false;
            children = children_of(session.pid());
            return !children.empty() || session.exited();
        });
        return found && !children.empty() ? children.front() : -1;
    }

    // Ended, and not running on behind the program.
    static bool gone(pid_t pid)
    {
        const char state = state_of(pid);
        return state == 0 || state == 'Z';
    }

    const std::string never_ = fake.dir().file("never");
};

// ---- A console past the time limit -------------------------------------------

struct HangCase {
    const char* name;
    std::vector<std::string> arguments;  // --timeout=1 and these
    std::string command;                 // whose console hangs
    std::vector<std::string> answer;     // before it hangs
    Commands sent;                       // all that the fake is sent
};

class PastTheLimit : public TimeLimitTest, public ::testing::WithParamInterface<HangCase> {};

// Killed at the limit, whatever it was doing, and told; nothing after it
// is sent, and the run ends well before the console would have.
TEST_P(PastTheLimit, ConsoleIsKilledAndTheRunEndsAtOnce)
{
    const HangCase& c = GetParam();
    std::vector<std::string> answer = c.answer;
    answer.push_back(wait_for(never_));
    fake.on(c.command, answer);
    std::vector<std::string> arguments = {"--timeout=1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    const Clock::time_point start = Clock::now();
    Session session(menu(arguments));
    const pid_t console = console_of(session, c.command);
    EXPECT_EQ(session.wait_exit(soon), 255);
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, soon) << "ran " << seconds(took);
    EXPECT_TRUE(holds(session.output() + session.errors(),
                      "the PBX console did not end within 1 s after \"" + c.command + "\""));
    EXPECT_EQ(fake.commands(), c.sent);
    EXPECT_NE(console, -1) << "no console of \"" << c.command << "\" was seen";
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, PastTheLimit,
    ::testing::Values(
        HangCase{"CopiedAnswer", {"--write", "--print"}, cmd::write_values, {out("saving")},
                 {cmd::parameters, cmd::write_values}},
        // SIGTERM would not end it: only a kill does.
        HangCase{"ThatIgnoresSigterm", {"--write", "--print"}, cmd::write_values,
                 {ignore_sigterm, out("saving")}, {cmd::parameters, cmd::write_values}},
        // An answer that keeps coming is no end either.
        HangCase{"StreamingPrint", {"--print", "--write"}, cmd::print_values,
                 {ignore_sigterm, stream(50, "Rx voice level: 500\n")},
                 {cmd::parameters, cmd::print_values}},
        HangCase{"SilentPrint", {"--print", "--write"}, cmd::print_values, {},
                 {cmd::parameters, cmd::print_values}},
        HangCase{"ParameterCheck", {"--write"}, cmd::parameters, {out("0,0,")}, {cmd::parameters}},
        HangCase{"DeviceListOfList", {"--list", "--write"}, cmd::device_list, {out("usb0\n")},
                 {cmd::parameters, cmd::device_list}},
        HangCase{"DeviceListOfCheck", {"--check"}, cmd::device_list, {ignore_sigterm},
                 {cmd::parameters, cmd::device_list}}),
    CaseName{});

// Without --timeout an action run still has its limit, 10 s: a hung
// console does not hold it for ever, nor let it end 0.
TEST_F(TimeLimitTest, ActionRunHasADefaultLimitOfTenSeconds)
{
    fake.on(cmd::write_values, {out("saving"), wait_for(never_)});
    const Clock::time_point start = Clock::now();
    Session session(menu({"--write"}));
    EXPECT_EQ(session.wait_exit(soon_after_the_default), 255);
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, soon_after_the_default) << "ran " << seconds(took);
    EXPECT_GE(took, 10s) << "ran " << seconds(took) << ", less than the limit";
    EXPECT_TRUE(holds(session.errors(),
                      "the PBX console did not end within 10 s after \"kedo2 tune menu-support j\""));
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
}

// ---- A stop signal while a console runs ----------------------------------------

struct StopCase {
    const char* name;
    int signal_number;
    const char* signal_name;
    std::vector<std::string> arguments;  // --timeout=0 (no limit) and these
    std::string command;                 // whose console is under way
    std::vector<std::string> answer;     // before it waits for ever
    std::string shown;                   // what it has shown when the signal comes
    Commands sent;
};

class StopWhileAConsoleRuns : public TimeLimitTest, public ::testing::WithParamInterface<StopCase> {};

// With no time limit only the signal can end the run: it does, at once,
// and says so.
TEST_P(StopWhileAConsoleRuns, EndsTheRunAtOnce)
{
    const StopCase& c = GetParam();
    std::vector<std::string> answer = c.answer;
    answer.push_back(wait_for(never_));
    fake.on(c.command, answer);
    std::vector<std::string> arguments = {"--timeout=0"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    Session session(menu(arguments));
    const pid_t console = console_of(session, c.command);
    ASSERT_NE(console, -1) << "no console of \"" << c.command << "\" was seen";
    if (!c.shown.empty()) {
        ASSERT_TRUE(session.expect(c.shown, soon));
    }
    const Clock::time_point signalled = Clock::now();
    ASSERT_TRUE(session.signal(c.signal_number));
    EXPECT_EQ(session.wait_exit(soon), 255);
    const Clock::duration took = Clock::now() - signalled;
    EXPECT_LT(took, soon) << "ended " << seconds(took) << " after the signal";
    EXPECT_TRUE(holds(session.errors(), std::string("stopped by ") + c.signal_name));
    EXPECT_EQ(fake.commands(), c.sent);
    EXPECT_TRUE(gone(console)) << "the console " << console << " is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopWhileAConsoleRuns,
    ::testing::Values(
        StopCase{"TermDuringAStreamingPrint", SIGTERM, "SIGTERM", {"--print", "--write"}, cmd::print_values,
                 {stream(50, "Rx voice level: 500\n")}, "Rx voice level: 500\n",
                 {cmd::parameters, cmd::print_values}},
        StopCase{"IntDuringASilentPrint", SIGINT, "SIGINT", {"--print"}, cmd::print_values, {}, "",
                 {cmd::parameters, cmd::print_values}},
        StopCase{"TermDuringALevel", SIGTERM, "SIGTERM", {"--rx-voice-level=321", "--write"},
                 cmd::with(cmd::rx_show, 321), {out("setting")}, "setting",
                 {cmd::parameters, cmd::with(cmd::rx_show, 321)}},
        StopCase{"TermDuringTheParameterCheck", SIGTERM, "SIGTERM", {"--write"}, cmd::parameters, {}, "",
                 {cmd::parameters}},
        StopCase{"TermDuringAList", SIGTERM, "SIGTERM", {"--list"}, cmd::device_list, {out("usb0")}, "",
                 {cmd::parameters, cmd::device_list}},
        StopCase{"HangUpDuringACheck", SIGHUP, "SIGHUP", {"--check"}, cmd::device_list, {}, "",
                 {cmd::parameters, cmd::device_list}}),
    CaseName{});

// ---- A stop signal while the lock is awaited -------------------------------------

struct LockStopCase {
    const char* name;
    std::vector<std::string> timeout;  // the run's --timeout, if any
};

class StopWhileTheLockIsAwaited : public TimeLimitTest,
                                  public ::testing::WithParamInterface<LockStopCase> {};

// A menu holds the node: the run waits for it (without end, or for 10 s),
// and a stop signal ends that wait at once, with nothing sent.
TEST_P(StopWhileTheLockIsAwaited, EndsTheWaitAtOnce)
{
    Session holder(menu());
    ASSERT_TRUE(holder.expect(menu_prompt, soon));
    fake.clear_log();

    std::vector<std::string> arguments = GetParam().timeout;
    arguments.push_back("--write");
    Session run(menu(arguments));
    ASSERT_TRUE(within(soon, [&] { return run.errors().find("waiting for it") != std::string::npos; }))
        << "the run never said it waits; stderr: " << run.errors();
    const Clock::time_point signalled = Clock::now();
    ASSERT_TRUE(run.signal(SIGTERM));
    EXPECT_EQ(run.wait_exit(soon), 255);
    const Clock::duration took = Clock::now() - signalled;
    EXPECT_LT(took, soon) << "ended " << seconds(took) << " after the signal";
    EXPECT_TRUE(holds(run.errors(), "stopped by SIGTERM"));
    EXPECT_EQ(fake.commands(), Commands{});

    holder.send_line("0");
    EXPECT_EQ(holder.wait_exit(soon), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, StopWhileTheLockIsAwaited,
                         ::testing::Values(LockStopCase{"NoLimit", {"--timeout=0"}},
                                           LockStopCase{"DefaultLimit", {}}),
                         CaseName{});

// The lock's own wait keeps its limit too.
TEST_F(TimeLimitTest, LockWaitEndsAtTheLimit)
{
    Session holder(menu());
    ASSERT_TRUE(holder.expect(menu_prompt, soon));
    fake.clear_log();

    const Clock::time_point start = Clock::now();
    Session run(menu({"--timeout=1", "--write"}));
    EXPECT_EQ(run.wait_exit(soon), 255);
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, soon) << "ran " << seconds(took);
    EXPECT_TRUE(holds(run.errors(), "still locked after 1 s"));
    EXPECT_EQ(fake.commands(), Commands{});

    holder.send_line("0");
    EXPECT_EQ(holder.wait_exit(soon), 0);
}

// ---- A stop signal after the last console has ended ---------------------------

// A pipe for the program's standard output, full before the program
// starts: its first write that reaches the pipe blocks until the test
// reads.
struct FullPipe {
    int read_fd = -1;
    int write_fd = -1;
    long block_size = 0;  // what the program's stdio buffers on it

    FullPipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == -1)
            return;
        read_fd = ends[0];
        write_fd = ends[1];
        struct stat status {};
        if (fstat(write_fd, &status) == 0)
            block_size = status.st_blksize;
        (void)fcntl(write_fd, F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (write(write_fd, chunk.data(), chunk.size()) > 0) {
        }
        while (write(write_fd, "x", 1) == 1) {
        }
        (void)fcntl(write_fd, F_SETFL, 0);
        (void)fcntl(read_fd, F_SETFL, O_NONBLOCK);
    }
    ~FullPipe()
    {
        close_writer();
        if (read_fd != -1)
            close(read_fd);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    void close_writer()
    {
        if (write_fd != -1)
            close(write_fd);
        write_fd = -1;
    }
    // Reads all that is there now.
    void drain() const
    {
        char buffer[65536];
        while (read(read_fd, buffer, sizeof buffer) > 0) {
        }
    }
};

// The program's output is held up after its last console has ended and
// been collected: the last list's names fill its stdio buffer, which then
// meets the full pipe. A signal then still stops the run: 255 and the
// line, not 0 as if all went through.
TEST_F(TimeLimitTest, StopAfterTheLastConsoleStillStopsTheRun)
{
    FullPipe pipe;
    ASSERT_NE(pipe.read_fd, -1) << std::strerror(errno);
    // Each list prints one name of 199 characters and its newline.
    const std::string name(199, 'n');
    const long per_list = static_cast<long>(name.size()) + 1;
    // The first write comes in the last list: the ones before it fit the
    // buffer, and the last one does not.
    const long lists = pipe.block_size / per_list + 1;
    if (pipe.block_size <= 0 || lists > 100)
        GTEST_SKIP() << "a pipe's block size here is " << pipe.block_size
                     << ": too many lists to fill it";
    fake.on(cmd::device_list, {out(name + "\n")});
    std::vector<std::string> arguments = {"--timeout=0", "--rx-voice-level=5"};
    for (long i = 0; i < lists; ++i)
        arguments.push_back("--list");
    SessionOptions options = menu(arguments);
    options.out = Stream::descriptor(pipe.write_fd);
    Session session(options);
    pipe.close_writer();

    // Every console sent and collected; the program blocked writing its
    // standard output.
    const std::size_t consoles = static_cast<std::size_t>(lists) + 2;
    ASSERT_TRUE(within(soon, [&] {
        if (session.exited())
            return true;
        const SystemCall call = system_call_of(session.pid());
        return fake.commands().size() == consoles && children_of(session.pid()).empty() &&
               state_of(session.pid()) == 'S' && call.blocked && call.number == SYS_write &&
               call.first == static_cast<unsigned long long>(STDOUT_FILENO);
    })) << "the program never blocked on its output; sent " << fake.commands().size();
    ASSERT_FALSE(session.exited()) << "it ended before its output could be held up: "
                                   << session.errors();

    ASSERT_TRUE(session.signal(SIGTERM));
    // Room again for what it still writes.
    EXPECT_TRUE(within(soon, [&] {
        pipe.drain();
        return session.exited();
    }));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_TRUE(holds(session.errors(), "stopped by SIGTERM"));
    EXPECT_EQ(fake.commands().size(), consoles);
}

}  // namespace
}  // namespace kedo2::test
