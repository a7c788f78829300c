// The one place where a signal's handling is set.
#pragma once

// Sets `handler` (a function, SIG_DFL or SIG_IGN) for `signal_number`,
// with no signal blocked while it runs and `flags` (SA_RESTART, or 0).
// Returns 0; or -1, after `message` in perror form when it is not null.
// Async-signal-safe when `message` is null: a handler may re-arm itself.
int install_signal_handler(int signal_number, void (*handler)(int), int flags, const char* message);
