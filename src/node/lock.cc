// The node lock: flock(2) on the lock file, and who holds it, from
// /proc/locks and the holder's /proc entry.
#include "node/lock.h"

#include "run/limits.h"
#include "console/messages.h"
#include "node/records.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// O_NOCTTY: a terminal put there does not become this program's.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t lock_file_mode = 0644;
constexpr long nanoseconds_per_second = 1'000'000'000L;
constexpr long poll_cycle_ns = nanoseconds_per_second / 10;
// A wait whose holder the kernel does not name says so after this many
// cycles: sooner, the lock may just have been let go.
constexpr int unnamed_cycles_before_telling = 10;

constexpr std::size_t proc_path_size = 64;     // "/proc/PID/stat"
constexpr std::size_t read_chunk_size = 4096;  // a folder's entries
constexpr std::size_t lock_line_size = 256;    // a line of /proc/locks
constexpr std::size_t stat_line_size = 1024;   // /proc/PID/stat
constexpr std::size_t reason_size = 256;       // why a lock file cannot be used
constexpr std::size_t shown_path_size = 1024;  // its path escaped, cut if need be

// ---- The file ------------------------------------------------------------

// What a file that is not a regular one is, in a reason's words.
const char* kind_of_file(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a regular file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

void say_open_error(int error, char* reason, std::size_t size)
{
    if (error == ELOOP)
        (void)std::snprintf(reason, size, "it is a symbolic link");
    else
        (void)std::snprintf(reason, size, "cannot open it: %s", std::strerror(error));
}

void say_create_error(int error, char* reason, std::size_t size)
{
    if (error == ENOENT)
        (void)std::snprintf(reason, size, "cannot create it: its folder does not exist");
    else if (error == ENOTDIR)
        (void)std::snprintf(reason, size, "cannot create it: a part of its path is not a folder");
    else
        (void)std::snprintf(reason, size, "cannot create it: %s", std::strerror(error));
}

// Opens the lock file, making it when it is missing. Without O_CREAT
// first: in a sticky folder such as /run/lock, fs.protected_regular
// refuses O_CREAT on a file that another user made, even one that exists.
// Returns the descriptor with `status` filled, or -1 with `reason` set.
int open_lock_file(const char* path, struct stat* status, char* reason, std::size_t size)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path, open_flags);
        if (fd == -1 && errno == ENOENT) {
            fd = open(path, open_flags | O_CREAT | O_EXCL, lock_file_mode);
            if (fd == -1 && errno == EEXIST)
                continue;  // made by another meanwhile: opened as it is
            if (fd == -1) {
                say_create_error(errno, reason, size);
                return -1;
            }
            (void)fchmod(fd, lock_file_mode);  // against the umask
        }
        if (fd == -1) {
            say_open_error(errno, reason, size);
            return -1;
        }
        if (fstat(fd, status) == -1) {
            (void)std::snprintf(reason, size, "cannot look at it: %s", std::strerror(errno));
            close(fd);
            return -1;
        }
        if (!S_ISREG(status->st_mode)) {
            (void)std::snprintf(reason, size, "%s", kind_of_file(status->st_mode));
            close(fd);
            return -1;
        }
        return fd;
    }
    say_create_error(EEXIST, reason, size);
    return -1;
}

// ---- The kernel's list of locks ------------------------------------------------

struct LockEntry {
    bool exclusive;
    long pid;
    unsigned major;
    unsigned minor;
    unsigned long long inode;
};

// One line of /proc/locks, such as
//   "3: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"
// A lock that is waited for ("3: -> FLOCK ...") and any lock but a
// flock(2) one is not taken.
bool parse_lock_line(char* line, LockEntry* entry)
{
    // The number, the kind, ADVISORY, READ or WRITE, the pid, the file;
    // the range after them is of no use here.
    constexpr int words_used = 6;
    char* words[words_used];
    int count = 0;
    char* rest = nullptr;
    for (char* word = strtok_r(line, " \t", &rest); word != nullptr && count < words_used;
         word = strtok_r(nullptr, " \t", &rest))
        words[count++] = word;
    if (count < words_used || std::strcmp(words[1], "FLOCK") != 0)
        return false;
    entry->exclusive = std::strcmp(words[3], "WRITE") == 0;
    char* end = nullptr;
    entry->pid = std::strtol(words[4], &end, 10);
    if (*end != '\0')
        return false;
    // MAJOR:MINOR:INODE, the device numbers in hexadecimal.
    constexpr int hexadecimal = 16;
    const unsigned long major_number = std::strtoul(words[5], &end, hexadecimal);
    if (*end != ':')
        return false;
    const unsigned long minor_number = std::strtoul(end + 1, &end, hexadecimal);
    if (*end != ':')
        return false;
    const char* inode = end + 1;
    entry->inode = std::strtoull(inode, &end, 10);
    if (end == inode || *end != '\0')
        return false;
    entry->major = static_cast<unsigned>(major_number);
    entry->minor = static_cast<unsigned>(minor_number);
    return true;
}

// Whether process `pid` has the file `file` open: for a lock whose device
// the kernel words otherwise than stat does (a file system that gives its
// files a device number of their own), so that the inode alone names it.
bool has_file_open(long pid, const struct stat& file)
{
    char folder[proc_path_size];
    (void)std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return false;
    bool found = false;
    alignas(dirent64) char entries[read_chunk_size];
    for (;;) {
        const ssize_t got = getdents64(fd, entries, sizeof entries);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got && !found;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            if (entry->d_reclen == 0)
                break;
            at += entry->d_reclen;
            struct stat status {};
            if (entry->d_name[0] != '.' && fstatat(fd, entry->d_name, &status, 0) == 0 &&
                status.st_dev == file.st_dev && status.st_ino == file.st_ino)
                found = true;
        }
        if (found)
            break;
    }
    close(fd);
    return found;
}

// What the holders of one file's lock are, as far as they count: for a
// shared wait only an exclusive holder keeps it from being had.
struct HolderSearch {
    const struct stat* file;
    bool exclusive_only;
    bool inode_alone;  // the second pass: the inode, and the file open
    int found;
    LockEntry first;
};

void look_at_lock_line(char* line, HolderSearch* search)
{
    LockEntry entry{};
    if (!parse_lock_line(line, &entry) || (search->exclusive_only && !entry.exclusive))
        return;
    if (entry.inode != static_cast<unsigned long long>(search->file->st_ino))
        return;
    if (search->inode_alone) {
        if (entry.pid <= 0 || !has_file_open(entry.pid, *search->file))
            return;
    } else if (entry.major != major(search->file->st_dev) ||
               entry.minor != minor(search->file->st_dev)) {
        return;
    }
    if (search->found++ == 0)
        search->first = entry;
}

void take_lock_line(const char* line, std::size_t /*length*/, bool cut, void* context)
{
    if (cut)
        return;  // no line of a flock is that long
    char copy[lock_line_size];
    (void)std::snprintf(copy, sizeof copy, "%s", line);
    look_at_lock_line(copy, static_cast<HolderSearch*>(context));
}

// Reads /proc/locks line by line into `search`.
void search_lock_list(HolderSearch* search)
{
    char line[lock_line_size];
    (void)read_records("/proc/locks", '\n', line, sizeof line, take_lock_line, search);
}

// When the holder started, from its start time (clock ticks since boot)
// in /proc/PID/stat.
bool start_time_of(long pid, time_t* started)
{
    char path[proc_path_size];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    char text[stat_line_size];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The command name in parentheses may hold blanks and parentheses: the
    // fields are counted from the last ')'.
    const char* fields = std::strrchr(text, ')');
    if (fields == nullptr)
        return false;
    // Field 3 (the state) follows it.
    constexpr int start_time_field = 22;
    const char* field = fields + 1;
    for (int number = 3; number <= start_time_field; ++number) {
        while (*field == ' ')
            ++field;
        if (*field == '\0')
            return false;
        if (number == start_time_field)
            break;
        while (*field != ' ' && *field != '\0')
            ++field;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field, &end, 10);
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec real{};
    timespec since_boot{};
    if (end == field || ticks_per_second <= 0 || clock_gettime(CLOCK_REALTIME, &real) == -1 ||
        clock_gettime(CLOCK_BOOTTIME, &since_boot) == -1)
        return false;
    const long long start_ns =
        static_cast<long long>(ticks) * (nanoseconds_per_second / ticks_per_second);
    const long long boot_ns = since_boot.tv_sec * nanoseconds_per_second + since_boot.tv_nsec;
    const long long real_ns = real.tv_sec * nanoseconds_per_second + real.tv_nsec;
    *started = static_cast<time_t>((real_ns - (boot_ns - start_ns)) / nanoseconds_per_second);
    return true;
}

// A holder of the lock on `file` that counts, or false when the kernel
// lists none.
bool find_holder(const struct stat& file, bool exclusive_only, LockHolder* holder)
{
    HolderSearch search{&file, exclusive_only, false, 0, {}};
    search_lock_list(&search);
    if (search.found == 0) {
        search.inode_alone = true;
        search_lock_list(&search);
    }
    if (search.found == 0)
        return false;
    holder->mode = search.first.exclusive ? LockMode::exclusive : LockMode::shared;
    holder->pid = search.first.pid > 0 ? static_cast<pid_t>(search.first.pid) : 0;
    holder->others = search.found - 1;
    holder->user = ProcessUser{UserSource::unknown, false, 0, false, ""};
    holder->started_known = false;
    holder->started = 0;
    if (holder->pid > 0) {
        holder->user = user_of_process(holder->pid);
        holder->started_known = start_time_of(holder->pid, &holder->started);
    }
    return true;
}

// ---- Waiting ----------------------------------------------------------------------

constexpr char unnamed_holder[] = "a session that the kernel does not name";

// Who holds it, for a message: the holder, or words for one the kernel
// does not name.
void describe_current_holder(const struct stat& file, bool exclusive_only, char* out,
                             std::size_t size)
{
    LockHolder holder{};
    if (find_holder(file, exclusive_only, &holder))
        describe_lock_holder(holder, out, size);
    else
        (void)std::snprintf(out, size, "%s", unnamed_holder);
}

void pause_one_cycle()
{
    const timespec cycle{0, poll_cycle_ns};
    (void)nanosleep(&cycle, nullptr);  // a signal cuts it short: the loop looks again
}

// The line for a lock file that cannot be had; returns what take_node_lock
// returns then.
int cannot_have_lock(LockMode mode, const char* problem)
{
    if (mode == LockMode::shared) {
        complain("%s; the menu goes on without the lock%s", problem, lock_file_advice);
        return 0;
    }
    complain("%s; nothing was sent%s", problem, lock_file_advice);
    return -1;
}

// "cannot use the lock file PATH: REASON", into `problem` (room for
// lock_problem_size bytes).
void say_unusable(const LockFileName& name, const char* reason, char* problem)
{
    char shown[shown_path_size];
    escape_text(name.path, shown, sizeof shown);
    (void)std::snprintf(problem, lock_problem_size, "cannot use the lock file %s: %s", shown,
                        reason);
}

// A wait in progress: whether its one line about the holder has been said.
struct Waiting {
    bool exclusive;
    Deadline deadline;
    bool told;
    int unnamed_cycles;
};

// Says once who holds the lock and that the program waits. A holder that
// the kernel does not name is said only after some cycles: sooner, the
// lock may just have been let go.
void tell_waiting(const struct stat& file, Waiting* waiting)
{
    if (waiting->told)
        return;
    char text[lock_holder_text_size];
    LockHolder holder{};
    if (find_holder(file, !waiting->exclusive, &holder))
        describe_lock_holder(holder, text, sizeof text);
    else if (++waiting->unnamed_cycles >= unnamed_cycles_before_telling)
        (void)std::snprintf(text, sizeof text, "%s", unnamed_holder);
    else
        return;
    if (waiting->exclusive && !waiting->deadline.unlimited)
        complain("the node is locked by %s; waiting for it, at most %d s", text, time_limit());
    else
        complain("the node is locked by %s; waiting for it to end", text);
    waiting->told = true;
}

// Whether an exclusive wait must end now: a stop signal came, or its
// deadline passed. Says why.
bool wait_ends(const struct stat& file, const Waiting& waiting)
{
    if (!waiting.exclusive)
        return false;
    if (stop_signal() != 0) {
        char name[signal_name_size];
        name_signal(stop_signal(), name, sizeof name);
        complain("stopped by %s while waiting for the lock; nothing was sent", name);
        return true;
    }
    if (!deadline_passed(waiting.deadline))
        return false;
    char holder[lock_holder_text_size];
    describe_current_holder(file, false, holder, sizeof holder);
    complain("the node is still locked after %d s by %s; nothing was sent", time_limit(), holder);
    return true;
}

enum class Wait {
    held,
    ended,     // the wait gave up or was stopped: its line is on stderr
    unusable,  // flock refused the file: `error` says why
};

// Polls for the lock until it is had or, for an exclusive one, the
// deadline passes or a stop signal comes.
Wait wait_for_lock(int fd, const struct stat& file, LockMode mode, int* error)
{
    const bool exclusive = mode == LockMode::exclusive;
    Waiting waiting{exclusive, exclusive ? deadline_from_now() : Deadline{{}, true}, false, 0};
    for (;;) {
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return Wait::held;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            *error = errno;
            return Wait::unusable;
        }
        if (wait_ends(file, waiting))
            return Wait::ended;
        tell_waiting(file, &waiting);
        pause_one_cycle();
    }
}

}  // namespace

int take_node_lock(LockMode mode)
{
    LockFileName name{};
    if (!find_lock_file(&name, true))
        return cannot_have_lock(mode, name.problem);
    char problem[lock_problem_size];
    char reason[reason_size];
    struct stat file {};
    const int fd = open_lock_file(name.path, &file, reason, sizeof reason);
    if (fd == -1) {
        say_unusable(name, reason, problem);
        return cannot_have_lock(mode, problem);
    }
    int error = 0;
    const Wait waited = wait_for_lock(fd, file, mode, &error);
    if (waited == Wait::held)
        return 0;  // held until the program ends: fd is never closed
    close(fd);
    if (waited == Wait::ended)
        return -1;
    (void)std::snprintf(reason, sizeof reason, "cannot lock it: %s", std::strerror(error));
    say_unusable(name, reason, problem);
    return cannot_have_lock(mode, problem);
}

void describe_lock_holder(const LockHolder& holder, char* out, std::size_t size)
{
    const char* kind = holder.mode == LockMode::shared ? "a menu" : "an action run";
    char more[sizeof ", and 2147483647 more menus"] = "";
    if (holder.others > 0)
        (void)std::snprintf(more, sizeof more, ", and %d more menu%s", holder.others,
                            holder.others == 1 ? "" : "s");
    if (holder.pid <= 0) {
        (void)std::snprintf(out, size, "%s whose process is not shown here%s", kind, more);
        return;
    }
    char user[formatted_user_size];
    format_user(holder.user, user, sizeof user);
    char since[sizeof ", since -2147483648-12-31 23:59:59"] = "";
    tm local{};
    if (holder.started_known && localtime_r(&holder.started, &local) != nullptr)
        (void)std::strftime(since, sizeof since, ", since %Y-%m-%d %H:%M:%S", &local);
    (void)std::snprintf(out, size, "%s (pid %d) of %s%s%s", kind, static_cast<int>(holder.pid),
                        user, since, more);
}

bool find_node_lock_holder(LockHolder* holder)
{
    LockFileName name{};
    if (!find_lock_file(&name, false))
        return false;
    struct stat file {};
    if (lstat(name.path, &file) == -1 || !S_ISREG(file.st_mode))
        return false;
    return find_holder(file, false, holder);
}
