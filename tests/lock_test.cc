// The node lock: which runs wait for which, the one line that names the
// holder (its kind, pid, user and since when), an action run that gives
// up at its limit with nothing sent, --check's warn finding, lock files
// that cannot be had, one that another user made; and the rules by which
// the user behind a process is told.
#include "cli/actions.h"
#include "node/user.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/namespaces.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;

// A run that gives up on the lock after a limit of 1 s ends within this: a
// hang guard, where the holder stays as long as the test likes.
constexpr std::chrono::milliseconds past_the_limit = std::chrono::seconds(8);

// ---- Who the tests are ----------------------------------------------------

// The login uid the kernel keeps for this session, if it set one.
std::optional<uid_t> login_uid()
{
    const std::string text = read_file("/proc/self/loginuid");
    if (text.empty() || text == "4294967295")
        return std::nullopt;
    return static_cast<uid_t>(std::stoul(text));
}

// `uid` as the program words a user: "NAME (uid N)", or "uid N" without
// a name.
std::string user_words(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    if (entry == nullptr || entry->pw_name == nullptr || entry->pw_name[0] == '\0')
        return "uid " + std::to_string(uid);
    return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
}

// Who the programs that the tests start are, told by the program: the
// session's login user where the kernel set one, else this user. (Every
// holder runs with SUDO_USER empty, so that sudo's rule never applies.)
std::string our_user()
{
    return user_words(login_uid().value_or(getuid()));
}

// The environment `env` with `name` set to `value`, replacing any it had.
Environment with(Environment env, const std::string& name, const std::string& value)
{
    std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
    env.emplace_back(name, value);
    return env;
}

// ---- The holder's line ------------------------------------------------------

// `text` as a regular expression that matches it alone.
std::string literally(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A session that holds the lock: its kind as the line words it, its pid,
// the seconds between which it started, and what it is doing.
struct Holder {
    std::string kind;  // "a menu", "an action run", "flock"
    pid_t pid;
    time_t not_before;
    time_t not_after;
    // What follows the start time, as a regular expression: a menu on
    // pipes has no terminal.
    std::string doing = ", with no terminal";

    // What the line tells the operator to do about it.
    std::string end() const
    {
        return std::string(kind == "a menu" ? "if it was left open" : "if it is stuck") +
               ", end it: kill " + std::to_string(pid);
    }
};

// "YYYY-MM-DD HH:MM:SS" in local time, as seconds; -1 when it is not that.
time_t parse_local_time(const std::string& text)
{
    tm local{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
    if (end == nullptr || *end != '\0')
        return -1;
    local.tm_isdst = -1;
    return mktime(&local);
}

// Expects `text` to be `before`, the words for `holder`, then `after`: the
// kind, the pid, the user, the start time, which lies within a second of
// when the test saw it start (the kernel counts in clock ticks), and what
// it is doing.
void expect_holder_words(const std::string& text, const std::string& before, const Holder& holder,
                         const std::string& after)
{
    SCOPED_TRACE(text);
    const std::string head =
        before + holder.kind + " (pid " + std::to_string(holder.pid) + ") of " + our_user() + ", since ";
    constexpr std::size_t time_length = sizeof "2025-06-01 10:00:00" - 1;
    ASSERT_GE(text.size(), head.size() + time_length);
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(text.substr(head.size() + time_length),
                                 std::regex(holder.doing + literally(after))))
        << "after the start time, expected " << holder.doing << " then " << after;
    const time_t since = parse_local_time(text.substr(head.size(), time_length));
    EXPECT_GE(since, holder.not_before - 1);
    EXPECT_LE(since, holder.not_after + 1);
}

// The lines of `text`, each with its newline.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

// ---- On the fake --------------------------------------------------------------

constexpr char saving[] = "saving\n";
constexpr char saved[] = "saved\n";

class LockTest : public MenuOnFake {
protected:
    LockTest() { fake.on(cmd::device_list, {out("usb0,usb1\n")}); }

    // The program on the fake, with `arguments`, SUDO_USER empty.
    SessionOptions run(std::vector<std::string> arguments) const
    {
        SessionOptions options = menu(std::move(arguments));
        options.env = with(options.env, "SUDO_USER", "");
        return options;
    }

    // A menu at its first prompt: the lock is held from before its first
    // command.
    std::unique_ptr<Session> open_menu(Holder* holder, std::vector<std::string> arguments = {})
    {
        holder->kind = "a menu";
        holder->not_before = time(nullptr);
        auto session = std::make_unique<Session>(run(std::move(arguments)));
        EXPECT_TRUE(session->expect(menu_prompt));
        holder->pid = session->pid();
        holder->not_after = time(nullptr);
        return session;
    }

    // An action run that holds the lock inside its --write, whose answer
    // waits for go_ between saving and saved.
    std::unique_ptr<Session> hold_in_a_run(Holder* holder)
    {
        fake.on(cmd::write_values, {out(saving), wait_for(go_), out(saved)});
        holder->kind = "an action run";
        holder->doing = ", waiting on " + literally(std::string("\"") + cmd::write_values + "\"") +
                        " for [0-9]+ s";
        holder->not_before = time(nullptr);
        auto session = std::make_unique<Session>(run({"--write"}));
        EXPECT_TRUE(session->expect(saving));
        holder->pid = session->pid();
        holder->not_after = time(nullptr);
        return session;
    }

    void let_the_run_go() const { ASSERT_TRUE(write_file(go_, "")); }

    // Waits until the session's stderr holds a whole line; that line.
    static std::string first_error_line(Session& session)
    {
        EXPECT_TRUE(within(hang_guard, [&] { return session.errors().find('\n') != std::string::npos; }))
            << "no line on stderr; stdout: " << session.output();
        const std::string& errors = session.errors();
        return errors.substr(0, errors.find('\n') + 1);
    }

    static void quit(Session& menu)
    {
        menu.send_line("0");
        EXPECT_EQ(menu.wait_exit(), 0);
        EXPECT_EQ(menu.errors(), "");
    }

    const std::string go_ = fake.dir().file("go");
};

// ---- Which runs wait ----------------------------------------------------------

struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    bool changes;  // takes the lock alone, and waits for a menu
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunBesideAMenu : public LockTest, public ::testing::WithParamInterface<RunCase> {};

// A run that can change the node is refused after its limit, naming the
// menu, with nothing sent, not even its parameter check; --list and
// --print alone change nothing and run at once.
TEST_P(RunBesideAMenu, WaitsAndGivesUpOnlyWhenItChangesTheNode)
{
    const RunCase& c = GetParam();
    fake.on(cmd::swap_list, {out("usb1\n")});
    Holder holder{};
    std::unique_ptr<Session> menu = open_menu(&holder);
    fake.clear_log();

    std::vector<std::string> arguments = {"--timeout=1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Session session(run(arguments));
    if (c.changes) {
        EXPECT_EQ(session.wait_exit(past_the_limit), 255);
        EXPECT_EQ(session.output(), "");
        const std::vector<std::string> lines = lines_of(session.errors());
        ASSERT_EQ(lines.size(), 2u) << session.errors();
        expect_holder_words(lines[0], "kedo2-tune: the node is locked by ", holder,
                            "; waiting for it, at most 1 s; " + holder.end() + "\n");
        expect_holder_words(lines[1], "kedo2-tune: the node is still locked after 1 s by ", holder,
                            "; nothing was sent; try again once it ends or, " + holder.end() + "\n");
        EXPECT_EQ(fake.commands(), Commands{});
    } else {
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.errors(), "");
        EXPECT_NE(fake.commands(), Commands{});
    }
    quit(*menu);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunBesideAMenu,
    ::testing::Values(RunCase{"Write", {"--write"}, true},
                      RunCase{"DeviceWithAList", {"-n", "usb0", "--list"}, true},
                      RunCase{"ListBeforeALevel", {"--list", "--tx-a-level=1"}, true},
                      RunCase{"List", {"--list"}, false},
                      RunCase{"Print", {"--print"}, false},
                      RunCase{"ListAndPrint", {"--list", "--print", "--list"}, false},
                      RunCase{"Show", {"--show", "--json"}, false},
                      RunCase{"DryRun", {"--dry-run", "-n", "usb0", "--write", "--echo=on"}, false}),
    CaseName{});

// The kernel makes /proc/locks a page at a time, anew for each read, so
// while other locks come and go a long list can show one entry twice, or
// leave it out: the one menu is still one menu, never "and 1 more menu",
// and it is named in most of the reads (under far more churn than a node
// sees).
TEST_F(LockTest, OneMenuIsOneMenuWhileOtherLocksComeAndGo)
{
    Holder holder{};
    std::unique_ptr<Session> menu = open_menu(&holder);
    // Enough other locks, taken and let go without pause, that the list
    // takes more than one read. The threads end with the case, however
    // it ends.
    struct Churn {
        TempDir dir;
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        ~Churn()
        {
            done = true;
            for (std::thread& thread : threads)
                thread.join();
        }
    } churn;
    for (int t = 0; t < 4; ++t) {
        churn.threads.emplace_back([&churn, t] {
            std::vector<int> fds;
            for (int i = 0; i < 250; ++i) {
                const std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
                fds.push_back(open(churn.dir.file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            }
            while (!churn.done) {
                for (const int fd : fds)
                    (void)flock(fd, LOCK_EX);
                for (const int fd : fds)
                    (void)flock(fd, LOCK_UN);
            }
            for (const int fd : fds)
                close(fd);
        });
    }
    // --check reads the list and names the holder in its last line.
    constexpr int checks = 100;
    int named = 0;
    for (int i = 0; i < checks; ++i) {
        Session check(run({"--check"}));
        EXPECT_EQ(check.wait_exit(), 0);
        const std::string output = check.output();
        EXPECT_EQ(output.find("more menu"), std::string::npos) << output;
        if (output.find("a menu (pid " + std::to_string(holder.pid) + ")") != std::string::npos)
            ++named;
    }
    EXPECT_GE(named, checks / 2) << "the menu was named in only " << named << " of " << checks;
    quit(*menu);
}

// Which single action takes the lock alone, and so waits beside a menu:
// every one but --list and --print.
TEST(ChangesNode, EveryActionButListAndPrint)
{
    const std::vector<std::pair<ActionKind, bool>> kinds = {
        {ActionKind::activate, true},       {ActionKind::list, false},
        {ActionKind::print, false},         {ActionKind::rx_voice_level, true},
        {ActionKind::tx_a_level, true},     {ActionKind::tx_b_level, true},
        {ActionKind::echo, true},           {ActionKind::cos, true},
        {ActionKind::swap, true},           {ActionKind::write, true},
    };
    for (const auto& [kind, changes] : kinds) {
        const Action action{kind, 5, true, "usb1"};
        char text[action_text_size];
        describe_action(action, text, sizeof text);
        EXPECT_EQ(changes_node(action), changes) << text;
    }
}

// ---- Waiting, then running ------------------------------------------------------

// Its first command starts after the other run's last one has ended: while
// it waits, the fake has heard of nothing but the other run's commands.
TEST_F(LockTest, RunWaitsForAnotherRunThenRuns)
{
    Holder holder{};
    std::unique_ptr<Session> first = hold_in_a_run(&holder);
    Session second(run({"--timeout=0", "--rx-voice-level=5"}));
    expect_holder_words(first_error_line(second), "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it to end; " + holder.end() + "\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
    EXPECT_FALSE(second.exited());

    let_the_run_go();
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_EQ(first->output(), std::string(saving) + saved);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(lines_of(second.errors()).size(), 1u) << second.errors();
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values, cmd::parameters,
                                         cmd::with(cmd::rx_show, 5)}));
}

TEST_F(LockTest, RunWaitsForAMenuToEndThenRuns)
{
    Holder holder{};
    std::unique_ptr<Session> menu = open_menu(&holder);
    fake.clear_log();
    Session session(run({"--timeout=0", "--write"}));
    expect_holder_words(first_error_line(session), "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it to end; " + holder.end() + "\n");
    EXPECT_EQ(fake.commands(), Commands{});
    quit(*menu);
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));
}

// The holder is named by its session's login user where the kernel keeps
// one, before sudo's variables: a menu of a session of uid 65534 that
// became root.
TEST_F(LockTest, HolderIsNamedByItsLoginUser)
{
    const std::optional<std::string> shell = find_in_path("sh");
    ASSERT_TRUE(shell);
    constexpr uid_t login = 65534;
    const std::string set_login = "printf %s " + std::to_string(login) + " >/proc/self/loginuid";
    {
        // Only once for a session, and only with the capability to.
        Session probe({{*shell, "-c", set_login + " 2>/dev/null"}, {}, Input::pipe});
        if (probe.wait_exit() != 0)
            GTEST_SKIP() << "the kernel does not let this test set a login uid";
    }
    SessionOptions options = run({});
    options.argv.insert(options.argv.begin(), {*shell, "-c", set_login + " && exec \"$@\"", "sh"});
    options.env = with(with(options.env, "SUDO_USER", "alice"), "SUDO_UID", "1000");
    Session holder(options);
    ASSERT_TRUE(holder.expect(menu_prompt));

    Session refused(run({"--timeout=1", "--write"}));
    EXPECT_EQ(refused.wait_exit(past_the_limit), 255);
    EXPECT_NE(refused.errors().find("locked by a menu (pid " + std::to_string(holder.pid()) + ") of " +
                                    user_words(login) + ", since "),
              std::string::npos)
        << refused.errors();
    quit(holder);
}

TEST_F(LockTest, TwoMenusAtOnceDoNotWaitForEachOther)
{
    Holder first_holder{};
    std::unique_ptr<Session> first = open_menu(&first_holder);
    Holder second_holder{};
    std::unique_ptr<Session> second = open_menu(&second_holder, {"-n", "usb1"});
    // Both work meanwhile.
    first->send_line("E");
    EXPECT_TRUE(first->expect(menu_prompt));
    quit(*second);
    quit(*first);
}

class MenuBesideARun : public LockTest,
                       public ::testing::WithParamInterface<std::vector<std::string>> {};

// A menu, with -n too, sends nothing until the run has ended: not its
// parameter check, not -n's device.
TEST_P(MenuBesideARun, WaitsWithoutLimitThenOpens)
{
    Holder holder{};
    std::unique_ptr<Session> run_session = hold_in_a_run(&holder);
    Session menu_session(run(GetParam()));
    expect_holder_words(first_error_line(menu_session), "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it to end; " + holder.end() + "\n");
    EXPECT_EQ(menu_session.output(), "");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::write_values}));

    let_the_run_go();
    EXPECT_EQ(run_session->wait_exit(), 0);
    EXPECT_TRUE(menu_session.expect(menu_prompt));
    const Commands commands = fake.commands();
    ASSERT_GT(commands.size(), 2u);
    EXPECT_EQ(commands[2], cmd::parameters);
    menu_session.send_line("0");
    EXPECT_EQ(menu_session.wait_exit(), 0);
    EXPECT_EQ(lines_of(menu_session.errors()).size(), 1u) << menu_session.errors();
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuBesideARun,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-n", "usb1"}));

// ---- --check ----------------------------------------------------------------------

// The holder is the last finding, after whatever came before, a FAIL too;
// with no holder there is none. --check itself takes no lock.
TEST_F(LockTest, CheckBesideAMenuEndsWithAWarnNamingIt)
{
    Holder holder{};
    std::unique_ptr<Session> menu = open_menu(&holder);
    const std::string warn = "warn node lock: held by ";
    const std::string after =
        "; action runs give up after their --timeout (10 s by default); " + holder.end() + "\n";

    Session check(run({"--check"}));
    EXPECT_EQ(check.wait_exit(), 0);
    EXPECT_EQ(check.errors(), "");
    const std::vector<std::string> lines = lines_of(check.output());
    ASSERT_EQ(lines.size(), 5u) << check.output();
    expect_holder_words(lines.back(), warn, holder, after);

    // A console that fails: the lock is still told, last.
    fake.on(cmd::parameters, {out("Unable to connect to remote asterisk\n")});
    Session failing(run({"--check"}));
    EXPECT_EQ(failing.wait_exit(), 255);
    const std::vector<std::string> failing_lines = lines_of(failing.output());
    ASSERT_EQ(failing_lines.size(), 3u) << failing.output();
    EXPECT_EQ(failing_lines[1].rfind("FAIL console and driver: ", 0), 0u);
    expect_holder_words(failing_lines.back(), warn, holder, after);
    fake.on(cmd::parameters, {out(parameters_answer)});

    quit(*menu);
    Session alone(run({"--check"}));
    EXPECT_EQ(alone.wait_exit(), 0);
    std::string without_holder;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        without_holder += lines[i];
    EXPECT_EQ(alone.output(), without_holder);
}

TEST_F(LockTest, CheckBesideARunWaitsForNothing)
{
    Holder holder{};
    std::unique_ptr<Session> run_session = hold_in_a_run(&holder);
    Session check(run({"--check", "--timeout=0"}));
    EXPECT_EQ(check.wait_exit(), 0);
    EXPECT_EQ(check.errors(), "");
    EXPECT_FALSE(run_session->exited());
    const std::vector<std::string> lines = lines_of(check.output());
    ASSERT_FALSE(lines.empty());
    expect_holder_words(lines.back(), "warn node lock: held by ", holder,
                        "; action runs give up after their --timeout (10 s by default) and a menu "
                        "waits without limit; " +
                            holder.end() + "\n");
    let_the_run_go();
    EXPECT_EQ(run_session->wait_exit(), 0);
}

// ---- Holders of every kind ---------------------------------------------------------

// A run whose console has ended, and which has not started its next one,
// is between consoles: stopped before it collects the console it waited
// on, which is then killed.
TEST_F(LockTest, RunWhoseConsoleEndedIsBetweenConsoles)
{
    Holder holder{};
    std::unique_ptr<Session> run_session = hold_in_a_run(&holder);
    ASSERT_TRUE(run_session->signal(SIGSTOP));
    ASSERT_TRUE(within(hang_guard, [&] { return state_of(holder.pid) == 'T'; }));
    const std::vector<pid_t> consoles = children_of(holder.pid);
    ASSERT_EQ(consoles.size(), 1u);
    ASSERT_EQ(kill(consoles[0], SIGKILL), 0);
    ASSERT_TRUE(within(hang_guard, [&] { return state_of(consoles[0]) == 'Z'; }));
    holder.doing = ", between consoles";

    Session waiting(run({"--timeout=0", "--write"}));
    expect_holder_words(first_error_line(waiting), "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it to end; " + holder.end() + "\n");
    let_the_run_go();
    ASSERT_TRUE(run_session->signal(SIGCONT));
    EXPECT_EQ(run_session->wait_exit(), 255);  // its console was killed
    EXPECT_EQ(waiting.wait_exit(), 0);
}

// A menu on a terminal is named with its terminal and how long that has
// been idle, for an operator to find the session left open.
TEST_F(LockTest, MenuOnATerminalIsNamedWithItsTerminal)
{
    Holder holder{"a menu", 0, time(nullptr), 0};
    SessionOptions options = run({});
    options.input = Input::terminal;
    Session menu_session(options);
    ASSERT_TRUE(menu_session.expect(menu_prompt));
    holder.pid = menu_session.pid();
    holder.not_after = time(nullptr);
    const std::string terminal = descriptor_of(holder.pid, 0);
    ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
    holder.doing = literally(", on " + terminal.substr(sizeof "/dev/" - 1)) + ", idle [0-9]+ (s|min)";
    fake.clear_log();

    Session waiting(run({"--timeout=0", "--write"}));
    expect_holder_words(first_error_line(waiting), "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it to end; " + holder.end() + "\n");
    EXPECT_EQ(fake.commands(), Commands{});
    menu_session.send_line("0");
    EXPECT_EQ(menu_session.wait_exit(), 0);
    EXPECT_EQ(waiting.wait_exit(), 0);
}

// Any other program that holds the lock is named by its own name, not as
// an action run, in the waiting lines and in --check's.
TEST_F(LockTest, LockTakenByFlockIsNamedByItsProgram)
{
    const std::optional<std::string> flock = find_in_path("flock");
    if (!flock)
        GTEST_SKIP() << "flock (util-linux) is not installed";
    SessionOptions options = run({});
    options.argv = {*flock, "-x", fake.dir().file("kedo2-tune.lock"), "-c", "echo held && exec sleep 60"};
    Holder holder{"flock", 0, time(nullptr), 0, ""};
    Session holding(options);
    ASSERT_TRUE(holding.expect("held\n"));
    holder.pid = holding.pid();
    holder.not_after = time(nullptr);

    Session waiting(run({"--timeout=1", "--write"}));
    EXPECT_EQ(waiting.wait_exit(), 255);
    const std::vector<std::string> lines = lines_of(waiting.errors());
    ASSERT_EQ(lines.size(), 2u) << waiting.errors();
    expect_holder_words(lines[0], "kedo2-tune: the node is locked by ", holder,
                        "; waiting for it, at most 1 s; " + holder.end() + "\n");
    expect_holder_words(lines[1], "kedo2-tune: the node is still locked after 1 s by ", holder,
                        "; nothing was sent; try again once it ends or, " + holder.end() + "\n");
    EXPECT_EQ(fake.commands(), Commands{});

    Session check(run({"--check"}));
    EXPECT_EQ(check.wait_exit(), 0);
    const std::vector<std::string> findings = lines_of(check.output());
    ASSERT_FALSE(findings.empty());
    expect_holder_words(findings.back(), "warn node lock: held by ", holder,
                        "; action runs give up after their --timeout (10 s by default) and a menu "
                        "waits without limit; " +
                            holder.end() + "\n");
}

// A holder in a pid namespace of its own is not in this one's list of
// locks: the run says it cannot be shown, and how to find it.
TEST_F(LockTest, HolderInAnotherPidNamespaceIsToldAsNotShown)
{
    const std::optional<std::string> unshare = find_in_path("unshare");
    if (!unshare)
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    std::vector<std::string> apart = {*unshare, "--pid", "--fork", "--mount-proc"};
    if (geteuid() != 0)
        apart.insert(apart.begin() + 1, "--map-root-user");
    SessionOptions probe = run({});
    probe.argv = apart;
    probe.argv.emplace_back("true");
    Session probing(probe);
    if (probing.wait_exit() != 0)
        GTEST_SKIP() << "no pid namespace of its own here: " << probing.errors();

    Holder holder{};
    std::unique_ptr<Session> menu_session = open_menu(&holder);
    fake.clear_log();
    SessionOptions options = run({});
    options.argv = apart;
    // The line comes after a second, which the limit leaves room for.
    for (const char* argument : {fake_menu_program(), "--timeout=4", "--write"})
        options.argv.emplace_back(argument);
    Session waiting(options);
    EXPECT_EQ(waiting.wait_exit(), 255);
    const std::string holder_words =
        "a process that is not shown here (in another pid namespace, or one that ended and left "
        "the lock to a child)";
    const std::string end = "if it is stuck, find it with lslocks where it is shown, and end it\n";
    EXPECT_EQ(waiting.errors(), "kedo2-tune: the node is locked by " + holder_words +
                                    "; waiting for it, at most 4 s; " + end +
                                    "kedo2-tune: the node is still locked after 4 s by " +
                                    holder_words + "; nothing was sent; try again once it ends or, " + end);
    EXPECT_EQ(fake.commands(), Commands{});
    quit(*menu_session);
}

// --show reads, as --check does: it neither waits for the run nor holds
// the lock itself.
TEST_F(LockTest, ShowBesideARunWaitsForNothing)
{
    Holder holder{};
    std::unique_ptr<Session> run_session = hold_in_a_run(&holder);
    Session show(run({"--show", "--timeout=0"}));
    EXPECT_EQ(show.wait_exit(), 0);
    EXPECT_EQ(show.errors(), "");
    EXPECT_EQ(show.output(), "device=usb0\ndevices=usb0,usb1\necho=off\ncos=unkeyed\n");
    EXPECT_FALSE(run_session->exited());
    let_the_run_go();
    EXPECT_EQ(run_session->wait_exit(), 0);
}

// ---- Lock files that cannot be had ----------------------------------------------

struct UnusableCase {
    const char* name;
    // Puts what is in the way at the returned path, in `dir`.
    std::function<std::string(const TempDir& dir)> put;
    std::string reason;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableLockFile : public LockTest, public ::testing::WithParamInterface<UnusableCase> {
protected:
    SessionOptions on_lock_file(const std::string& path, std::vector<std::string> arguments) const
    {
        SessionOptions options = run(std::move(arguments));
        options.env = with(options.env, test_lock_variable, path);
        return options;
    }

    TempDir dir_;
};

// A menu says so once and goes on; an action run ends with 255 and sends
// nothing. Nothing is made or changed where the lock file would be.
TEST_P(UnusableLockFile, MenuGoesOnAndActionRunSendsNothing)
{
    const UnusableCase& c = GetParam();
    const std::string path = c.put(dir_);
    const std::string line = "kedo2-tune: cannot use the lock file " + path + ": " + c.reason;
    struct stat before {};
    const bool existed = lstat(path.c_str(), &before) == 0;

    Session action(on_lock_file(path, {"--write"}));
    EXPECT_EQ(action.wait_exit(), 255);
    EXPECT_EQ(action.output(), "");
    EXPECT_EQ(action.errors(), line + "; nothing was sent\n");
    EXPECT_EQ(fake.commands(), Commands{});

    Session menu_session(on_lock_file(path, {}));
    EXPECT_TRUE(menu_session.expect(menu_prompt));
    menu_session.send_line("0");
    EXPECT_EQ(menu_session.wait_exit(), 0);
    EXPECT_EQ(menu_session.errors(), line + "; the menu goes on without the lock\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::show_active}));

    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after) == 0, existed);
    if (existed) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableLockFile,
    ::testing::Values(
        UnusableCase{"SymbolicLink",
                     [](const TempDir& dir) {
                         EXPECT_TRUE(write_file(dir.file("target"), "the target\n"));
                         EXPECT_EQ(symlink(dir.file("target").c_str(), dir.file("lock").c_str()), 0);
                         return dir.file("lock");
                     },
                     "it is a symbolic link"},
        UnusableCase{"DanglingSymbolicLink",
                     [](const TempDir& dir) {
                         EXPECT_EQ(symlink(dir.file("missing").c_str(), dir.file("lock").c_str()), 0);
                         return dir.file("lock");
                     },
                     "it is a symbolic link"},
        UnusableCase{"Fifo",
                     [](const TempDir& dir) {
                         EXPECT_EQ(mkfifo(dir.file("lock").c_str(), 0644), 0);
                         return dir.file("lock");
                     },
                     "it is a FIFO, not a regular file"},
        UnusableCase{"Folder",
                     [](const TempDir& dir) {
                         EXPECT_EQ(mkdir(dir.file("lock").c_str(), 0755), 0);
                         return dir.file("lock");
                     },
                     "it is a folder, not a regular file"},
        UnusableCase{"FolderThatDoesNotExist",
                     [](const TempDir& dir) { return dir.file("none/lock"); },
                     "cannot create it: its folder does not exist"}),
    CaseName{});

// The symbolic link's target and the dangling link's are left alone.
TEST_F(LockTest, SymbolicLinkIsNeverFollowed)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("target"), "the target\n"));
    ASSERT_EQ(chmod(dir.file("target").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("lock").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    for (const char* name : {"lock", "dangling"}) {
        SessionOptions options = run({"--write"});
        options.env = with(options.env, test_lock_variable, dir.file(name));
        Session session(options);
        EXPECT_EQ(session.wait_exit(), 255);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    struct stat status {};
    ASSERT_EQ(stat(dir.file("target").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(dir.file("target")), "the target\n");
}

// ---- The file itself ------------------------------------------------------------

// A new file is made 0644 whatever the umask, and nothing is written in it.
TEST_F(LockTest, NewFileIsMadeWithMode0644AndLeftEmpty)
{
    TempDir dir;
    const std::string path = dir.file("kedo2-tune.lock");
    SessionOptions options = run({});
    options.argv = {"/bin/sh", "-c", "umask 077 && exec " + shell_quoted(fake_menu_program()) + " --write"};
    options.env = with(options.env, test_lock_variable, path);
    Session session(options);
    EXPECT_EQ(session.wait_exit(), 0) << session.errors();
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_uid, geteuid());
}

// Made first by another user (the PBX's, say), with something in it, in a
// sticky folder such as /run/lock: it serves, and is left as it was.
TEST_F(LockTest, FileAnotherUserMadeServesAndIsLeftAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user here";
    constexpr uid_t other = 65534;
    TempDir dir;
    const std::string folder = dir.file("run-lock");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string path = folder + "/kedo2-tune.lock";
    const std::string contents = "made by the PBX's user\n";
    ASSERT_TRUE(write_file(path, contents));
    ASSERT_EQ(chown(path.c_str(), other, other), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const auto on_it = [&](std::vector<std::string> arguments) {
        SessionOptions options = run(std::move(arguments));
        options.env = with(options.env, test_lock_variable, path);
        return options;
    };
    Holder holder{"a menu", 0, time(nullptr), 0, ", with no terminal"};
    Session menu_session(on_it({}));
    ASSERT_TRUE(menu_session.expect(menu_prompt));
    holder.pid = menu_session.pid();
    holder.not_after = time(nullptr);
    Session action(on_it({"--timeout=1", "--write"}));
    EXPECT_EQ(action.wait_exit(past_the_limit), 255);
    const std::vector<std::string> lines = lines_of(action.errors());
    ASSERT_EQ(lines.size(), 2u) << action.errors();
    expect_holder_words(lines[1], "kedo2-tune: the node is still locked after 1 s by ", holder,
                        "; nothing was sent; try again once it ends or, " + holder.end() + "\n");
    quit(menu_session);

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, other);
    EXPECT_EQ(after.st_gid, other);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(path), contents);
}

// Held open for reading only, and close-on-exec: no console inherits it.
TEST_F(LockTest, DescriptorIsReadOnlyAndNoConsoleInheritsIt)
{
    fake.on(cmd::print_values, {list_fds});
    Holder holder{};
    std::unique_ptr<Session> menu_session = open_menu(&holder);
    const std::string path = fake.dir().file("kedo2-tune.lock");
    struct stat lock_file {};
    ASSERT_EQ(stat(path.c_str(), &lock_file), 0) << path;
    const std::string proc = "/proc/" + std::to_string(menu_session->pid());
    int lock_fd = -1;
    for (const auto& [fd, target] : open_descriptors(menu_session->pid())) {
        struct stat status {};
        if (stat((proc + "/fd/" + std::to_string(fd)).c_str(), &status) == 0 &&
            status.st_dev == lock_file.st_dev && status.st_ino == lock_file.st_ino)
            lock_fd = fd;
    }
    ASSERT_NE(lock_fd, -1) << "the menu does not hold " << path << " open";
    const std::string info = read_file(proc + "/fdinfo/" + std::to_string(lock_fd));
    const std::size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos) << info;
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY)) << info;
    EXPECT_NE(flags & O_CLOEXEC, 0u) << info;

    menu_session->send_line("P");
    EXPECT_EQ(menu_session->read_until(menu_prompt).rfind(standard_fds_answer, 0), 0u);
    quit(*menu_session);
}

// ---- The demo ---------------------------------------------------------------------

// Its lock lies beside its simulator's state: demos on one state lock one
// another out, on another state they do not.
class DemoLock : public DemoOnSim {};

TEST_F(DemoLock, LiesBesideTheSimulatorsState)
{
    Holder holder{"a menu", 0, time(nullptr), 0, ", with no terminal"};
    SessionOptions menu_options = demo();
    menu_options.env = with(menu_options.env, "SUDO_USER", "");
    Session menu_session(menu_options);
    ASSERT_TRUE(menu_session.expect(menu_prompt));
    holder.pid = menu_session.pid();
    holder.not_after = time(nullptr);
    struct stat status {};
    ASSERT_EQ(stat((state_path() + ".kedo2-tune.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    Session refused(demo({"--timeout=1", "--write"}));
    EXPECT_EQ(refused.wait_exit(past_the_limit), 255);
    const std::vector<std::string> lines = lines_of(refused.errors());
    ASSERT_EQ(lines.size(), 2u) << refused.errors();
    expect_holder_words(lines[1], "kedo2-tune-demo: the node is still locked after 1 s by ", holder,
                        "; nothing was sent; try again once it ends or, " + holder.end() + "\n");

    TempDir other;
    Session elsewhere({{demo_program(), "--timeout=1", "--write"}, sim_environment(other.file("state")),
                       Input::pipe});
    EXPECT_EQ(elsewhere.wait_exit(), 0) << elsewhere.errors();

    menu_session.send_line("0");
    EXPECT_EQ(menu_session.wait_exit(), 0);
    EXPECT_EQ(menu_session.errors(), "");
}

// Where the lock beside the state cannot be had, the line says what the
// simulator says: that KEDO2_SIM_STATE names a state file in a folder the
// user may write.
TEST_F(DemoLock, StateInAFolderThatDoesNotExistIsToldToNameAnother)
{
    const std::string state = dir_.file("none/state");
    const std::string line = "kedo2-tune-demo: cannot use the lock file " + state +
                             ".kedo2-tune.lock: cannot create it: its folder does not exist";
    const std::string advice =
        "; set KEDO2_SIM_STATE to a state file in a folder you may write "
        "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)\n";

    Session action({{demo_program(), "--write"}, sim_environment(state), Input::pipe});
    EXPECT_EQ(action.wait_exit(), 255);
    EXPECT_EQ(action.output(), "");
    EXPECT_EQ(action.errors(), line + "; nothing was sent" + advice);

    Session menu_session({{demo_program()}, sim_environment(state), Input::pipe});
    EXPECT_TRUE(menu_session.expect(menu_prompt));
    menu_session.send_line("0");
    EXPECT_EQ(menu_session.wait_exit(), 0);
    EXPECT_EQ(menu_session.errors(), line + "; the menu goes on without the lock" + advice);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("none")));
}

// ---- The user behind a process ------------------------------------------------------

// A child that runs `sleep` with the environment `env`, as `uid` when
// given (as root), its login uid set first when `login` is given. Ended
// and collected with the test.
class Child {
public:
    Child(const std::vector<std::string>& env, std::optional<uid_t> uid, std::optional<uid_t> login)
    {
        const std::optional<std::string> sleep = find_in_path("sleep");
        if (!sleep) {
            problem_ = "sleep is not installed";
            return;
        }
        std::vector<char*> envp;
        for (const std::string& entry : env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const std::string login_text = login ? std::to_string(*login) : "";
        int report[2];
        if (pipe2(report, O_CLOEXEC) == -1) {
            problem_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            char why = 0;
            if (login) {
                const int fd = open("/proc/self/loginuid", O_WRONLY);
                if (fd == -1 || write(fd, login_text.data(), login_text.size()) !=
                                    static_cast<ssize_t>(login_text.size()))
                    why = 'L';
                if (fd != -1)
                    close(fd);
            }
            if (why == 0 && uid && (setgid(*uid) != 0 || setuid(*uid) != 0))
                why = 'U';
            if (why == 0) {
                char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
                execve(sleep->c_str(), argv, envp.data());
                why = 'E';
            }
            (void)!write(report[1], &why, 1);
            _exit(1);
        }
        close(report[1]);
        if (pid_ == -1) {
            close(report[0]);
            problem_ = std::string("fork: ") + std::strerror(errno);
            return;
        }
        // The report's end closes at the exec, or brings why it failed.
        char why = 0;
        ssize_t got;
        do {
            got = read(report[0], &why, 1);
        } while (got == -1 && errno == EINTR);
        close(report[0]);
        if (got == 1)
            problem_ = why == 'L' ? "the kernel does not let a login uid be set here"
                       : why == 'U' ? "cannot become the user"
                                    : "cannot run sleep";
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Why it does not run `sleep`; empty when it does.
    const std::string& problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string problem_;
};

std::string formatted(const ProcessUser& user)
{
    char text[formatted_user_size];
    format_user(user, text, sizeof text);
    return text;
}

// A uid without a name in the password database.
uid_t unnamed_uid()
{
    uid_t uid = 4242;
    while (getpwuid(uid) != nullptr)
        ++uid;
    return uid;
}

struct UserCase {
    const char* name;
    std::vector<std::string> env;  // the child's whole environment
    bool as_root;                  // the child's real user is root (the test is root)
    std::optional<uid_t> become;   // or it becomes this user (the test is root)
    std::string words;             // how the program words the user
    UserSource source;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

// Rule 2 and 3 rows: they hold only where the session has no login uid,
// which would come first.
std::vector<UserCase> user_cases()
{
    const uid_t unnamed = unnamed_uid();
    const std::string self = user_words(getuid());
    const bool root = getuid() == 0;
    return {
        {"SudoUserOfARootProcess", {"SUDO_USER=alice", "SUDO_UID=4242", "SUDO_GID=4242"}, true,
         std::nullopt, "alice (uid 4242) through sudo", UserSource::sudo},
        {"SudoUserWithoutItsNumber", {"SUDO_USER=root"}, true, std::nullopt,
         "root (uid 0) through sudo", UserSource::sudo},
        {"SudoUserWithControlCharacters", {"SUDO_USER=eve\r\x1b[2K", "SUDO_UID=4242"}, true,
         std::nullopt, "eve\\r\\x1b[2K (uid 4242) through sudo", UserSource::sudo},
        {"EmptySudoUserIsNone", {"SUDO_USER=", "SUDO_UID=4242"}, true, std::nullopt, "root (uid 0)",
         UserSource::real},
        {"NoSudoUser", {"HOME=/"}, true, std::nullopt, "root (uid 0)", UserSource::real},
        // Anyone may set SUDO_USER: a user who does is himself.
        {"UserWhoSetsSudoUserHimself", {"SUDO_USER=root", "SUDO_UID=0"}, false,
         root ? std::optional<uid_t>(65534) : std::nullopt, root ? user_words(65534) : self,
         UserSource::real},
        {"NumberWithoutAName", {"SUDO_USER=alice"}, false,
         root ? std::optional<uid_t>(unnamed) : std::nullopt,
         root ? "uid " + std::to_string(unnamed) : self, UserSource::real},
    };
}

class UserOfAnotherProcess : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserOfAnotherProcess, IsToldByTheRulesInOrder)
{
    const UserCase& c = GetParam();
    if (login_uid())
        GTEST_SKIP() << "this session has a login uid, which comes before these rules";
    if (c.as_root && getuid() != 0)
        GTEST_SKIP() << "only a test run as root can start a root process";
    Child child(c.env, c.become, std::nullopt);
    ASSERT_EQ(child.problem(), "");
    const ProcessUser user = user_of_process(child.pid());
    EXPECT_EQ(formatted(user), c.words);
    EXPECT_EQ(user.source, c.source);
}

INSTANTIATE_TEST_SUITE_P(Rules, UserOfAnotherProcess, ::testing::ValuesIn(user_cases()), CaseName{});

// The login uid comes first, SUDO_USER or not.
TEST(UserOfProcess, LoginUidComesFirstWhereTheKernelSetIt)
{
    const uid_t login = unnamed_uid();
    if (login_uid()) {
        Child child({"SUDO_USER=alice", "SUDO_UID=4242"}, std::nullopt, std::nullopt);
        ASSERT_EQ(child.problem(), "");
        const ProcessUser user = user_of_process(child.pid());
        EXPECT_EQ(user.source, UserSource::login);
        EXPECT_EQ(formatted(user), user_words(*login_uid()));
        return;
    }
    if (getuid() != 0)
        GTEST_SKIP() << "this session has no login uid, and only root may set one";
    Child child({"SUDO_USER=alice", "SUDO_UID=4242"}, std::nullopt, login);
    if (!child.problem().empty())
        GTEST_SKIP() << child.problem();
    const ProcessUser user = user_of_process(child.pid());
    EXPECT_EQ(user.source, UserSource::login);
    EXPECT_EQ(formatted(user), "uid " + std::to_string(login));
}

// This process: the same rules, from its own environment.
TEST(UserOfProcess, ThisProcessByItsOwnEnvironment)
{
    // The test's own SUDO_ variables are put back as they were.
    std::vector<std::pair<const char*, std::optional<std::string>>> kept;
    for (const char* name : {"SUDO_USER", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        kept.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("SUDO_USER", "mallory", 1);
    unsetenv("SUDO_UID");
    const ProcessUser user = user_of_process(0);
    const ProcessUser by_pid = user_of_process(getpid());
    for (const auto& [name, value] : kept) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    EXPECT_EQ(formatted(user), formatted(by_pid));
    if (login_uid())
        EXPECT_EQ(formatted(user), user_words(*login_uid()));
    else if (getuid() == 0)
        EXPECT_EQ(formatted(user), "mallory through sudo");
    else
        EXPECT_EQ(formatted(user), user_words(getuid()));
}

TEST(UserOfProcess, ProcessThatIsGoneIsAnUnknownUser)
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const ProcessUser user = user_of_process(gone);
    EXPECT_EQ(user.source, UserSource::unknown);
    EXPECT_EQ(formatted(user), "an unknown user");
}

}  // namespace
}  // namespace kedo2::test
