// The node lock: flock(2) on the lock file, and who holds it, from
// /proc/locks and the holder's /proc entry.
#include "node/lock.h"

#include "console/messages.h"
#include "node/user.h"
#include "run/limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// O_NOCTTY: a terminal put there does not become this program's.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t lock_file_mode = 0644;
constexpr long poll_cycle_ns = 100'000'000L;
// A wait whose holder the kernel does not name says so after this many
// cycles: sooner, the lock may just have been let go.
constexpr int unnamed_cycles_before_telling = 10;

constexpr std::size_t reason_size = 256;                       // why a lock file cannot be used
constexpr std::size_t shown_path_size = 1024;                  // its path escaped, cut if need be
constexpr std::size_t proc_text_size = 4096;                   // a /proc file or a line of one
constexpr std::size_t program_name_size = 16;                  // the kernel's comm
constexpr std::size_t shown_command_size = escaped_size(255);  // cut if need be

// ---- The file ------------------------------------------------------------

// What a file that is not a regular one is, in a reason's words.
const char* kind_of_file(mode_t mode)
{
    return S_ISDIR(mode)                    ? "a folder, not a regular file"
           : S_ISFIFO(mode)                 ? "a FIFO, not a regular file"
           : S_ISSOCK(mode)                 ? "a socket, not a regular file"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device, not a regular file"
                                            : "not a regular file";
}

// Opens the lock file, making it when it is missing. Without O_CREAT
// first: in a sticky folder such as /run/lock, fs.protected_regular
// refuses O_CREAT on a file that another user made, even one that exists.
// Returns the descriptor with `status` filled, or -1 with `reason` set.
int open_lock_file(const char* path, struct stat* status, char* reason, std::size_t size)
{
    int fd = open(path, open_flags);
    if (fd == -1 && errno == ENOENT) {
        fd = open(path, open_flags | O_CREAT | O_EXCL, lock_file_mode);
        if (fd != -1)
            (void)fchmod(fd, lock_file_mode);  // against the umask
        else if (errno == EEXIST)
            fd = open(path, open_flags);  // made by another meanwhile: opened as it is
        else {
            const char* why = errno == ENOENT    ? "its folder does not exist"
                              : errno == ENOTDIR ? "a part of its path is not a folder"
                                                 : std::strerror(errno);
            (void)std::snprintf(reason, size, "cannot create it: %s", why);
            return -1;
        }
    }
    if (fd == -1) {
        if (errno == ELOOP)
            (void)std::snprintf(reason, size, "it is a symbolic link");
        else
            (void)std::snprintf(reason, size, "cannot open it: %s", std::strerror(errno));
        return -1;
    }
    const bool looked = fstat(fd, status) == 0;
    if (looked && S_ISREG(status->st_mode))
        return fd;
    if (looked)
        (void)std::snprintf(reason, size, "it is %s", kind_of_file(status->st_mode));
    else
        (void)std::snprintf(reason, size, "cannot look at it: %s", std::strerror(errno));
    close(fd);
    return -1;
}

// ---- What /proc tells of a process ------------------------------------------

struct ProcStat {
    char name[program_name_size];  // comm, as the kernel keeps it
    long terminal;                 // tty_nr: its controlling terminal's device, 0 for none
    time_t started;                // on the wall clock
};

// From /proc/PID/stat. The name in parentheses may hold blanks and
// parentheses: the fields are counted from the last ')'.
bool read_proc_stat(pid_t pid, ProcStat* stat)
{
    char text[proc_text_size];
    if (read_proc_file(text, sizeof text, "/proc/%d/stat", static_cast<int>(pid)) <= 0)
        return false;
    const char* open = std::strchr(text, '(');
    char* close = std::strrchr(text, ')');
    if (open == nullptr || close == nullptr || close < open)
        return false;
    *close = '\0';
    (void)std::snprintf(stat->name, sizeof stat->name, "%s", open + 1);
    // Field 3 (the state) follows the name; 7 is tty_nr, 22 the start time
    // in clock ticks since boot.
    constexpr int terminal_field = 7;
    constexpr int start_field = 22;
    const char* field = close + 2;
    for (int number = 3; number < start_field; ++number) {
        if (number == terminal_field)
            stat->terminal = std::strtol(field, nullptr, 10);
        field = std::strchr(field, ' ');
        if (field == nullptr)
            return false;
        ++field;
    }
    const unsigned long long ticks = std::strtoull(field, nullptr, 10);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    timespec since_boot{};
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_REALTIME, &now) == -1 ||
        clock_gettime(CLOCK_BOOTTIME, &since_boot) == -1)
        return false;
    stat->started =
        now.tv_sec - (since_boot.tv_sec - static_cast<time_t>(ticks / ticks_per_second));
    return true;
}

// ---- The holder's words -------------------------------------------------------

// Adds the formatted text to the end of `out` (room for `size` bytes),
// cut to fit.
__attribute__((format(printf, 3, 4))) void append(char* out, std::size_t size, const char* format,
                                                  ...)
{
    const std::size_t used = std::strlen(out);
    std::va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(out + used, size - used, format, arguments);
    va_end(arguments);
}

// "12 s", "31 min", "2 h 5 min", "3 days": how long since `since`.
void append_time_since(time_t since, char* out, std::size_t size)
{
    constexpr long minute = 60;
    constexpr long hour = 60 * minute;
    constexpr long two_days = 48 * hour;
    const time_t now = time(nullptr);
    const long seconds = since > now ? 0 : static_cast<long>(now - since);
    if (seconds < minute)
        append(out, size, "%ld s", seconds);
    else if (seconds < hour)
        append(out, size, "%ld min", seconds / minute);
    else if (seconds < two_days)
        append(out, size, "%ld h %ld min", seconds / hour, seconds % hour / minute);
    else
        append(out, size, "%ld days", seconds / (two_days / 2));
}

// What an action run is doing: waiting on the console command of its
// child that runs the PBX (argv "asterisk" "-rx" COMMAND, as the runner
// starts it), and for how long; or it is between consoles.
void append_console(pid_t pid, char* out, std::size_t size)
{
    char children[proc_text_size];  // "" when none is shown: between consoles
    const int number = static_cast<int>(pid);
    (void)read_proc_file(children, sizeof children, "/proc/%d/task/%d/children", number, number);
    constexpr char console_start[] = "asterisk\0-rx";
    char* rest = nullptr;
    for (char* word = strtok_r(children, " ", &rest); word != nullptr;
         word = strtok_r(nullptr, " ", &rest)) {
        const auto child = static_cast<pid_t>(std::strtol(word, nullptr, 10));
        char command_line[proc_text_size];
        ProcStat stat{};
        if (read_proc_file(command_line, sizeof command_line, "/proc/%d/cmdline",
                           static_cast<int>(child)) > static_cast<long>(sizeof console_start) &&
            std::memcmp(command_line, console_start, sizeof console_start) == 0 &&
            read_proc_stat(child, &stat)) {
            char shown[shown_command_size];
            escape_text(command_line + sizeof console_start, shown, sizeof shown);
            append(out, size, ", waiting on \"%s\" for ", shown);
            append_time_since(stat.started, out, size);
            return;
        }
    }
    append(out, size, ", between consoles");
}

// A menu's terminal, from its device number, and how long it has been
// idle: since its device's access time, as w(1) tells it. A
// pseudo-terminal (majors 136 to 143) is "pts/N"; any other, a console or
// a serial line, is its device number.
void append_terminal(long terminal, char* out, std::size_t size)
{
    if (terminal == 0) {
        append(out, size, ", with no terminal");
        return;
    }
    const auto device = static_cast<dev_t>(terminal);
    constexpr unsigned first_pty_major = 136;
    constexpr unsigned last_pty_major = 143;
    constexpr unsigned pty_minors = 256;
    const unsigned number = major(device);
    if (number < first_pty_major || number > last_pty_major) {
        append(out, size, ", on the terminal %u:%u", number, minor(device));
        return;
    }
    const unsigned pty = (number - first_pty_major) * pty_minors + minor(device);
    append(out, size, ", on pts/%u", pty);
    char path[sizeof "/dev/pts/4294967295"];
    struct stat status {};
    (void)std::snprintf(path, sizeof path, "/dev/pts/%u", pty);
    if (stat(path, &status) == 0 && status.st_rdev == device) {
        append(out, size, ", idle ");
        append_time_since(status.st_atime, out, size);
    }
}

// Words for process `pid`, which holds the lock (`exclusive` or shared):
// this program by its name, where the kind of lock it holds tells a menu
// from a run (never the file); any other by its own name.
void describe(pid_t pid, bool exclusive, LockHolder* holder)
{
    ProcStat stat{};
    if (pid <= 0 || !read_proc_stat(pid, &stat)) {
        append(holder->words, sizeof holder->words,
               "a process that is not shown here (in another pid namespace, or one that ended "
               "and left the lock to a child)");
        (void)std::snprintf(holder->advice, sizeof holder->advice,
                            "if it is stuck, find it with lslocks where it is shown, and end it");
        return;
    }
    ProcStat own{};
    const bool ours = read_proc_stat(getpid(), &own) && std::strcmp(own.name, stat.name) == 0;
    const bool menu = ours && !exclusive;
    char program[escaped_size(program_name_size)];
    escape_text(stat.name, program, sizeof program);
    char user[formatted_user_size];
    format_user(user_of_process(pid), user, sizeof user);
    append(holder->words, sizeof holder->words, "%s (pid %d) of %s",
           menu   ? "a menu"
           : ours ? "an action run"
                  : program,
           static_cast<int>(pid), user);
    char since[sizeof ", since -2147483648-12-31 23:59:59"] = "";
    tm local{};
    if (localtime_r(&stat.started, &local) != nullptr)
        (void)std::strftime(since, sizeof since, ", since %Y-%m-%d %H:%M:%S", &local);
    append(holder->words, sizeof holder->words, "%s", since);
    if (menu)
        append_terminal(stat.terminal, holder->words, sizeof holder->words);
    else if (ours)
        append_console(pid, holder->words, sizeof holder->words);
    (void)std::snprintf(holder->advice, sizeof holder->advice, "if it %s, end it: kill %d",
                        menu ? "was left open" : "is stuck", static_cast<int>(pid));
}

// ---- The kernel's list of locks ------------------------------------------------

// One flock(2) entry of /proc/locks for the file's inode.
struct LockLine {
    bool exclusive;
    long pid;
    bool on_device;  // on the file's device too
};

// "3: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF" (the device numbers
// in hexadecimal); a lock that is waited for ("3: -> FLOCK ...") and any
// other kind of lock is not taken, nor an entry of another inode.
bool read_lock_line(char* line, const struct stat& file, LockLine* entry)
{
    constexpr std::size_t words_used = 6;  // the number to the file
    constexpr int hexadecimal = 16;
    char* rest = nullptr;
    const char* words[words_used] = {strtok_r(line, " \t\n", &rest)};
    for (std::size_t i = 1; i < words_used; ++i)
        words[i] = strtok_r(nullptr, " \t\n", &rest);
    if (words[words_used - 1] == nullptr || std::strcmp(words[1], "FLOCK") != 0)
        return false;
    char* end = nullptr;
    const unsigned long major_number = std::strtoul(words[words_used - 1], &end, hexadecimal);
    const unsigned long minor_number = *end == ':' ? std::strtoul(end + 1, &end, hexadecimal) : 0;
    if (*end != ':' || std::strtoull(end + 1, nullptr, 10) != file.st_ino)
        return false;
    entry->exclusive = std::strcmp(words[3], "WRITE") == 0;
    entry->pid = std::strtol(words[4], nullptr, 10);
    entry->on_device = major_number == major(file.st_dev) && minor_number == minor(file.st_dev);
    return true;
}

// The entries of /proc/locks for one file, each holder counted once. The
// kernel makes the list a page at a time, anew for each read, so while
// other locks are taken and let go a long list can show an entry twice, or
// leave one out: it is read more than once, and what any pass shows counts.
constexpr int lock_list_passes = 5;
// Holders told apart: more than enough for the menus open on one node.
constexpr int holders_told_apart = 16;

struct Matches {
    LockLine first;
    int count;
    long pids[holders_told_apart];  // the holders counted, as far as there is room
};

// Whether `pid` was counted already; else it is from now on.
bool counted_before(Matches* matches, long pid)
{
    const int kept = std::min(matches->count, static_cast<int>(std::size(matches->pids)));
    if (std::find(matches->pids, matches->pids + kept, pid) != matches->pids + kept)
        return true;
    if (kept < static_cast<int>(std::size(matches->pids)))
        matches->pids[kept] = pid;
    return false;
}

// The holder of the lock on `file` that counts (for a shared wait only an
// exclusive holder keeps it from being had), from /proc/locks alone (read
// as Matches says), the entries on the file's device first. Where the
// kernel words the device otherwise than stat does (overlayfs, btrfs), the
// inode alone is taken: the worst a wrong match can do is put a wrong name in a
// waiting line, never take or let go a lock, which flock itself decides.
// False, with `holder` worded as one not shown here, when the kernel lists
// none.
bool find_holder(const struct stat& file, bool exclusive_only, LockHolder* holder)
{
    Matches on_device{};
    Matches inode_only{};
    for (int pass = 0; pass < lock_list_passes; ++pass) {
        FILE* locks = std::fopen("/proc/locks", "re");
        if (locks == nullptr)
            break;
        char line[proc_text_size];
        LockLine entry{};
        while (std::fgets(line, sizeof line, locks) != nullptr) {
            if (!read_lock_line(line, file, &entry) || (exclusive_only && !entry.exclusive))
                continue;
            Matches& matches = entry.on_device ? on_device : inode_only;
            if (counted_before(&matches, entry.pid))
                continue;
            if (matches.count++ == 0)
                matches.first = entry;
        }
        (void)std::fclose(locks);
    }
    const Matches& chosen = on_device.count > 0 ? on_device : inode_only;
    *holder = LockHolder{true, "", ""};
    holder->exclusive = chosen.count == 0 || chosen.first.exclusive;
    describe(chosen.count > 0 ? static_cast<pid_t>(chosen.first.pid) : 0, holder->exclusive,
             holder);
    const int others = chosen.count - 1;
    if (others > 0)
        append(holder->words, sizeof holder->words, ", and %d more menu%s", others,
               others == 1 ? "" : "s");
    return chosen.count > 0;
}

// ---- Waiting ----------------------------------------------------------------------

// The line for a lock file that cannot be had; returns what take_node_lock
// returns then.
int cannot_have_lock(LockMode mode, const char* path, const char* reason)
{
    char problem[lock_problem_size];
    if (path != nullptr) {
        char shown[shown_path_size];
        escape_text(path, shown, sizeof shown);
        (void)std::snprintf(problem, sizeof problem, "cannot use the lock file %s: %s", shown,
                            reason);
        reason = problem;
    }
    if (mode == LockMode::shared) {
        complain("%s; the menu goes on without the lock%s", reason, lock_file_advice);
        return 0;
    }
    complain("%s; nothing was sent%s", reason, lock_file_advice);
    return -1;
}

enum class Wait {
    held,
    ended,     // the wait gave up or was stopped: its line is on stderr
    unusable,  // flock refused the file: errno says why
};

// Polls for the lock until it is had or, for an exclusive one, the
// deadline passes or a stop signal comes. Says once who holds it; one the
// kernel does not name only after some cycles.
Wait wait_for_lock(int fd, const struct stat& file, LockMode mode)
{
    const bool exclusive = mode == LockMode::exclusive;
    const Deadline deadline = exclusive ? deadline_from_now() : Deadline{{}, true};
    bool told = false;
    LockHolder holder{};
    for (int cycle = 0;; ++cycle) {
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return Wait::held;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Wait::unusable;
        if (exclusive && stop_signal() != 0) {
            char name[signal_name_size];
            name_signal(stop_signal(), name, sizeof name);
            complain("stopped by %s while waiting for the lock; nothing was sent", name);
            return Wait::ended;
        }
        if (exclusive && deadline_passed(deadline)) {
            (void)find_holder(file, false, &holder);
            complain("the node is still locked after %d s by %s; nothing was sent; try again once "
                     "it ends or, %s",
                     time_limit(), holder.words, holder.advice);
            return Wait::ended;
        }
        if (!told &&
            (find_holder(file, !exclusive, &holder) || cycle >= unnamed_cycles_before_telling)) {
            if (!deadline.unlimited)
                complain("the node is locked by %s; waiting for it, at most %d s; %s", holder.words,
                         time_limit(), holder.advice);
            else
                complain("the node is locked by %s; waiting for it to end; %s", holder.words,
                         holder.advice);
            told = true;
        }
        const timespec pause{0, poll_cycle_ns};
        (void)nanosleep(&pause, nullptr);  // a signal cuts it short: the loop looks again
    }
}

}  // namespace

int take_node_lock(LockMode mode)
{
    LockFileName name{};
    if (!find_lock_file(&name, true))
        return cannot_have_lock(mode, nullptr, name.problem);
    char reason[reason_size];
    struct stat file {};
    const int fd = open_lock_file(name.path, &file, reason, sizeof reason);
    if (fd == -1)
        return cannot_have_lock(mode, name.path, reason);
    const Wait waited = wait_for_lock(fd, file, mode);
    if (waited == Wait::held)
        return 0;  // held until the program ends: fd is never closed
    const int error = errno;
    close(fd);
    if (waited == Wait::ended)
        return -1;
    (void)std::snprintf(reason, sizeof reason, "cannot lock it: %s", std::strerror(error));
    return cannot_have_lock(mode, name.path, reason);
}

bool find_node_lock_holder(LockHolder* holder)
{
    LockFileName name{};
    struct stat file {};
    return find_lock_file(&name, false) && lstat(name.path, &file) == 0 && S_ISREG(file.st_mode) &&
           find_holder(file, false, holder);
}
