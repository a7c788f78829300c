// How the menu sends a command whose answer the operator watches.
#pragma once

#include "console/console.h"

// Runs `command` with run_and_echo. A change is recorded in the journal
// (journal/journal.h) just before it goes out, and a change that cannot be
// run adds a warning. Returns run_and_echo's result.
[[nodiscard]] int dispatch(const CommandText& command);
