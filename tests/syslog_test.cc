// What the program leaves in the system log: the production program bound
// to the fake (kedo2-tune-fake-journal), each run in a private mount
// namespace whose /dev/log is a datagram socket of the test's own, which
// the test reads. The machine's own /dev/log is never reached.
#include "support/case_name.h"
#include "support/fake.h"
#include "support/namespaces.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include "node/user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;

// One line as the log socket got it: its priority (the <PRI> header:
// facility user is 8, so warning is 12, notice 13, info 14) and its text
// after "kedo2-tune[PID]: ".
struct LogLine {
    int priority;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line)
{
    return out << "<" << line.priority << "> " << line.text;
}

// A run that must end at once (past a limit of 1 s, stopped by a signal,
// or asking nothing that blocks) ends within this: a hang guard, where
// what it must not wait for would take a minute or for ever.
constexpr std::chrono::milliseconds soon = std::chrono::seconds(8);

constexpr int warning = 12;
constexpr int notice = 13;
constexpr int info = 14;

using Lines = std::vector<LogLine>;

// A datagram socket bound in a directory of the test's own, that anyone
// may send to (a run as another user too).
class LogSocket {
public:
    LogSocket()
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_NE(fd_, -1) << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = this->path();
        EXPECT_LT(path.size(), sizeof address.sun_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        EXPECT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        EXPECT_EQ(chmod(path.c_str(), 0666), 0);
    }
    ~LogSocket() { close(fd_); }
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

    std::string path() const { return dir_.file("log"); }

    // Every datagram that has come so far (the program has ended: all it
    // sent is here), parsed; one that is not a kedo2-tune line is kept
    // whole, priority -1.
    Lines take()
    {
        Lines lines;
        for (;;) {
            char datagram[8192];
            const ssize_t got = recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT);
            if (got < 0)
                break;
            const std::string text(datagram, static_cast<std::size_t>(got));
            int priority = -1;
            const std::size_t close = text.find('>');
            const std::size_t tag = text.find(" kedo2-tune[");
            const std::size_t body = text.find("]: ", tag == std::string::npos ? 0 : tag);
            if (text.rfind("<", 0) == 0 && close != std::string::npos && tag != std::string::npos &&
                body != std::string::npos) {
                priority = std::stoi(text.substr(1, close - 1));
                lines.push_back({priority, text.substr(body + 3)});
            } else {
                lines.push_back({-1, text});
            }
        }
        return lines;
    }

    // Fills the socket's queue until it takes no more: a reader that has
    // stopped reading.
    void fill()
    {
        const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_NE(sender, -1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path().c_str());
        ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int sent = 0;
        while (send(sender, "filler", 6, MSG_DONTWAIT) == 6)
            ++sent;
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_GT(sent, 0);
        close(sender);
    }

private:
    TempDir dir_;
    int fd_ = -1;
};

// The program as a user on this machine starts it: who that is, in the
// journal's words, when it is the test's own user.
std::string this_user()
{
    char text[formatted_user_size];
    format_user(user_of_process(0), text, sizeof text);
    return text;
}

// Whether the kernel keeps a login user for this session: then it, not
// sudo's variables, names the user.
bool login_user_set()
{
    std::ifstream file("/proc/self/loginuid");
    std::string uid;
    return file >> uid && uid != "4294967295";
}

class SyslogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        unshare_ = mount_namespace_over("/dev", &reason);
        if (unshare_.empty())
            GTEST_SKIP() << reason;
        fake.on(cmd::device_list, {out("usb0,usb1\n")});
        fake.on(cmd::swap_list, {out("usb1\n")});
    }

    // The journal-keeping program with `arguments`, `log_socket` (empty:
    // none) as its /dev/log, run as `as_user` (setpriv's options) when
    // not empty; in the namespace, the shell commands `before` (each
    // followed by "&& ") come first.
    SessionOptions program(const std::vector<std::string>& arguments, const std::string& log_socket,
                           Environment env = {}, const std::vector<std::string>& as_user = {},
                           const std::string& before = "")
    {
        olds_.push_back(std::make_unique<TempDir>());
        std::vector<std::string> argv = unshare_;
        std::string run = as_user.empty() ? "exec" : "exec setpriv";
        for (const std::string& option : as_user)
            run += " " + shell_quoted(option);
        argv.insert(argv.end(), {"sh", "-c",
                                 own_dev_log(olds_.back()->path(), log_socket) + before + run +
                                     " \"$@\"",
                                 "sh"});
        argv.push_back(KEDO2_FAKE_JOURNAL_MENU);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment all = fake.env();
        all.insert(all.end(), env.begin(), env.end());
        return {argv, all, Input::pipe};
    }

    // A menu dialogue on pipes: each line typed once the program waits at
    // the text that goes with it; input ends after the last.
    struct Step {
        std::string wait_for;
        std::string line;
    };
    static void converse(Session& session, const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            if (!session.expect(step.wait_for))
                return;
            session.send_line(step.line);
        }
    }

    // "USER, no terminal, FACE: "
    static std::string prefix(const std::string& face) { return this_user() + ", no terminal, " + face + ": "; }

    FakePbx fake;
    LogSocket log;
    std::vector<std::string> unshare_;
    std::vector<std::unique_ptr<TempDir>> olds_;
};

const std::string menu_prompt_text(menu_prompt);
const std::string picker_prompt = selection_prompt;

// ---- Changes from an action run ---------------------------------------------

struct ActionCase {
    const char* name;
    std::vector<std::string> arguments;
    Lines lines;  // after the prefix; priority notice
};

class ActionLines : public SyslogTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionLines, EachChangeLeavesItsLineAndReadsLeaveNone)
{
    const ActionCase& c = GetParam();
    Session session(program(c.arguments, log.path()));
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    Lines expected;
    for (const LogLine& line : c.lines)
        expected.push_back({line.priority, prefix("action run") + line.text});
    EXPECT_EQ(log.take(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syslog, ActionLines,
    ::testing::Values(
        ActionCase{"RxLevel", {"--rx-voice-level=500"},
                   {{notice, "Rx voice level 500 (\"kedo2 tune menu-support c500\")"}}},
        ActionCase{"TxLevels", {"--tx-a-level=480", "--tx-b-level=7"},
                   {{notice, "Tx A level 480 (\"kedo2 tune menu-support f480\")"},
                    {notice, "Tx B level 7 (\"kedo2 tune menu-support g7\")"}}},
        // After a device is made active or swapped, echo mode and COS are
        // not known, and are sent.
        ActionCase{"EchoOffAndCosUnkeyed", {"-n", "usb0", "--echo=off", "--swap=usb1", "--cos=unkeyed"},
                   {{notice, "device usb0 made active (\"kedo2 active usb0\")"},
                    {notice, "echo mode off (\"kedo2 tune menu-support k0\")"},
                    {notice, "swapped with device usb1 (\"kedo2 tune swap usb1\")"},
                    {notice, "COS unkeyed (\"kedo2 tune menu-support p\")"}}},
        // The fake reports echo mode off and COS unkeyed: nothing is sent.
        ActionCase{"AlreadyHeldLeavesNone", {"--echo=off", "--cos=unkeyed", "--echo=off"}, {}},
        ActionCase{"DryRunLeavesNone",
                   {"--dry-run", "-n", "usb0", "--rx-voice-level=5", "--echo=on", "--swap=usb1", "--write"},
                   {}},
        ActionCase{"ShowLeavesNone", {"--show", "--json", "--show"}, {}},
        ActionCase{"DeviceAndSwap", {"-n", "usb0", "--swap=usb1"},
                   {{notice, "device usb0 made active (\"kedo2 active usb0\")"},
                    {notice, "swapped with device usb1 (\"kedo2 tune swap usb1\")"}}},
        ActionCase{"Write", {"--write"}, {{notice, "values written (\"kedo2 tune menu-support j\")"}}},
        ActionCase{"ListAndPrintChangeNothing", {"--list", "--print"}, {}}),
    CaseName());

// --check, -h and -V change nothing and say nothing.
TEST_F(SyslogTest, CheckHelpAndVersionLeaveNoLine)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--check"}, {"-h"}, {"-V"}}) {
        Session session(program(arguments, log.path()));
        (void)session.wait_exit();
        EXPECT_EQ(log.take(), Lines{}) << arguments.front();
    }
}

// ---- Changes from the menu -------------------------------------------------

struct MenuCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // wait for, then type
    std::vector<std::string> changes;                         // at notice, after the prefix
};

class MenuLines : public SyslogTest, public ::testing::WithParamInterface<MenuCase> {};

// Between the menu's opening and its end, each change at notice, each
// once its command has gone out.
TEST_P(MenuLines, OpeningChangesAndEnd)
{
    const MenuCase& c = GetParam();
    Session session(program({}, log.path()));
    std::vector<Step> steps;
    for (const auto& [wait_for, line] : c.steps)
        steps.push_back({wait_for, line});
    steps.push_back({menu_prompt_text, "0"});
    converse(session, steps);
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    Lines expected{{info, prefix("menu") + "opened"}};
    for (const std::string& change : c.changes)
        expected.push_back({notice, prefix("menu") + change});
    expected.push_back({info, prefix("menu") + "ended with status 0"});
    EXPECT_EQ(log.take(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syslog, MenuLines,
    ::testing::Values(
        MenuCase{"EchoCosFlashWrite",
                 {{menu_prompt_text, "E"}, {menu_prompt_text, "K"}, {menu_prompt_text, "F"},
                  {menu_prompt_text, "W"}},
                 {"echo mode on (\"kedo2 tune menu-support k1\")",
                  "COS keyed (\"kedo2 tune menu-support P\")",
                  "flash (\"kedo2 tune menu-support l\")",
                  "values written (\"kedo2 tune menu-support j\")"}},
        MenuCase{"RxLevel",
                 {{menu_prompt_text, "2"}, {rx_prompt, "500"}, {rx_prompt, ""}},
                 {"Rx voice level 500 (\"kedo2 tune menu-support c500\")"}},
        MenuCase{"TxLevels",
                 {{menu_prompt_text, "3"}, {tx_a_prompt, "480"}, {menu_prompt_text, "4"},
                  {tx_b_prompt, "12"}},
                 {"Tx A level 480 (\"kedo2 tune menu-support f480\")",
                  "Tx B level 12 (\"kedo2 tune menu-support g12\")"}},
        MenuCase{"TestTone",
                 {{menu_prompt_text, "T"}, {menu_prompt_text, "3"}, {tx_a_prompt, "480"},
                  {menu_prompt_text, "4"}, {tx_b_prompt, ""}},
                 {"Tx A level 480 with the test tone keyed (\"kedo2 tune menu-support fK480\")",
                  "the test tone keyed on Tx B (\"kedo2 tune menu-support gK\")"}},
        MenuCase{"DeviceAndSwap",
                 {{menu_prompt_text, "1"}, {picker_prompt, "2"}, {menu_prompt_text, "S"},
                  {picker_prompt, "1"}},
                 {"device usb1 made active (\"kedo2 active usb1\")",
                  "swapped with device usb1 (\"kedo2 tune swap usb1\")"}},
        MenuCase{"ReadsLeaveNone", {{menu_prompt_text, "P"}, {menu_prompt_text, "2"}, {rx_prompt, ""}},
                 {}}),
    CaseName());

// A menu that ends with 255 says so; -n's activation is the menu's.
TEST_F(SyslogTest, MenuEndsWithItsStatus)
{
    Session session(program({"-n", "usb9"}, log.path()));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(log.take(), (Lines{{info, prefix("menu") + "opened"},
                                 {info, prefix("menu") + "ended with status 255"}}));

    Session with_device(program({"-n", "usb1"}, log.path()));
    converse(with_device, {{menu_prompt_text, "0"}});
    EXPECT_EQ(with_device.wait_exit(), 0);
    EXPECT_EQ(log.take(), (Lines{{info, prefix("menu") + "opened"},
                                 {notice, prefix("menu") + "device usb1 made active (\"kedo2 active usb1\")"},
                                 {info, prefix("menu") + "ended with status 0"}}));
}

// ---- A console that fails ---------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> answer;  // of c612
    std::vector<std::string> options;
    std::string how;
};

class FailedConsole : public SyslogTest, public ::testing::WithParamInterface<FailureCase> {};

// The change is logged as it is sent, and when it then fails a warning
// says how; the one after it, never sent, leaves nothing.
TEST_P(FailedConsole, IsAWarningSayingHow)
{
    const FailureCase& c = GetParam();
    fake.on(cmd::with(cmd::rx_show, 612), c.answer);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--rx-voice-level=612", "--write"});
    Session session(program(arguments, log.path()));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(log.take(),
              (Lines{{notice, prefix("action run") +
                                  "Rx voice level 612 (\"kedo2 tune menu-support c612\")"},
                     {warning, prefix("action run") +
                                   "Rx voice level 612 (\"kedo2 tune menu-support c612\") failed: "
                                   "the PBX console " +
                                   c.how + " after \"kedo2 tune menu-support c612\""}}));
}

INSTANTIATE_TEST_SUITE_P(
    Syslog, FailedConsole,
    ::testing::Values(
        FailureCase{"Status", {out("Unable to connect\n"), exit_with(1)}, {}, "ended with status 1"},
        FailureCase{"Signal", {die_by(SIGKILL)}, {}, "was ended by signal SIGKILL (9)"},
        // A console that never ends by itself: only the limit ends the run.
        FailureCase{"TimeLimit", {wait_for("/nonexistent/kedo2/never")}, {"--timeout=1"},
                    "did not end within 1 s"}),
    CaseName());

// A stop signal while the console runs: the command went out and may yet
// take effect.
TEST_F(SyslogTest, StopSignalIsAWarning)
{
    const std::string go = fake.dir().file("go");
    fake.on(cmd::write_values, {out("started\n"), wait_for(go)});
    Session session(program({"--write"}, log.path()));
    ASSERT_TRUE(session.expect("started\n"));
    EXPECT_TRUE(session.signal(SIGTERM));
    EXPECT_EQ(session.wait_exit(soon), 255);
    EXPECT_EQ(log.take(),
              (Lines{{notice, prefix("action run") + "values written (\"kedo2 tune menu-support j\")"},
                     {warning, prefix("action run") +
                                   "values written (\"kedo2 tune menu-support j\") failed: "
                                   "stopped by SIGTERM while the PBX console ran"}}));
}

// Echo and COS that do not read back as asked: the change went out, and
// the warning says what the driver reports instead.
TEST_F(SyslogTest, ReadBackThatDoesNotHoldIsAWarning)
{
    fake.on(cmd::echo_on, {out("done\n")});
    fake.on(cmd::parameters, {out("0,0,0,0\n")});
    Session session(program({"--echo=on", "--write"}, log.path()));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(log.take(),
              (Lines{{notice, prefix("action run") + "echo mode on (\"kedo2 tune menu-support k1\")"},
                     {warning, prefix("action run") +
                                   "echo mode on (\"kedo2 tune menu-support k1\") failed: the driver "
                                   "still reports echo mode disabled after \"kedo2 tune menu-support "
                                   "k1\""}}));
}

// A run killed outright while its console runs has logged the change all
// the same: the line goes before the command.
TEST_F(SyslogTest, RunKilledWhileItsConsoleRunsLeavesTheLine)
{
    const std::string never = fake.dir().file("never");
    fake.on(cmd::write_values, {out("started\n"), wait_for(never)});
    Session session(program({"--write"}, log.path()));
    ASSERT_TRUE(session.expect("started\n"));
    // The console, in a process group of its own, is ended here.
    const std::vector<pid_t> consoles = children_of(session.pid());
    ASSERT_TRUE(session.signal(SIGKILL));
    EXPECT_TRUE(within(hang_guard, [&] { return session.exited(); }));
    for (pid_t console : consoles)
        kill(-console, SIGKILL);
    EXPECT_EQ(log.take(),
              (Lines{{notice, prefix("action run") + "values written (\"kedo2 tune menu-support j\")"}}));
}

// ---- Who, and names from outside ---------------------------------------------

// sudo's variables name the user of a program running as root only.
TEST_F(SyslogTest, SudoNamesTheUserOnlyForRoot)
{
    if (login_user_set())
        GTEST_SKIP() << "this session has a login user, which names the user before sudo's variables";
    if (getuid() != 0)
        GTEST_SKIP() << "not root: sudo's variables cannot be shown to a root program";
    const Environment sudo{{"SUDO_USER", "alice"}, {"SUDO_UID", "1000"}};
    Session as_root(program({"--write"}, log.path(), sudo));
    EXPECT_EQ(as_root.wait_exit(), 0) << as_root.errors();
    EXPECT_EQ(log.take(),
              (Lines{{notice, "alice (uid 1000) through sudo, no terminal, action run: values written "
                              "(\"kedo2 tune menu-support j\")"}}));

    // Another user who sets them himself is logged as himself. (Where the
    // build tree is out of that user's reach, the fake is never started.)
    fake.clear_log();
    ASSERT_EQ(chmod(fake.dir().path().c_str(), 0777), 0);
    for (const char* file : {"script", "log"})
        (void)chmod(fake.dir().file(file).c_str(), 0666);
    Session as_nobody(program({"--write"}, log.path(), sudo,
                              {"--reuid=65534", "--regid=65534", "--clear-groups"}));
    const int status = as_nobody.wait_exit();
    if (status != 0 && fake.commands().empty())
        GTEST_SKIP() << "cannot run the program as uid 65534 here: " << as_nobody.errors();
    EXPECT_EQ(status, 0) << as_nobody.errors();
    const Lines lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find("alice"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].text.rfind("nobody (uid 65534), no terminal, action run: values written", 0), 0u)
        << lines[0];
}

// The kernel's login user names the user of the program itself, before
// sudo's variables and before the real user: a session of uid 65534 (say)
// that became root.
TEST_F(SyslogTest, LoginUserOfTheProgramItselfNamesTheUser)
{
    const std::optional<std::string> shell = find_in_path("sh");
    ASSERT_TRUE(shell);
    // Whether the kernel lets a process of this test set its login uid:
    // only once for a session, and only with the capability to.
    constexpr uid_t login = 65534;
    const std::string set_login =
        "printf %s " + std::to_string(login) + " >/proc/self/loginuid";
    {
        Session probe({{*shell, "-c", set_login + " 2>/dev/null"}, {}, Input::pipe});
        if (probe.wait_exit() != 0)
            GTEST_SKIP() << "the kernel does not let this test set a login uid";
    }
    SessionOptions options =
        program({"--write"}, log.path(), {{"SUDO_USER", "alice"}, {"SUDO_UID", "1000"}});
    options.argv.insert(options.argv.begin(), {*shell, "-c", set_login + " && exec \"$@\"", "sh"});
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    const passwd* entry = getpwuid(login);
    const std::string number = std::to_string(login);
    const std::string who =
        entry != nullptr ? std::string(entry->pw_name) + " (uid " + number + ")" : "uid " + number;
    EXPECT_EQ(log.take(), (Lines{{notice, who + ", no terminal, action run: values written "
                                                "(\"kedo2 tune menu-support j\")"}}));
}

// A device name and a user name with control characters are escaped.
TEST_F(SyslogTest, ControlCharactersAreEscaped)
{
    fake.on(cmd::device_list, {out("us\rb1,usb0\n")});
    Environment env;
    const bool sudo_shown = !login_user_set() && getuid() == 0;
    if (sudo_shown)
        env = {{"SUDO_USER", "al\x1b[2Jice"}, {"SUDO_UID", "1000"}};
    Session session(program({"-n", "us\rb1", "--write"}, log.path(), env));
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    const std::string who = sudo_shown ? "al\\x1b[2Jice (uid 1000) through sudo, no terminal, action run: "
                                       : prefix("action run");
    EXPECT_EQ(log.take(),
              (Lines{{notice, who + "device us\\rb1 made active (\"kedo2 active us\\rb1\")"},
                     {notice, who + "values written (\"kedo2 tune menu-support j\")"}}));
}

// ---- Reads alone ask nothing of the password database ------------------------

// The password and group databases (and the file that says where they
// are) are FIFOs nobody writes: any lookup blocks for good.
class BlockedUserDatabase : public SyslogTest {
protected:
    void SetUp() override
    {
        SyslogTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(mkfifo(fifo_.file("nobody-writes").c_str(), 0644), 0) << std::strerror(errno);
        for (const char* file : {"/etc/nsswitch.conf", "/etc/passwd", "/etc/group"}) {
            if (access(file, F_OK) == 0)
                binds_ += "mount --bind " + shell_quoted(fifo_.file("nobody-writes")) + " " + file + " && ";
        }
    }

    // The program runs with the databases blocked.
    SessionOptions blocked(const std::vector<std::string>& arguments)
    {
        return program(arguments, log.path(), {}, {}, binds_);
    }

    TempDir fifo_;
    std::string binds_;
};

// A run of changes does look its user up, for the journal: the trap
// catches it.
TEST_F(BlockedUserDatabase, CatchesTheLookupOfARunOfChanges)
{
    Session session(blocked({"--write"}));
    const bool caught = within(soon, [&] {
        const SystemCall call = system_call_of(session.pid());
        return command_line_of(session.pid()).find(KEDO2_FAKE_JOURNAL_MENU) != std::string::npos &&
               call.blocked && (call.number == SYS_openat || call.number == SYS_open);
    });
    EXPECT_TRUE(caught) << "the run was not seen blocked opening a database; it is "
                        << state_of(session.pid()) << " in " << wait_channel_of(session.pid());
}

struct ReadsCase {
    const char* name;
    std::vector<std::string> arguments;
};

class ReadsAlone : public BlockedUserDatabase, public ::testing::WithParamInterface<ReadsCase> {};

// --list and --print, as a script or the completion runs them, end at once.
TEST_P(ReadsAlone, EndAtOnce)
{
    fake.on(cmd::print_values, {out("Rx voice level: 500\n")});
    Session session(blocked(GetParam().arguments));
    EXPECT_EQ(session.wait_exit(soon), 0) << session.errors();
    EXPECT_EQ(log.take(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadsAlone,
                         ::testing::Values(ReadsCase{"List", {"--list"}}, ReadsCase{"Print", {"--print"}},
                                           ReadsCase{"BothWithALimit", {"--list", "--print", "--timeout=3"}}),
                         CaseName{});

// A Tab after -n offers the devices at once: the completion's --list asks
// nothing of the databases either.
TEST_F(BlockedUserDatabase, CompletionOffersTheDevicesAtOnce)
{
    const std::optional<std::string> bash = find_in_path("bash");
    if (!bash)
        GTEST_SKIP() << "bash is not installed";
    // bash starts before the databases are blocked; what it runs after
    // that is the completion alone.
    olds_.push_back(std::make_unique<TempDir>());
    std::vector<std::string> argv = unshare_;
    argv.insert(argv.end(),
                {*bash, "--norc", "--noprofile", "-c",
                 own_dev_log(olds_.back()->path(), log.path()) + binds_ +
                     "source \"$1\" && COMP_LINE=\"$2 -n \" && COMP_POINT=${#COMP_LINE} && "
                     "COMP_WORDBREAKS=\" =\" && _kedo2_tune \"$2\" \"\" -n && "
                     "printf '%s\\n' \"${COMPREPLY[@]}\"",
                 "bash", KEDO2_COMPLETION, KEDO2_FAKE_JOURNAL_MENU});
    Session session({argv, fake.env(), Input::pipe});
    EXPECT_EQ(session.wait_exit(soon), 0) << session.errors();
    EXPECT_EQ(session.output(), "usb0\nusb1\n");
}

// ---- The log never changes the program ---------------------------------------

// No console inherits the log's connection.
TEST_F(SyslogTest, ConsolesSeeOnlyTheirStandardDescriptors)
{
    fake.on(cmd::write_values, {list_fds});
    fake.on(cmd::flash, {list_fds});
    Session run(program({"--write"}, log.path()));
    EXPECT_EQ(run.wait_exit(), 0);
    // /dev/null is the machine's, through this namespace's own /dev.
    EXPECT_EQ(run.output().rfind("fds=0,1,2 stdin=", 0), 0u) << run.output();

    Session menu(program({}, log.path()));
    converse(menu, {{menu_prompt_text, "F"}, {menu_prompt_text, "0"}});
    EXPECT_EQ(menu.wait_exit(), 0);
    EXPECT_NE(menu.output().find(std::string(menu_prompt) + "fds=0,1,2 stdin="), std::string::npos)
        << menu.output();
    EXPECT_EQ(log.take().size(), 4u);  // the run's change; the menu's opening, change and end
}

// What a run shows, with a log that reads, none, and one that reads
// nothing more: the same bytes, the same status, the same commands.
struct Outcome {
    std::string output;
    std::string errors;
    int status;
    Commands commands;
    bool operator==(const Outcome&) const = default;
};

class WithoutALog : public SyslogTest {
protected:
    Outcome action_run(const std::string& socket)
    {
        fake.clear_log();
        Session session(program({"--rx-voice-level=500", "--tx-a-level=480", "--write"}, socket));
        const int status = session.wait_exit();
        return {session.output(), session.errors(), status, fake.commands()};
    }

    Outcome menu(const std::string& socket)
    {
        fake.clear_log();
        Session session(program({}, socket));
        // More changes than the socket's queue here takes: the last ones
        // meet a full queue even when it started empty.
        std::vector<Step> steps;
        for (int i = 0; i < 12; ++i)
            steps.push_back({menu_prompt_text, i % 2 == 0 ? "F" : "W"});
        steps.push_back({menu_prompt_text, "0"});
        converse(session, steps);
        const int status = session.wait_exit();
        return {session.output(), session.errors(), status, fake.commands()};
    }
};

TEST_F(WithoutALog, NoSocketChangesNothing)
{
    const Outcome logged = action_run(log.path());
    EXPECT_EQ(logged.status, 0);
    EXPECT_EQ(log.take().size(), 3u);
    EXPECT_EQ(action_run(""), logged);
    EXPECT_EQ(action_run(log.path() + "-nobody-bound"), logged);

    const Outcome logged_menu = menu(log.path());
    EXPECT_EQ(logged_menu.status, 0);
    (void)log.take();
    EXPECT_EQ(menu(""), logged_menu);
}

TEST_F(WithoutALog, SocketNobodyReadsChangesNothing)
{
    const Outcome logged = action_run(log.path());
    (void)log.take();
    const Outcome logged_menu = menu(log.path());
    (void)log.take();

    log.fill();
    EXPECT_EQ(action_run(log.path()), logged);
    EXPECT_EQ(menu(log.path()), logged_menu);
    for (const LogLine& line : log.take())
        EXPECT_EQ(line.text, "filler");  // nothing of the program's got in
}

}  // namespace
}  // namespace kedo2::test
