// The demo's lock file: beside the simulator's state, so that each
// trainee's simulated node has its own lock, and two demos on one state
// share one. The state is found as the simulator finds it: KEDO2_SIM_STATE
// when it is set and not empty; else, for the demo of the build tree, the
// build's default state (KEDO2_SIM_DEFAULT_STATE); for the installed demo
// (KEDO2_SIM_STATE_PER_USER), $XDG_STATE_HOME/kedo2-sim/state, or
// ~/.local/state/kedo2-sim/state when XDG_STATE_HOME is unset, empty or
// not an absolute path. The lock file is the state's path and
// ".kedo2-tune.lock". The per-user folder is made, as the simulator makes
// it, when it is missing.
#include "node/lock.h"

#include "console/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(KEDO2_SIM_DEFAULT_STATE) && !defined(KEDO2_SIM_STATE_PER_USER)
#error                                                                                             \
    "KEDO2_SIM_DEFAULT_STATE must name the simulator's default state, or KEDO2_SIM_STATE_PER_USER be set"
#endif

namespace {

constexpr char lock_suffix[] = ".kedo2-tune.lock";

// The state's path and the suffix, into the name; false when it does not
// fit.
bool put_lock_path(LockFileName* name, const char* state)
{
    const int length = std::snprintf(name->path, sizeof name->path, "%s%s", state, lock_suffix);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name->path) {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "the simulator's state has a path too long for a lock file beside it");
        return false;
    }
    return true;
}

#ifdef KEDO2_SIM_STATE_PER_USER
constexpr mode_t state_folder_mode = 0700;
constexpr std::size_t password_buffer_size = 4096;            // getpwuid_r's strings
constexpr std::size_t shown_folder_size = escaped_size(160);  // a folder escaped, cut if need be

// The user's home: HOME, else the password database's.
const char* home_folder(char* buffer, std::size_t size)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer, size, &found) != 0 || found == nullptr)
        return nullptr;
    return found->pw_dir;
}

// Makes `folder` and every missing folder above it, each readable by its
// owner alone, as the simulator makes its state folder.
bool make_state_folder(const char* folder, LockFileName* name)
{
    char part[PATH_MAX];
    const std::size_t length = std::strlen(folder);
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && folder[end] != '/')
            continue;
        std::memcpy(part, folder, end);
        part[end] = '\0';
        struct stat status {};
        if (stat(part, &status) != 0 && mkdir(part, state_folder_mode) != 0 && errno != EEXIST) {
            const char* reason = std::strerror(errno);
            char shown_folder[shown_folder_size];
            char shown_part[shown_folder_size];
            escape_text(folder, shown_folder, sizeof shown_folder);
            escape_text(part, shown_part, sizeof shown_part);
            if (end == length)
                (void)std::snprintf(name->problem, sizeof name->problem,
                                    "cannot create the state folder %s for the lock file: %s",
                                    shown_folder, reason);
            else
                (void)std::snprintf(name->problem, sizeof name->problem,
                                    "cannot create the state folder %s for the lock file: cannot "
                                    "make %s: %s",
                                    shown_folder, shown_part, reason);
            return false;
        }
    }
    return true;
}
#endif

}  // namespace

bool find_lock_file(LockFileName* name, bool make_folder)
{
    name->problem[0] = '\0';
    const char* named = std::getenv("KEDO2_SIM_STATE");
    if (named != nullptr && named[0] != '\0')
        return put_lock_path(name, named);
#ifdef KEDO2_SIM_STATE_PER_USER
    char folder[PATH_MAX];
    const char* state_home = std::getenv("XDG_STATE_HOME");
    int length = 0;
    if (state_home != nullptr && state_home[0] == '/') {
        length = std::snprintf(folder, sizeof folder, "%s/kedo2-sim", state_home);
    } else {
        char buffer[password_buffer_size];
        const char* home = home_folder(buffer, sizeof buffer);
        if (home == nullptr || home[0] != '/') {
            (void)std::snprintf(name->problem, sizeof name->problem,
                                "cannot find a home folder for the simulator's state and the "
                                "lock file beside it");
            return false;
        }
        length = std::snprintf(folder, sizeof folder, "%s/.local/state/kedo2-sim", home);
    }
    char state[PATH_MAX];
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof folder ||
        std::snprintf(state, sizeof state, "%s/state", folder) >= static_cast<int>(sizeof state)) {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "the simulator's state has a path too long for a lock file beside it");
        return false;
    }
    if (make_folder && !make_state_folder(folder, name))
        return false;
    return put_lock_path(name, state);
#else
    (void)make_folder;
    return put_lock_path(name, KEDO2_SIM_DEFAULT_STATE);
#endif
}

const char* const lock_file_advice =
    "; set KEDO2_SIM_STATE to a state file in a folder you may write "
    "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)";
