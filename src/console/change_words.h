// Which console commands (commands.h) can change the node, and what each
// does in plain words, for the record in the system log (journal.h).
#pragma once

#include "console/console.h"
#include "console/messages.h"

#include <cstddef>

// Room for change_words's text: the words and a device name escaped.
inline constexpr std::size_t change_words_size =
    escaped_size(command_text_size) + sizeof "swapped with device ";

// What `command` does to the node, with its value, into `out` (room for
// `size` bytes): "Rx voice level 500", "Tx A level 480 with the test tone
// keyed", "the test tone keyed on Tx A", "echo mode on", "COS keyed",
// "flash", "device usb1 made active", "swapped with device usb1", "values
// written". A device name has its control characters escaped. Returns
// false, with `out` empty, for a command that only reads: the parameters,
// the lists, "kedo2 active", the level display, the current settings and
// the printed values. A command that is none of this program's is taken
// as one that may change the node: "the command".
bool change_words(const char* command, char* out, std::size_t size);
