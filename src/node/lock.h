// The node lock: one change at a time on this node. A flock(2) on one lock
// file, so that the kernel drops it when its holder ends and it is never
// stale. A menu holds it shared for its whole life (menus do not exclude
// each other); an action run that can change the node holds it alone.
// --check, --list and --print alone take none.
//
// The file is opened for reading only, without following a symbolic link,
// without ever blocking on the open (a FIFO put there), and close-on-exec
// (no console inherits it); it is used only when it is a regular file. A
// missing one is made with mode 0644, whatever the umask. Nothing is
// written into it, so who made it does not matter. Who holds it, and what
// the holder is doing, is told from the kernel (/proc/locks and the
// holder's /proc entry), never from the file.
#pragma once

#include <climits>
#include <cstddef>

// ---- Where the lock file is: each program links its own source of this,
// lock_path.cc (KEDO2_LOCK_FILE, compiled in), lock_beside_sim_state.cc (the
// demo's, beside the simulator's state) or the tests' own.

inline constexpr std::size_t lock_problem_size = 2048;

struct LockFileName {
    char path[PATH_MAX];
    char problem[lock_problem_size];  // why there is none, when find_lock_file said false
};

// Finds this program's lock file; with `make_folder`, makes the folder it
// lies in where that is the program's own to make (the demo's per-user
// state folder). False with `name->problem` saying what stands in the way.
// Prints nothing.
[[nodiscard]] bool find_lock_file(LockFileName* name, bool make_folder);

// What a line saying that the lock file cannot be had ends with: "" for
// the production program; for the demo, to name another state file.
extern const char* const lock_file_advice;

// ---- Taking it ---------------------------------------------------------------

enum class LockMode {
    shared,     // a menu
    exclusive,  // an action run that can change the node
};

// Takes the node lock in `mode` for the rest of the program's life (the
// descriptor stays open). While another session holds it, says once on
// stderr who holds it, that the program waits and what the operator can
// do, then polls in 100 ms cycles:
//   shared: waits for an action run without limit. A lock file that cannot
//     be had is said once ("...; the menu goes on without the lock").
//     Returns 0.
//   exclusive: waits up to the time limit (run/limits.h), and gives up
//     early when a stop signal has come. Returns 0 when it holds the lock;
//     -1 after one line on stderr when the lock file cannot be had, the
//     wait gave up ("... still locked after 10 s by ...; nothing was
//     sent; ...") or a stop signal came.
[[nodiscard]] int take_node_lock(LockMode mode);

// ---- Who holds it ------------------------------------------------------------

inline constexpr std::size_t holder_words_size = 1536;
inline constexpr std::size_t holder_advice_size = 128;

struct LockHolder {
    bool exclusive;  // the kernel's kind of the lock
    // "an action run (pid 21016) of root (uid 0), since 2025-06-01
    // 10:00:00, waiting on "kedo2 tune menu-support j" for 31 min" (or ",
    // between consoles"), "a menu (pid 20214) of ..., since ..., on pts/3,
    // idle 2 h 5 min" (or ", with no terminal"), "flock (pid 31555) of root
    // (uid 0), since ..." or one not shown here; ", and 2 more menus" after
    // it when others hold it too.
    char words[holder_words_size];
    // What the operator can do: "if it is stuck, end it: kill 21016", "if
    // it was left open, end it: kill 20214", or how to find one not shown.
    char advice[holder_advice_size];
};

// For --check: fills `holder` and returns true when a session holds this
// program's lock now. Takes no lock, waits for none, creates nothing,
// prints nothing.
[[nodiscard]] bool find_node_lock_holder(LockHolder* holder);
