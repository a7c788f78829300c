// Who started a process, from its /proc entry and the password database.
#include "node/user.h"

#include "node/records.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The kernel's word for a loginuid that was never set: (uid_t)-1.
constexpr unsigned long unset_uid = 4294967295UL;

constexpr std::size_t proc_path_size = 64;          // "/proc/PID/environ"
constexpr std::size_t uid_text_size = 32;           // a loginuid file
constexpr std::size_t status_size = 4096;           // the start of a status file
constexpr std::size_t password_buffer_size = 4096;  // getpwuid_r's strings

// A /proc/PID path, or /proc/self for this process.
void proc_path(pid_t pid, const char* file, char* path, std::size_t size)
{
    if (pid == 0)
        (void)std::snprintf(path, size, "/proc/self/%s", file);
    else
        (void)std::snprintf(path, size, "/proc/%d/%s", static_cast<int>(pid), file);
}

// Reads up to size - 1 bytes of a small file and ends them with a NUL.
// Returns the number of bytes, or -1 when it cannot be opened or read.
long read_small_file(const char* path, char* text, std::size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return -1;
    std::size_t used = 0;
    while (used + 1 < size) {
        const ssize_t got = read(fd, text + used, size - 1 - used);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1) {
            close(fd);
            return -1;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    text[used] = '\0';
    return static_cast<long>(used);
}

// A user number in decimal: digits only, below the unset value. Returns
// false for anything else.
bool parse_uid(const char* text, std::size_t length, uid_t* uid)
{
    if (length == 0 || length > 10)
        return false;
    unsigned long value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value >= unset_uid)
        return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

// The session's login user, where the kernel has set one.
bool login_uid(pid_t pid, uid_t* uid)
{
    char path[proc_path_size];
    proc_path(pid, "loginuid", path, sizeof path);
    char text[uid_text_size];
    const long length = read_small_file(path, text, sizeof text);
    if (length <= 0)
        return false;
    std::size_t digits = 0;
    while (text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    return parse_uid(text, digits, uid);
}

// The real user of another process, from the "Uid:" line of its status.
bool real_uid_of(pid_t pid, uid_t* uid)
{
    char path[proc_path_size];
    proc_path(pid, "status", path, sizeof path);
    char text[status_size];
    if (read_small_file(path, text, sizeof text) <= 0)
        return false;
    for (const char* line = text; line != nullptr && *line != '\0';) {
        if (std::strncmp(line, "Uid:", 4) == 0) {
            const char* number = line + 4;
            while (*number == '\t' || *number == ' ')
                ++number;
            std::size_t digits = 0;
            while (number[digits] >= '0' && number[digits] <= '9')
                ++digits;
            return parse_uid(number, digits, uid);
        }
        line = std::strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return false;
}

// What sudo left in an environment.
struct SudoVariables {
    bool user_set;  // SUDO_USER is there and not empty
    char user[user_name_size];
    bool uid_set;  // SUDO_UID is there and a user number
    uid_t uid;
};

void take_sudo_user(const char* value, std::size_t length, SudoVariables* sudo)
{
    if (length == 0)
        return;
    if (length > user_name_size - 1)
        length = user_name_size - 1;
    std::memcpy(sudo->user, value, length);
    sudo->user[length] = '\0';
    sudo->user_set = true;
}

constexpr char sudo_user_prefix[] = "SUDO_USER=";
constexpr char sudo_uid_prefix[] = "SUDO_UID=";
constexpr std::size_t sudo_user_prefix_length = sizeof sudo_user_prefix - 1;
constexpr std::size_t sudo_uid_prefix_length = sizeof sudo_uid_prefix - 1;

// One NAME=VALUE entry of an environment, `length` bytes without a NUL.
void take_sudo_entry(const char* entry, std::size_t length, SudoVariables* sudo)
{
    if (length >= sudo_user_prefix_length &&
        std::strncmp(entry, sudo_user_prefix, sudo_user_prefix_length) == 0)
        take_sudo_user(entry + sudo_user_prefix_length, length - sudo_user_prefix_length, sudo);
    else if (length >= sudo_uid_prefix_length &&
             std::strncmp(entry, sudo_uid_prefix, sudo_uid_prefix_length) == 0)
        sudo->uid_set =
            parse_uid(entry + sudo_uid_prefix_length, length - sudo_uid_prefix_length, &sudo->uid);
}

// This process's own environment.
void own_sudo_variables(SudoVariables* sudo)
{
    const char* user = std::getenv("SUDO_USER");
    if (user != nullptr)
        take_sudo_user(user, std::strlen(user), sudo);
    const char* uid = std::getenv("SUDO_UID");
    if (uid != nullptr)
        sudo->uid_set = parse_uid(uid, std::strlen(uid), &sudo->uid);
}

void take_environment_entry(const char* entry, std::size_t length, bool cut, void* context)
{
    // A cut SUDO_USER is still the name, cut as any long name is.
    if (!cut || std::strncmp(entry, sudo_user_prefix, sudo_user_prefix_length) == 0)
        take_sudo_entry(entry, length, static_cast<SudoVariables*>(context));
}

// Another process's environment as it was started, entry by entry. An
// entry longer than the room kept for one is not one of sudo's.
void sudo_variables_of(pid_t pid, SudoVariables* sudo)
{
    char path[proc_path_size];
    proc_path(pid, "environ", path, sizeof path);
    char entry[sudo_user_prefix_length + user_name_size + 1];
    (void)read_records(path, '\0', entry, sizeof entry, take_environment_entry, sudo);
}

// The name of `uid` from the password database; the number when it has
// none.
void name_user(ProcessUser* user)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[password_buffer_size];
    if (getpwuid_r(user->uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        (void)std::snprintf(user->name, sizeof user->name, "%s", found->pw_name);
        user->named = true;
        return;
    }
    (void)std::snprintf(user->name, sizeof user->name, "%lu",
                        static_cast<unsigned long>(user->uid));
    user->named = false;
}

// The number of a sudo user that SUDO_UID did not give.
bool number_of_name(const char* name, uid_t* uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[password_buffer_size];
    if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return false;
    *uid = found->pw_uid;
    return true;
}

}  // namespace

ProcessUser user_of_process(pid_t pid)
{
    const bool self = pid == 0 || pid == getpid();
    const pid_t proc_pid = self ? 0 : pid;
    ProcessUser user{UserSource::unknown, false, 0, false, ""};

    uid_t real = 0;
    if (self)
        real = getuid();
    else if (!real_uid_of(proc_pid, &real))
        return user;

    uid_t login = 0;
    if (login_uid(proc_pid, &login)) {
        user.source = UserSource::login;
        user.uid = login;
        user.numbered = true;
        name_user(&user);
        return user;
    }

    if (real == 0) {
        SudoVariables sudo{false, "", false, 0};
        if (self)
            own_sudo_variables(&sudo);
        else
            sudo_variables_of(proc_pid, &sudo);
        if (sudo.user_set) {
            user.source = UserSource::sudo;
            std::memcpy(user.name, sudo.user, sizeof user.name);
            user.named = true;
            user.numbered = sudo.uid_set || number_of_name(sudo.user, &sudo.uid);
            user.uid = sudo.uid;
            return user;
        }
    }

    user.source = UserSource::real;
    user.uid = real;
    user.numbered = true;
    name_user(&user);
    return user;
}

void format_user(const ProcessUser& user, char* out, std::size_t size)
{
    if (user.source == UserSource::unknown) {
        (void)std::snprintf(out, size, "an unknown user");
        return;
    }
    const char* through = user.source == UserSource::sudo ? " through sudo" : "";
    if (!user.named) {
        (void)std::snprintf(out, size, "uid %s%s", user.name, through);
        return;
    }
    char name[escaped_size(user_name_size)];
    escape_text(user.name, name, sizeof name);
    if (user.numbered)
        (void)std::snprintf(out, size, "%s (uid %lu)%s", name, static_cast<unsigned long>(user.uid),
                            through);
    else
        (void)std::snprintf(out, size, "%s%s", name, through);
}
