// The program's own messages on standard error: each begins with the name
// the program speaks with, and text from outside is shown escaped.
#pragma once

#include <cstddef>

// "kedo2-tune", or "kedo2-tune-demo" for the demo, whatever argv[0] says.
// main.cc defines it for each program.
extern const char* const program_name;

// Writes "NAME: ", the formatted text and a newline on stderr.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Room for `text_size` bytes of text escaped: each byte may become four.
constexpr std::size_t escaped_size(std::size_t text_size) noexcept
{
    return text_size * 4 + 1;
}

// Room for a signal's name.
inline constexpr std::size_t signal_name_size = sizeof "signal -2147483648";

// "SIGTERM", or "signal 40" for a signal without a name, into `out` (room
// for `size` bytes).
void name_signal(int signal_number, char* out, std::size_t size);

// Copies `text` into `out` (room for `size` bytes) with every control
// character and DEL escaped as C does (\r, \n, \t, \\ for a backslash,
// else \xHH), so that a name cannot move the cursor or end a line of a
// message. Cut, never past `size`, at a whole escape.
void escape_text(const char* text, char* out, std::size_t size);
