// The demo's lock file: beside the simulator's state, found as the
// simulator finds it (sim/state_place.h), so that each trainee's simulated
// node has its own lock and two demos on one state share one. The lock
// file is the state's path and ".kedo2-tune.lock"; the per-user state
// folder is made, as the simulator makes it, when it is missing.
#include "node/lock.h"

#include "console/messages.h"
#include "sim/state_place.h"

#include <cstdio>
#include <cstring>

#if !defined(KEDO2_SIM_DEFAULT_STATE) && !defined(KEDO2_SIM_STATE_PER_USER)
#error                                                                                             \
    "KEDO2_SIM_DEFAULT_STATE must name the simulator's default state, or KEDO2_SIM_STATE_PER_USER be set"
#endif

bool find_lock_file(LockFileName* name, bool make_folder)
{
#ifdef KEDO2_SIM_STATE_PER_USER
    const char* const default_state = nullptr;  // the user's own
#else
    const char* const default_state = KEDO2_SIM_DEFAULT_STATE;
#endif
    StatePlace place{};
    const PlaceProblem problem = find_state_place(&place, default_state);
    if (problem == PlaceProblem::no_home) {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "cannot find a home folder for the simulator's state and the lock "
                            "file beside it");
        return false;
    }
    const int length =
        std::snprintf(name->path, sizeof name->path, "%s.kedo2-tune.lock", place.path);
    if (problem == PlaceProblem::too_long || length < 0 ||
        static_cast<std::size_t>(length) >= sizeof name->path) {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "the simulator's state has a path too long for a lock file beside it");
        return false;
    }
    char part[PATH_MAX] = "";
    const int error = make_folder && place.folder[0] != '\0'
                          ? make_state_folder(place.folder, part, sizeof part)
                          : 0;
    if (error == 0)
        return true;
    // The folder, and the one above it that could not be made, if another.
    constexpr std::size_t shown_size = escaped_size(160);  // cut if need be
    char shown_folder[shown_size];
    char shown_part[shown_size];
    escape_text(place.folder, shown_folder, sizeof shown_folder);
    escape_text(part, shown_part, sizeof shown_part);
    const bool above = std::strcmp(part, place.folder) != 0;
    (void)std::snprintf(name->problem, sizeof name->problem,
                        "cannot create the state folder %s for the lock file%s%s: %s", shown_folder,
                        above ? ": cannot make " : "", above ? shown_part : "",
                        std::strerror(error));
    return false;
}

const char* const lock_file_advice =
    "; set KEDO2_SIM_STATE to a state file in a folder you may write "
    "(KEDO2_SIM_STATE=/tmp/kedo2-sim-state, for one)";
