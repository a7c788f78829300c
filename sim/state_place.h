// Where the simulator keeps its state: the one answer that the simulator
// and the demo's node lock (beside the state) both use, so that two demos
// on one state share one lock. Written as the program's code is (fixed
// buffers, no heap, C library only), since the demo links it.
//
// The state is KEDO2_SIM_STATE when it is set and not empty; else the
// build tree's state that the caller names; else (the installed
// simulator and demo, `default_state` null) the user's own,
// $XDG_STATE_HOME/kedo2-sim/state, or ~/.local/state/kedo2-sim/state when
// XDG_STATE_HOME is unset, empty or not an absolute path (the home is
// HOME, else the password database's).
#pragma once

#include <climits>
#include <cstddef>

struct StatePlace {
    char path[PATH_MAX];
    // The folder to make before the state is first changed: the per-user
    // one; empty when the state was named or lies in the build tree.
    char folder[PATH_MAX];
};

enum class PlaceProblem {
    none,
    no_home,   // the per-user state needs a home folder, and there is none
    too_long,  // the path does not fit in PATH_MAX
};

[[nodiscard]] PlaceProblem find_state_place(StatePlace* place, const char* default_state);

// Makes `folder` and every missing folder above it, each readable by its
// owner alone (mode 0700), as the XDG base directories ask. Returns 0, or
// the errno of the mkdir that failed with `failed` (room for `size`
// bytes) set to the folder it could not make.
[[nodiscard]] int make_state_folder(const char* folder, char* failed, std::size_t size);
