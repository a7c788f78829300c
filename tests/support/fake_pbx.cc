// kedo2-fake-pbx: stands in for the PBX's remote console and answers each
// command as its script says. The script format and the actions are
// described in fake.h.
//
// Writes go straight to the descriptors with write(2): no stdio buffering,
// so every piece of text leaves at the moment its action runs.
#include "support/escape.h"
#include "support/files.h"
#include "support/pause.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using kedo2::test::escape;
using kedo2::test::read_file;
using kedo2::test::unescape;

namespace {

// However the script is written, no start outlives this: the stream action
// keeps within 60 s, and a write blocked on a pipe nobody reads ends here.
constexpr unsigned hard_limit_seconds = 75;
constexpr long stream_limit_ms = 60'000;
constexpr long wait_limit_ms = 60'000;

// Returns false as soon as a write fails (a closed pipe, with SIGPIPE
// ignored).
bool write_all(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote == -1 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// One write with O_APPEND: the lines of concurrent starts never mix.
void log_line(const std::string& line)
{
    const char* path = std::getenv("KEDO2_FAKE_LOG");
    if (path == nullptr || *path == '\0')
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

// How this start found SIGPIPE: its action, and whether it is blocked.
std::string sigpipe_state()
{
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    const char* how = action.sa_handler == SIG_DFL   ? "default"
                      : action.sa_handler == SIG_IGN ? "ignored"
                                                     : "caught";
    return std::string("sigpipe=") + how +
           (sigismember(&blocked, SIGPIPE) == 1 ? " blocked\n" : " unblocked\n");
}

std::string list_fds()
{
    std::vector<int> open_fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir != nullptr) {
        const int listing = dirfd(dir);
        // One thread: readdir is safe here, and readdir_r is deprecated.
        // cppcheck-suppress readdirCalled
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != listing)
                open_fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(open_fds.begin(), open_fds.end());
    std::string text = "fds=";
    for (std::size_t i = 0; i < open_fds.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(open_fds[i]);
    char target[4096];
    const ssize_t length = readlink("/proc/self/fd/0", target, sizeof target - 1);
    text += " stdin=";
    text += length == -1 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    const int mode = flags == -1 ? -1 : flags & O_ACCMODE;
    text += mode == O_RDWR     ? " read-write\n"
          : mode == O_RDONLY ? " read-only\n"
          : mode == O_WRONLY ? " write-only\n"
                             : " closed\n";
    return text;
}

// Until `path` exists, or the limit has passed: whatever comes after this
// action waits for the test's word.
void wait_for_file(const std::string& path)
{
    const long stop = now_ms() + wait_limit_ms;
    while (access(path.c_str(), F_OK) != 0 && now_ms() < stop)
        kedo2::test::pause_ms(2);
}

// A number field; a malformed one counts as 0.
long number(std::string_view field)
{
    return std::strtol(std::string(field).c_str(), nullptr, 10);
}

// The arguments this start got, for the exec action.
char** start_arguments = nullptr;

// Lines that say where they stand: a lost, doubled or swapped line shows.
// Written in large pieces, so that a mebibyte does not cost a million
// writes on our side.
void write_numbered(long count, long width)  // NOLINT(bugprone-easily-swappable-parameters): as the action names them
{
    std::string piece;
    char digits[32];
    for (long line = 0; line < count; ++line) {
        (void)std::snprintf(digits, sizeof digits, "%0*ld\n", static_cast<int>(width), line);
        piece += digits;
        if (piece.size() >= 65536 || line + 1 == count) {
            if (!write_all(STDOUT_FILENO, piece))
                return;
            piece.clear();
        }
    }
}

void run_action(std::string_view action)
{
    const std::size_t colon = action.find(':');
    const std::string_view name = action.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
    // For stream and repeat: "NUMBER:TEXT", the text may hold colons.
    const std::size_t second = rest.find(':');
    const std::string_view count = rest.substr(0, second);
    const std::string_view text =
        second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    if (name == "out") {
        (void)write_all(STDOUT_FILENO, unescape(rest));
    } else if (name == "err") {
        (void)write_all(STDERR_FILENO, unescape(rest));
    } else if (name == "sleep") {
        kedo2::test::pause_ms(number(rest));
    } else if (name == "stream") {
        const long every = number(count);
        const std::string bytes = unescape(text);
        const long stop = now_ms() + stream_limit_ms;
        while (write_all(STDOUT_FILENO, bytes) && now_ms() < stop)
            kedo2::test::pause_ms(every);
    } else if (name == "repeat") {
        const std::string bytes = unescape(text);
        for (long i = number(count); i > 0; --i)
            if (!write_all(STDOUT_FILENO, bytes))
                break;
    } else if (name == "wait-for") {
        wait_for_file(std::string(rest));
    } else if (name == "numbered") {
        write_numbered(number(count), number(text));
    } else if (name == "close-output") {
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
    } else if (name == "exec") {
        const std::string path(rest);
        execv(path.c_str(), start_arguments);
        (void)write_all(STDERR_FILENO, "kedo2-fake-pbx: cannot exec " + path + ": " +
                                           std::strerror(errno) + "\n");
        _exit(127);
    } else if (name == "ignore-sigpipe") {
        (void)signal(SIGPIPE, SIG_IGN);
    } else if (name == "ignore-sigterm") {
        (void)signal(SIGTERM, SIG_IGN);
    } else if (name == "fds") {
        (void)write_all(STDOUT_FILENO, list_fds());
    } else if (name == "sigpipe") {
        (void)write_all(STDOUT_FILENO, sigpipe_state());
    } else if (name == "exit") {
        _exit(static_cast<int>(number(rest)));
    } else if (name == "signal") {
        const int signal_number = static_cast<int>(number(rest));
        (void)signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        kill(getpid(), signal_number);
    } else {
        (void)write_all(STDERR_FILENO,
                        "kedo2-fake-pbx: unknown action " + std::string(action) + "\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    alarm(hard_limit_seconds);

    if (argc != 3 || std::strcmp(argv[0], "asterisk") != 0 || std::strcmp(argv[1], "-rx") != 0) {
        std::string line = "BAD-ARGV";
        for (int i = 0; i < argc; ++i)
            line += "\t" + escape(argv[i]);
        log_line(line + "\n");
        return 2;
    }
    start_arguments = argv;
    const std::string_view command = argv[2];
    log_line(escape(command) + "\n");

    const char* script_path = std::getenv("KEDO2_FAKE_SCRIPT");
    if (script_path == nullptr || *script_path == '\0')
        return 0;
    const std::string script = read_file(script_path);
    for (const std::string_view rule : split(script, '\n')) {
        if (rule.empty())
            continue;
        const std::vector<std::string_view> fields = split(rule, '\t');
        if (fields[0] != "*" && unescape(fields[0]) != command)
            continue;
        for (std::size_t i = 1; i < fields.size(); ++i)
            run_action(fields[i]);
        return 0;
    }
    return 0;
}
