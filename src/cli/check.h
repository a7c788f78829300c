// kedo2-tune --check: what is wrong with this node, in an operator's words,
// changing nothing.
#pragma once

// Looks at the node in turn and prints one line per finding on stdout,
// each beginning with "ok", "warn" or "FAIL" (a FAIL line also says what to
// try, or for a device not listed, what the driver lists):
//   1. the PBX executable exists and this user may execute it;
//   2. the parameter command answers four numbers (echo mode and COS);
//   3. the device list holds whole names, and with `device_name` (not
//      null) that name is one of them, byte for byte;
//   4. "kedo2 active" answers;
//   5. echo mode enabled, COS keyed: a warn each;
//   6. last, whatever came before: a session that holds the node lock
//      (node/lock.h), a warn naming it. The check takes no lock and waits
//      for none.
// A FAIL of 1 or 2 ends the checks of the driver there. Sends at most the
// three data commands, each once and in that order, and nothing else;
// makes nothing active; never reads stdin. A command that cannot be
// started is a FAIL that says why.
// The caller takes console statuses and has installed the stop and
// SIGPIPE handlers.
// Each finding is flushed as it is made. Every console must end with
// status 0 within the time limit: one that does not is a FAIL in the words
// of describe_console_end, with what to try for the cause that the
// console's words tell (not running, refused, driver not loaded, no
// interface; told by its words too where it ended with status 0 and said
// something other than four numbers) or for a hung PBX; after its time limit, or a stop signal
// ("stopped by SIGTERM; the check was not finished" on stderr), nothing
// more is checked.
// The active device is ok only when its answer holds a listed name whole;
// after a list that holds none, its answer is shown compared with nothing.
// Returns 0 when no line says FAIL, -1 when one does, a signal stopped it,
// or stdout cannot be written ("kedo2-tune: write error: ..." on stderr).
[[nodiscard]] int run_check(const char* device_name);
