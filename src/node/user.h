// Who started a process on this node, told from what that user cannot
// forge, and that user in the words of a message. The node lock names the
// user behind a session that holds it; the record of changes names the
// user who made them.
//
// The rules, in order:
//   1. the login user that the kernel keeps for the session
//      (/proc/PID/loginuid), where it is set: not changed by su, sudo or
//      any environment;
//   2. else, for a process whose real user is root and whose environment
//      holds SUDO_USER (with SUDO_UID), that user, through sudo: only root
//      can have started a root process with a SUDO_USER of its choosing;
//   3. else the process's real user.
// A SUDO_USER that any other user sets is never looked at.
#pragma once

#include "console/messages.h"

#include <cstddef>
#include <sys/types.h>

enum class UserSource {
    unknown,  // the process is gone, or its /proc entry cannot be read
    login,    // rule 1: the session's login user
    sudo,     // rule 2: a root process that sudo started for SUDO_USER
    real,     // rule 3: the process's real user
};

// Room for a user's name: 63 bytes and the NUL. A longer SUDO_USER is cut.
inline constexpr std::size_t user_name_size = 64;

struct ProcessUser {
    UserSource source;
    bool numbered;  // uid holds the user's number; false only for a sudo
                    // user that neither SUDO_UID nor the password database
                    // gives a number for
    uid_t uid;
    bool named;  // name holds a name; false: a number without a name,
                 // and name holds the number in decimal
    // The name as the password database gives it, or as SUDO_USER says
    // it: text from outside, not escaped (format_user escapes it).
    char name[user_name_size];
};

// The user behind process `pid`: this process for 0 or getpid() (its own
// environment, getuid()), another one from its /proc entry (its
// environment, /proc/PID/environ, is readable only to root and to its own
// user; where it cannot be read, rule 2 does not apply). Prints nothing.
[[nodiscard]] ProcessUser user_of_process(pid_t pid);

// Room for format_user's text.
inline constexpr std::size_t formatted_user_size =
    escaped_size(user_name_size) + sizeof " (uid 4294967295) through sudo";

// The user in the words of a message, into `out` (room for `size` bytes):
// "alice (uid 1000)", "alice (uid 1000) through sudo", "uid 4242" for a
// number without a name, "alice through sudo" for a sudo user without a
// number, "an unknown user". The name has its control characters escaped
// (escape_text).
void format_user(const ProcessUser& user, char* out, std::size_t size);
