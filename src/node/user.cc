// Who started a process, from its /proc entry and the password database.
#include "node/user.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr std::size_t proc_path_size = 64;          // "/proc/PID/task/PID/children"
constexpr std::size_t proc_text_size = 4096;        // the start of a status file
constexpr std::size_t password_buffer_size = 4096;  // getpwuid_r's strings
constexpr char sudo_user[] = "SUDO_USER=";
constexpr char sudo_uid[] = "SUDO_UID=";

// A user number in decimal: digits only, ended by a NUL, a newline or a
// tab, and never the kernel's (uid_t)-1 for one not set.
bool parse_uid(const char* text, uid_t* uid)
{
    constexpr std::size_t most_digits = 10;
    constexpr unsigned long long unset = 4294967295ULL;  // (uid_t)-1
    unsigned long long value = 0;
    std::size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9' && digits <= most_digits; ++digits)
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    const char end = text[digits];
    if (digits == 0 || digits > most_digits || value >= unset ||
        (end != '\0' && end != '\n' && end != '\t'))
        return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

// One NAME=VALUE entry of an environment: SUDO_USER into `user->name`
// (cut to fit), SUDO_UID into `user->uid`.
void take_sudo_entry(const char* entry, ProcessUser* user)
{
    if (std::strncmp(entry, sudo_user, sizeof sudo_user - 1) == 0)
        (void)std::snprintf(user->name, sizeof user->name, "%s", entry + sizeof sudo_user - 1);
    else if (std::strncmp(entry, sudo_uid, sizeof sudo_uid - 1) == 0 &&
             !parse_uid(entry + sizeof sudo_uid - 1, &user->uid))
        user->uid = no_uid;
}

// Another process's environment as it was started, entry by entry; an
// entry longer than the room for one is cut, which leaves a SUDO_UID too
// long to be a number.
void take_sudo_environment(pid_t pid, ProcessUser* user)
{
    char path[proc_path_size];
    (void)std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    FILE* environment = std::fopen(path, "re");
    if (environment == nullptr)
        return;
    char entry[sizeof sudo_user + user_name_size];
    std::size_t length = 0;
    for (int c = std::getc(environment); c != EOF; c = std::getc(environment)) {
        if (c != '\0') {
            if (length + 1 < sizeof entry)
                entry[length++] = static_cast<char>(c);
            continue;
        }
        entry[length] = '\0';
        take_sudo_entry(entry, user);
        length = 0;
    }
    (void)std::fclose(environment);
}

// Fills in from the password database what `user` lacks: the name of its
// uid, or the uid of a sudo user that SUDO_UID did not number. A uid
// without a name keeps "".
void complete_user(ProcessUser* user)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[password_buffer_size];
    if (user->name[0] == '\0') {
        if (getpwuid_r(user->uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            found->pw_name != nullptr)
            (void)std::snprintf(user->name, sizeof user->name, "%s", found->pw_name);
    } else if (user->uid == no_uid &&
               getpwnam_r(user->name, &entry, buffer, sizeof buffer, &found) == 0 &&
               found != nullptr) {
        user->uid = found->pw_uid;
    }
}

}  // namespace

long read_proc_file(char* text, std::size_t size, const char* path_format, ...)
{
    char path[proc_path_size];
    std::va_list arguments;
    va_start(arguments, path_format);
    (void)std::vsnprintf(path, sizeof path, path_format, arguments);
    va_end(arguments);
    text[0] = '\0';
    FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return -1;
    const std::size_t used = std::fread(text, 1, size - 1, file);
    (void)std::fclose(file);
    text[used] = '\0';
    return static_cast<long>(used);
}

ProcessUser user_of_process(pid_t pid)
{
    const bool own = pid == 0 || pid == getpid();
    ProcessUser user{UserSource::unknown, no_uid, ""};
    uid_t real = getuid();
    char text[proc_text_size];
    if (!own) {
        // Its real user: the first number of the "Uid:" line of its status.
        if (read_proc_file(text, sizeof text, "/proc/%d/status", pid) <= 0)
            return user;
        const char* line = std::strstr(text, "\nUid:\t");
        if (line == nullptr || !parse_uid(line + sizeof "\nUid:\t" - 1, &real))
            return user;
    }

    const long login = own ? read_proc_file(text, sizeof text, "/proc/self/loginuid")
                           : read_proc_file(text, sizeof text, "/proc/%d/loginuid", pid);
    if (login > 0 && parse_uid(text, &user.uid)) {
        user.source = UserSource::login;
        complete_user(&user);
        return user;
    }
    if (real == 0) {
        if (own)
            for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
                take_sudo_entry(*entry, &user);
        else
            take_sudo_environment(pid, &user);
        if (user.name[0] != '\0') {
            user.source = UserSource::sudo;
            complete_user(&user);
            return user;
        }
    }
    user.source = UserSource::real;
    user.uid = real;
    complete_user(&user);
    return user;
}

void format_user(const ProcessUser& user, char* out, std::size_t size)
{
    const char* through = user.source == UserSource::sudo ? " through sudo" : "";
    char name[escaped_size(user_name_size)];
    escape_text(user.name, name, sizeof name);
    if (user.source == UserSource::unknown)
        (void)std::snprintf(out, size, "an unknown user");
    else if (user.name[0] == '\0')
        (void)std::snprintf(out, size, "uid %lu%s", static_cast<unsigned long>(user.uid), through);
    else if (user.uid == no_uid)
        (void)std::snprintf(out, size, "%s%s", name, through);
    else
        (void)std::snprintf(out, size, "%s (uid %lu)%s", name, static_cast<unsigned long>(user.uid),
                            through);
}
