// Who started a process on this node, told from what that user cannot
// forge, in the words of a message: the node lock names the user behind
// its holder, the journal the user who made a change. The rules, in order:
//   1. the login user that the kernel keeps for the session
//      (/proc/PID/loginuid), where it is set: su, sudo and the
//      environment do not change it;
//   2. else, for a process whose real user is root, the user that sudo
//      left in its environment (SUDO_USER, with SUDO_UID): only root can
//      have started a root process with a SUDO_USER of its choosing;
//   3. else the process's real user.
// A SUDO_USER that any other user sets is never looked at.
#pragma once

#include "console/messages.h"

#include <cstddef>
#include <sys/types.h>

enum class UserSource {
    unknown,  // the process is gone, or its /proc entry cannot be read
    login,    // rule 1
    sudo,     // rule 2
    real,     // rule 3
};

// Room for a user's name: 63 bytes and the NUL. A longer SUDO_USER is cut.
inline constexpr std::size_t user_name_size = 64;
// The uid of a sudo user that neither SUDO_UID nor the password database
// numbers.
inline constexpr uid_t no_uid = static_cast<uid_t>(-1);

struct ProcessUser {
    UserSource source;
    uid_t uid;                  // no_uid when it is not known
    char name[user_name_size];  // "" when the uid has no name; text from
                                // outside, escaped by format_user
};

// The user behind process `pid`: this process for 0 or getpid() (from
// getuid() and its own environment), another from its /proc entry (whose
// environment only root and its own user may read; where it cannot be
// read, rule 2 does not apply). Prints nothing.
[[nodiscard]] ProcessUser user_of_process(pid_t pid);

// Room for format_user's text.
inline constexpr std::size_t formatted_user_size =
    escaped_size(user_name_size) + sizeof " (uid 4294967295) through sudo";

// "alice (uid 1000)", "alice (uid 1000) through sudo", "uid 4242" for a
// number without a name, "alice through sudo" for a sudo user without a
// number, "an unknown user"; the name with its control characters escaped.
void format_user(const ProcessUser& user, char* out, std::size_t size);

// Reads up to size - 1 bytes of a small file of /proc, whose path is
// formatted as printf does ("/proc/%d/stat", pid), and ends them with a
// NUL. Returns how many, or -1 (with `text` empty) when it cannot be
// opened.
long read_proc_file(char* text, std::size_t size, const char* path_format, ...)
    __attribute__((format(printf, 3, 4)));
