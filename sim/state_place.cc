// Where the simulator keeps its state; see state_place.h.
#include "sim/state_place.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t state_folder_mode = 0700;
constexpr std::size_t password_buffer_size = 4096;  // getpwuid_r's strings

// snprintf into `out`; false when it does not fit.
template <std::size_t size>
bool put(char (&out)[size], const char* format, const char* a, const char* b)
{
    // snprintf returns the length the whole text needs, without its NUL, so a length equal to
    // `size` already means the text was cut.
    const int length = std::snprintf(out, size, format, a, b);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

}  // namespace

PlaceProblem find_state_place(StatePlace* place, const char* default_state)
{
    // Emptied before the early returns below, so that a named or build-tree state leaves no folder
    // to make.
    place->folder[0] = '\0';
    const char* named = std::getenv("KEDO2_SIM_STATE");
    if (named != nullptr && named[0] != '\0')
        return put(place->path, "%s%s", named, "") ? PlaceProblem::none : PlaceProblem::too_long;
    if (default_state != nullptr)
        return put(place->path, "%s%s", default_state, "") ? PlaceProblem::none
                                                           : PlaceProblem::too_long;
    bool fits = false;
    const char* state_home = std::getenv("XDG_STATE_HOME");
    if (state_home != nullptr && state_home[0] == '/') {
        fits = put(place->folder, "%s%s", state_home, "/kedo2-sim");
    } else {
        const char* home = std::getenv("HOME");
        passwd entry{};
        passwd* found = nullptr;
        // Holds the strings that `entry` points to, the home folder among them, so it must live
        // until `put` has copied `home`.
        char buffer[password_buffer_size];
        if ((home == nullptr || home[0] == '\0') &&
            getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
            home = found->pw_dir;
        // A relative HOME ends here too: the password database is asked only when HOME is unset or
        // empty.
        if (home == nullptr || home[0] != '/')
            return PlaceProblem::no_home;
        fits = put(place->folder, "%s%s", home, "/.local/state/kedo2-sim");
    }
    if (!fits || !put(place->path, "%s%s", place->folder, "/state"))
        return PlaceProblem::too_long;
    return PlaceProblem::none;
}

int make_state_folder(const char* folder, char* failed, std::size_t size)
{
    char part[PATH_MAX];
    const std::size_t length = std::strlen(folder);
    if (length >= sizeof part) {
        (void)std::snprintf(failed, size, "%s", folder);
        return ENAMETOOLONG;
    }
    // Starts at 1 to pass over the root's slash: "/a/b" is cut at 2 for "/a", then at its end for
    // "/a/b". Parents come first, since mkdir makes one level only.
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && folder[end] != '/')
            continue;
        std::memcpy(part, folder, end);
        part[end] = '\0';
        struct stat status {};
        // EEXIST is no failure: another process may make the folder between the stat and the
        // mkdir.
        if (stat(part, &status) != 0 && mkdir(part, state_folder_mode) != 0 && errno != EEXIST) {
            // Kept first, as snprintf may change errno.
            const int error = errno;
            (void)std::snprintf(failed, size, "%s", part);
            return error;
        }
    }
    return 0;
}
