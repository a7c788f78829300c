// The command runner against real children: this test program's runner
// starts kedo2-fake-pbx, scripted per test through the environment.
#include "console/console.h"
#include "run/limits.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/pause.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

using Clock = std::chrono::steady_clock;

// ---- Helpers -----------------------------------------------------------------

// A child of the test program itself that just ends after `ms`.
pid_t start_child_ending_after(long ms)
{
    const pid_t pid = fork();
    if (pid == 0) {
        pause_ms(ms);
        _exit(0);
    }
    return pid;
}

// Gone: ended and collected. A zombie still answers kill(pid, 0).
bool reaped(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

bool reaped_within(pid_t pid, std::chrono::milliseconds timeout)
{
    return within(timeout, [&] { return reaped(pid); });
}

// Waits for a child of the test (not reaped by a handler); returns its exit
// status, or -1 when it did not end in time (it is then killed).
int wait_child(pid_t pid, std::chrono::milliseconds timeout = hang_guard)
{
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done == -1 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 5);
    }
}

// Points one of the standard output descriptors at a file while alive.
class Captured {
public:
    Captured(int fd, std::string path) : fd_(fd), path_(std::move(path))
    {
        std::fflush(nullptr);
        saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (saved_ == -1 || file == -1 || dup2(file, fd_) == -1)
            ADD_FAILURE() << "cannot capture fd " << fd_ << ": " << std::strerror(errno);
        if (file != -1)
            close(file);
    }
    ~Captured() { (void)finish(); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    // Puts the descriptor back and returns what was written meanwhile.
    std::string finish()
    {
        if (saved_ != -1) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        return read_file(path_);
    }

private:
    int fd_;
    std::string path_;
    int saved_ = -1;
};

// Standard input becomes a pipe that only the test writes to.
class OperatorInput {
public:
    OperatorInput()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == -1) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }
        saved_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        writer_ = ends[1];
    }
    ~OperatorInput()
    {
        close_writer();
        if (saved_ != -1) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        } else {
            close(STDIN_FILENO);
        }
    }
    OperatorInput(const OperatorInput&) = delete;
    OperatorInput& operator=(const OperatorInput&) = delete;

    void type(std::string_view text)
    {
        ASSERT_EQ(write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_writer()
    {
        if (writer_ != -1)
            close(writer_);
        writer_ = -1;
    }
    int writer() const { return writer_; }
    // What the runner left unread: everything up to the end of input.
    std::string unread()
    {
        close_writer();
        std::string rest;
        char chunk[4096];
        ssize_t got;
        while ((got = read(STDIN_FILENO, chunk, sizeof chunk)) > 0)
            rest.append(chunk, static_cast<std::size_t>(got));
        return rest;
    }

private:
    int saved_ = -1;
    int writer_ = -1;
};

// The menu's SIGCHLD reaper, for the lifetime of a fixture: it would steal
// the children that GoogleTest and the harness wait for.
class InstalledReaper {
public:
    InstalledReaper()
    {
        sigaction(SIGCHLD, nullptr, &previous_);
        EXPECT_EQ(install_child_reaper(), 0);
    }
    ~InstalledReaper() { sigaction(SIGCHLD, &previous_, nullptr); }
    InstalledReaper(const InstalledReaper&) = delete;
    InstalledReaper& operator=(const InstalledReaper&) = delete;

private:
    struct sigaction previous_ {};
};

// Lowers the descriptor limit so that exactly `spare` more can be opened.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare)
    {
        getrlimit(RLIMIT_NOFILE, &previous_);
        int fd = 0;
        for (int free_seen = 0;; ++fd) {
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && free_seen++ == spare)
                break;
        }
        rlimit lowered = previous_;
        lowered.rlim_cur = static_cast<rlim_t>(fd);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0) << std::strerror(errno);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit previous_{};
};

std::string letters(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// ---- Fixtures ----------------------------------------------------------------

class RunnerTest : public FakeInProcessTest {};

// run_and_echo reads the operator's input and writes to standard output;
// both are redirected for each test.
class EchoTest : public RunnerTest {
protected:
    // The echoed output; the command's result goes to `result`.
    std::string echo(const char* command, int* result)
    {
        Captured output(STDOUT_FILENO, fake.dir().file("stdout"));
        *result = run_and_echo(command);
        return output.finish();
    }

    // A helper process that watches the captured standard output until
    // `seen` has reached it (or 20 s have passed), then runs act(whether it
    // came) and exits with what that returns.
    template <class Act>
    pid_t when_shown(std::string_view seen, Act act)
    {
        const std::string path = fake.dir().file("stdout");
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        static char shown[1 << 16];
        const bool came = within(20s, [&] {
            const int fd = open(path.c_str(), O_RDONLY);
            const ssize_t got = fd == -1 ? -1 : read(fd, shown, sizeof shown);
            if (fd != -1)
                close(fd);
            return got > 0 && memmem(shown, static_cast<std::size_t>(got), seen.data(), seen.size());
        });
        _exit(act(came));
    }

    // The operator: types `typed` once `seen` is shown. Exits 0 when it typed.
    pid_t type_when_shown(std::string_view seen, std::string_view typed)
    {
        return when_shown(seen, [&](bool came) {
            if (!came)
                return 1;
            const bool typed_all = write(input.writer(), typed.data(), typed.size()) ==
                                   static_cast<ssize_t>(typed.size());
            return typed_all ? 0 : 2;
        });
    }

    OperatorInput input;
};

class ReaperTest : public RunnerTest {
protected:
    InstalledReaper reaper;
};

class EchoReaperTest : public EchoTest {
protected:
    InstalledReaper reaper;
};

// ---- read_response_line --------------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<std::string> answer;  // the fake's actions
    std::string first;                // the line read_response_line returns
    std::string second;               // and what a second call returns
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ResponseLineTest : public RunnerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ResponseLineTest, TakesOneLine)
{
    const LineCase& c = GetParam();
    fake.on("kedo2 test", c.answer);
    const int fd = run_console_command("kedo2 test");
    ASSERT_GE(fd, 0);

    char buffer[response_line_size + 8];
    std::memset(buffer, 'X', sizeof buffer);
    const int count = read_response_line(fd, buffer);
    ASSERT_EQ(count, static_cast<int>(c.first.size()));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), c.first);
    EXPECT_EQ(buffer[count], '\0');
    EXPECT_EQ(buffer[count + 1], 'X') << "written past the terminating NUL";

    char second[response_line_size];
    const int more = read_response_line(fd, second);
    EXPECT_EQ(std::string(second, static_cast<std::size_t>(std::max(more, 0))), c.second);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResponseLineTest,
    ::testing::Values(
        LineCase{"OneLine", {out("1,0,1,0\n")}, "1,0,1,0", ""},
        LineCase{"NoOutputAtAll", {}, "", ""},
        LineCase{"EmptyLine", {out("\nnext\n")}, "", "next"},
        LineCase{"OnlyTheFirstLine", {out("first\nsecond\nthird\n")}, "first", "second"},
        LineCase{"LongerLineIsCutAt255", {out(letters(300) + "\n")}, letters(300).substr(0, 255),
                 letters(300).substr(255)},
        LineCase{"NewlineAfter255IsLeftUnread", {out(letters(255) + "\nnext\n")}, letters(255), ""},
        LineCase{"CarriageReturnIsKept", {out("usb0,usb1\r\n")}, "usb0,usb1\r", ""},
        LineCase{"NoNewlineBeforeEnd", {out("1,2,3,4")}, "1,2,3,4", ""},
        LineCase{"EveryOtherByteIsStored",
                 {out("a\tb\0c\x01\x7f\x80\xff\n"s)},
                 "a\tb\0c\x01\x7f\x80\xff"s, ""},
        LineCase{"ArrivesInPiecesOverSeveralPollCycles",
                 {out("12,"), sleep_for(150), out("34"), sleep_for(150), out(",5\n")}, "12,34,5", ""},
        LineCase{"StandardErrorSharesThePipeInOrder",
                 {out("one "), to_stderr("two "), out("three\n")}, "one two three", ""},
        LineCase{"ChildKilledMidAnswer", {out("1,0"), die_by(SIGKILL)}, "1,0", ""}),
    CaseName{});

// read_answer_line reads as read_response_line does, and tells an empty
// line from an output that ended without a byte.
TEST_F(RunnerTest, AnswerLineTellsAnEmptyLineFromNone)
{
    struct Case {
        std::vector<std::string> answer;
        std::string line;
        bool answered;
    };
    const Case cases[] = {
        {{}, "", false},
        {{out("\n")}, "", true},
        {{out("\nnext\n")}, "", true},
        {{out("usb0,usb1\n")}, "usb0,usb1", true},
        {{out("usb0")}, "usb0", true},
        {{to_stderr("refused\n")}, "refused", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer));
        fake.on("kedo2 test", c.answer);
        const int fd = run_console_command("kedo2 test");
        ASSERT_GE(fd, 0);
        char line[response_line_size];
        bool answered = !c.answered;
        const int count = read_answer_line(fd, line, &answered);
        EXPECT_EQ(std::string(line, static_cast<std::size_t>(std::max(count, 0))), c.line);
        EXPECT_EQ(answered, c.answered);
        close(fd);
    }
}

TEST_F(RunnerTest, NullBufferCountsAndDropsTheLine)
{
    struct Case {
        std::string answer;
        int count;
        std::string rest;
    };
    const Case cases[] = {
        {"hello\nrest\n", 5, "rest"},
        {letters(300) + "\n", 255, letters(300).substr(255)},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fake.on("kedo2 test", {out(c.answer)});
        const int fd = run_console_command("kedo2 test");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_response_line(fd, nullptr), c.count);
        char rest[response_line_size];
        const int more = read_response_line(fd, rest);
        EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max(more, 0))), c.rest);
        close(fd);
    }
}

TEST_F(RunnerTest, FailedWaitReturnsZeroAndLeavesBufferUntouched)
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);  // a descriptor number that select rejects
    char buffer[response_line_size];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(read_response_line(fd, buffer), 0);
    EXPECT_EQ(buffer[0], 'X');
}

// ---- run_console_command ---------------------------------------------------------

TEST_F(RunnerTest, ChildHasNullStdinAndNoDescriptorButZeroOneTwo)
{
    fake.on("kedo2 fds", {list_fds});
    // Whatever this test program inherited is no business of the runner's;
    // keep it out of the children so that only the runner's own can show.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Another command's pipe, still open here, must not reach the child.
    const int other = run_console_command(cmd::parameters);
    ASSERT_GE(other, 0);
    const int fd = run_console_command("kedo2 fds");
    ASSERT_GE(fd, 0);
    char line[response_line_size];
    EXPECT_GT(read_response_line(fd, line), 0);
    EXPECT_EQ(line + "\n"s, standard_fds_answer);
    close(fd);
    close(other);
}

TEST_F(RunnerTest, CommandIsOneArgumentAfterRx)
{
    const std::string commands[] = {
        cmd::show_active,
        "kedo2 active 'usb 1' \"two words\" $HOME;* `x`",
        "kedo2 tune swap usb\tleft\\right",
        "",
    };
    for (const std::string& command : commands) {
        fake.clear_log();
        const int fd = run_console_command(command.c_str());
        ASSERT_GE(fd, 0);
        // The log line is written before the pipe ends.
        std::string answer;
        EXPECT_TRUE(read_to_end(fd, &answer, hang_guard)) << "the answer did not end";
        close(fd);
        EXPECT_EQ(fake.commands(), std::vector<std::string>{command});
    }
}

TEST_F(RunnerTest, ReturnedDescriptorIsNonBlockingCloseOnExecReadEnd)
{
    fake.on("kedo2 slow", {sleep_for(200), out("late\n")});
    const int fd = run_console_command("kedo2 slow");
    ASSERT_GE(fd, 0);
    const int status_flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(status_flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(status_flags & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN) << "a read before the answer must not block";
    close(fd);
}

// Where statuses are taken, once a stop signal has come no console is
// started: nothing forked, nothing sent, and the end says so. In a child
// of its own, since what it sets lasts for the whole process.
TEST_F(RunnerTest, NoConsoleStartsOnceAStopHasCome)
{
    const auto stopped_before_start = [this] {
        if (take_console_statuses() != 0 || install_stop_handlers(false) != 0 || raise(SIGTERM) != 0)
            _exit(2);
        ConsoleEnd end{};
        const int fd = start_console(cmd::write_values, &end);
        const bool told = end.kind == ConsoleEndKind::stopped && end.number == SIGTERM && !end.started;
        const bool none = fd == -1 && children_of(getpid()).empty() && fake.commands().empty();
        _exit(told && none ? 0 : 1);
    };
    EXPECT_EXIT(stopped_before_start(), ::testing::ExitedWithCode(0), "");
}

// A console whose end cannot be waited for (the kernel reaped it: SIGCHLD
// ignored behind the runner's back) is a fault, never status 0.
TEST_F(RunnerTest, ConsoleThatCannotBeWaitedForIsAFault)
{
    const auto unwaitable = [] {
        if (take_console_statuses() != 0 || signal(SIGCHLD, SIG_IGN) == SIG_ERR)
            _exit(2);
        ConsoleEnd end{};
        const int fd = start_console(cmd::parameters, &end);
        if (fd == -1)
            _exit(3);
        const ConsoleEnd ended = finish_console(fd);
        char words[console_end_words_size];
        describe_console_end(ended, cmd::parameters, "", words, sizeof words);
        const std::string expected = "the PBX console could not be waited for after \"kedo2 tune "
                                     "menu-support 0\": "s +
                                     std::strerror(ECHILD);
        _exit(ended.kind == ConsoleEndKind::not_waited && words == expected ? 0 : 1);
    };
    EXPECT_EXIT(unwaitable(), ::testing::ExitedWithCode(0), "");
}

struct StartFailure {
    int spare_descriptors;
    bool echoed;  // through run_and_echo, which adds its own message
    const char* messages;
};

TEST_F(RunnerTest, StartFailureReportsAndLeavesNothingOpen)
{
    const StartFailure cases[] = {
        {1, false, "Error: cannot open pipe: Too many open files\n"},
        {2, false, "Error: cannot open /dev/null: Too many open files\n"},
        {1, true,
         "Error: cannot open pipe: Too many open files\n"
         "Error getting response from Asterisk: Too many open files\n"},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.messages);
        const int before = open_descriptors(getpid()).size();
        Captured errors(STDERR_FILENO, fake.dir().file("stderr"));
        int result;
        {
            DescriptorLimit limit(c.spare_descriptors);
            result = c.echoed ? run_and_echo(cmd::show_active)
                              : run_console_command(cmd::show_active);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errors.finish(), c.messages);
        EXPECT_EQ(open_descriptors(getpid()).size(), before);
    }
}

// select can watch descriptors below FD_SETSIZE only; a pipe beyond that
// (a menu started with a thousand descriptors open) is refused as if none
// were left, rather than written past the descriptor set.
TEST_F(RunnerTest, PipeBeyondWhatSelectCanWatchIsRefused)
{
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    if (previous.rlim_max != RLIM_INFINITY && previous.rlim_max < FD_SETSIZE + 16)
        GTEST_SKIP() << "the hard descriptor limit is below " << FD_SETSIZE + 16;
    rlimit raised = previous;
    raised.rlim_cur = FD_SETSIZE + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0) << std::strerror(errno);

    const int before = open_descriptors(getpid()).size();
    std::vector<int> fillers;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE - 1)
            break;
    }
    Captured errors(STDERR_FILENO, fake.dir().file("stderr"));
    const int fd = run_console_command(cmd::show_active);
    const std::string messages = errors.finish();
    for (int filler : fillers)
        close(filler);
    if (fd >= 0)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &previous);

    EXPECT_EQ(fd, -1);
    EXPECT_EQ(messages, "Error: cannot open pipe: Too many open files\n");
    EXPECT_EQ(open_descriptors(getpid()).size(), before);
}

TEST_F(EchoTest, NoDescriptorLeaksOverManyCommands)
{
    fake.on(cmd::print_values, {out("Rx voice level: 500\nTx A level: 300\n")});
    const int before = open_descriptors(getpid()).size();
    for (int i = 0; i < 40; ++i) {
        const int fd = run_console_command(cmd::parameters);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_response_line(fd, nullptr), 7);
        close(fd);
    }
    for (int i = 0; i < 10; ++i) {
        int result;
        (void)echo(cmd::print_values, &result);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(open_descriptors(getpid()).size(), before);
}

// ---- run_and_echo ------------------------------------------------------------------

struct EchoCase {
    const char* name;
    std::vector<std::string> answer;
    std::string shown;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoOutputTest : public EchoTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoOutputTest, CopiesOutputExactlyUntilItEnds)
{
    const EchoCase& c = GetParam();
    fake.on("kedo2 test", c.answer);
    int result = -1;
    const std::string shown = echo("kedo2 test", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EchoOutputTest,
    ::testing::Values(
        EchoCase{"Lines", {out("Active USB device: usb0\nCOS: keyed\n")},
                 "Active USB device: usb0\nCOS: keyed\n"},
        EchoCase{"NothingShownForNoOutput", {}, ""},
        EchoCase{"EveryByteAsItIs", {out("a\r\nb\tc\0d\x80\xff"s)},
                 "a\r\nb\tc\0d\x80\xff"s},
        EchoCase{"PiecesOverTime",
                 {out("Rx "), sleep_for(150), out("level"), sleep_for(150), out(" 42\n")},
                 "Rx level 42\n"},
        EchoCase{"StandardErrorInterleaved", {out("one "), to_stderr("two "), out("three\n")},
                 "one two three\n"},
        EchoCase{"MoreThanAPipeHolds", {repeat(7000, "0123456789")},
                 [] {
                     std::string all;
                     for (int i = 0; i < 7000; ++i)
                         all += "0123456789";
                     return all;
                 }()},
        EchoCase{"FailingCommandStillRan", {out("No such device\n"), exit_with(3)},
                 "No such device\n"},
        EchoCase{"KilledCommandStillRan", {out("cut"), die_by(SIGKILL)}, "cut"}),
    CaseName{});

struct TypedAheadCase {
    const char* name;
    std::string typed;
    bool input_ends;
    std::string unread;
};

void PrintTo(const TypedAheadCase& c, std::ostream* os) { *os << c.name; }

class TypedAheadTest : public EchoTest, public ::testing::WithParamInterface<TypedAheadCase> {};

// Input that is readable from the start stops the command before any of its
// output is shown, and exactly one line of it is consumed.
TEST_P(TypedAheadTest, ReadableInputStopsAtOnceTakingOneLine)
{
    const TypedAheadCase& c = GetParam();
    fake.on(cmd::rx_display, {out("level 10\n"), sleep_for(2000), out("level 20\n")});
    input.type(c.typed);
    if (c.input_ends)
        input.close_writer();
    int result = -1;
    EXPECT_EQ(echo(cmd::rx_display, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(input.unread(), c.unread);
}

INSTANTIATE_TEST_SUITE_P(
    Input, TypedAheadTest,
    ::testing::Values(TypedAheadCase{"OneLineOfTwo", "typed\nleft over\n", false, "left over\n"},
                      TypedAheadCase{"EmptyLine", "\n\n", false, "\n"},
                      TypedAheadCase{"LongLineKeepsItsRest", letters(300) + "\nnext\n", false,
                                     letters(300).substr(255) + "\nnext\n"},
                      TypedAheadCase{"EndOfInput", "", true, ""},
                      TypedAheadCase{"LastLineWithoutNewline", "last", true, ""}),
    CaseName{});

// Each byte must reach the operator at once: only what has been shown can
// make the operator press Enter, which cuts the command short.
TEST_F(EchoTest, OutputIsShownAtOnceAndEnterCutsItShort)
{
    // The display goes on until the test ends it: only Enter can stop the
    // echo before "level 20".
    fake.on(cmd::rx_display,
            {out("level 10\n"), wait_for(fake.dir().file("never")), out("level 20\n")});
    const pid_t operator_process = type_when_shown("level 10\n", "\n");
    ASSERT_GT(operator_process, 0);
    int result = -1;
    EXPECT_EQ(echo(cmd::rx_display, &result), "level 10\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wait_child(operator_process), 0);
}

// run_and_copy_to_end takes no notice of the operator: a line typed while the
// output runs neither cuts it short nor is taken from stdin.
TEST_F(EchoTest, CopyRunsToTheEndWhateverIsTyped)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::write_values, {out("saving"), wait_for(go), out(" saved\n")});
    // Types a line once the first part is shown, then lets the rest come.
    const pid_t operator_process = when_shown("saving", [&](bool came) {
        if (write(input.writer(), "0\n", 2) != 2)
            return 2;
        const int fd = open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd == -1)
            return 3;
        close(fd);
        return came ? 0 : 1;
    });
    ASSERT_GT(operator_process, 0);
    Captured output(STDOUT_FILENO, fake.dir().file("stdout"));
    const ConsoleEnd result = run_and_copy_to_end(cmd::write_values);
    EXPECT_EQ(output.finish(), "saving saved\n");
    EXPECT_TRUE(ended_well(result));
    EXPECT_EQ(wait_child(operator_process), 0);
    input.close_writer();
    EXPECT_EQ(input.unread(), "0\n");
}

// A line that is not finished yet is shown all the same: "Flashing..."
// must be on screen while the console works on, not only with the newline
// that ends the line. The console writes the rest only once the test has
// seen the first part, so the order proves it, however slow the machine.
TEST_F(EchoTest, UnfinishedLineIsShownAtOnce)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::flash, {out("Flashing..."), wait_for(go), out(" done\n")});
    // Gives the word even when it never saw the text, so that a failure
    // does not wait out the console's limit.
    const pid_t watcher = when_shown("Flashing...", [&](bool came) {
        const int fd = open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd == -1)
            return 2;
        close(fd);
        return came ? 0 : 1;
    });
    ASSERT_GT(watcher, 0);
    int result = -1;
    EXPECT_EQ(echo(cmd::flash, &result), "Flashing... done\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wait_child(watcher, 30s), 0) << "\"Flashing...\" was not shown before its newline";
}

TEST_F(EchoTest, InputWinsOverPipeDataInTheSameCycle)
{
    // Far more output than can be echoed one byte per cycle before the
    // operator's line arrives, so the pipe is readable in every cycle.
    constexpr int pieces = 20000;
    fake.on(cmd::rx_display, {repeat(pieces, "0123456789")});
    const pid_t operator_process = type_when_shown("0123456789", "stop\nnext line\n");
    ASSERT_GT(operator_process, 0);
    int result = -1;
    const std::string shown = echo(cmd::rx_display, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wait_child(operator_process), 0);
    EXPECT_GE(shown.size(), 10u);
    EXPECT_LT(shown.size(), static_cast<std::size_t>(pieces) * 10)
        << "the whole output was shown although the operator's line was waiting";
    std::string expected_prefix;
    while (expected_prefix.size() < shown.size())
        expected_prefix += "0123456789";
    EXPECT_EQ(shown, expected_prefix.substr(0, shown.size()));
    EXPECT_EQ(input.unread(), "next line\n");
}

// ---- SIGCHLD and the waits ------------------------------------------------------------

// The handler may interrupt code that is about to look at errno. Its last
// waitpid answers 0 while a child still runs, and fails with ECHILD once it
// has collected the last child: errno must come back as it was both ways.
TEST_F(RunnerTest, ReapChildrenCollectsEndedChildrenAndKeepsErrno)
{
    for (const bool one_still_runs : {true, false}) {
        SCOPED_TRACE(one_still_runs ? "a child still runs" : "the last child is collected");
        ASSERT_TRUE(children_of(getpid()).empty()) << "children left from before";
        struct sigaction previous {};
        sigaction(SIGCHLD, nullptr, &previous);

        std::vector<pid_t> ended;
        for (int i = 0; i < 3; ++i)
            ended.push_back(start_child_ending_after(0));
        // Killed when the case ends; it must not end by itself before.
        const pid_t running = one_still_runs ? start_child_ending_after(60000) : -1;
        for (const pid_t pid : ended) {
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
        }

        errno = E2BIG;
        reap_children(SIGCHLD);
        EXPECT_EQ(errno, E2BIG);
        for (const pid_t pid : ended)
            EXPECT_TRUE(reaped(pid)) << pid;
        if (one_still_runs) {
            EXPECT_FALSE(reaped(running)) << "a running child was collected";
        } else {
            EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left uncollected";
            EXPECT_EQ(errno, ECHILD);
        }

        struct sigaction now {};
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(now.sa_handler, reap_children) << "the handler does not stay installed";
        EXPECT_NE(now.sa_flags & SA_RESTART, 0);
        sigaction(SIGCHLD, &previous, nullptr);
        end_leftover_children();
    }
}

// A child that ends while the test is blocked reading a pipe: the reaper
// collects it, and the read goes on instead of failing with EINTR.
TEST_F(ReaperTest, BlockingReadGoesOnWhenAChildEnds)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t reader = getpid();
    const unsigned long long read_end = static_cast<unsigned long long>(ends[0]);
    // Ends once the test waits in its read.
    const pid_t ending = fork();
    if (ending == 0) {
        const bool blocked = within(
            hang_guard,
            [&] {
                const SystemCall call = system_call_of(reader);
                return call.blocked && call.number == SYS_read && call.first == read_end;
            },
            1ms);
        _exit(blocked ? 0 : 1);
    }
    // Writes once that child has been collected, by the reaper, meanwhile.
    const pid_t writer = fork();
    if (writer == 0) {
        (void)within(hang_guard, [&] { return reaped(ending); }, 1ms);
        (void)!write(ends[1], "x", 1);
        _exit(0);
    }
    close(ends[1]);
    char byte = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), 1) << std::strerror(errno);
    EXPECT_EQ(byte, 'x');
    close(ends[0]);
    EXPECT_TRUE(reaped_within(ending, hang_guard));
    EXPECT_TRUE(reaped_within(writer, hang_guard));
}

// Children that end while the runner waits interrupt its select with
// SIGCHLD; the answer must still arrive whole.
std::vector<pid_t> start_children_ending_during_wait()
{
    std::vector<pid_t> pids;
    for (int i = 0; i < 10; ++i)
        pids.push_back(start_child_ending_after(50 + 30 * i));
    return pids;
}

TEST_F(ReaperTest, ReadResponseLineRidesOutChildSignals)
{
    fake.on(cmd::parameters, {out("1,"), sleep_for(500), out("0,1,0\n")});
    const int fd = run_console_command(cmd::parameters);
    ASSERT_GE(fd, 0);
    const std::vector<pid_t> extra = start_children_ending_during_wait();
    ASSERT_FALSE(std::all_of(extra.begin(), extra.end(), reaped));

    char line[response_line_size];
    EXPECT_EQ(read_response_line(fd, line), 7);
    EXPECT_STREQ(line, "1,0,1,0");
    close(fd);
    for (const pid_t pid : extra)
        EXPECT_TRUE(reaped_within(pid, hang_guard)) << pid;
}

TEST_F(EchoReaperTest, RunAndEchoRidesOutChildSignals)
{
    fake.on(cmd::print_values,
            {out("Rx voice "), sleep_for(500), out("level: 500\n")});
    const std::vector<pid_t> extra = start_children_ending_during_wait();
    int result = -1;
    EXPECT_EQ(echo(cmd::print_values, &result), "Rx voice level: 500\n");
    EXPECT_EQ(result, 0);
    for (const pid_t pid : extra)
        EXPECT_TRUE(reaped_within(pid, hang_guard)) << pid;
}

}  // namespace
}  // namespace kedo2::test
