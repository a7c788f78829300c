// kedo2-tune --show: what the program reads of the node, for a script to
// read in turn: KEY=VALUE lines, or one JSON object.
#pragma once

#include "driver/device_list.h"
#include "driver/parameters.h"

#include <cstddef>

// Prints what the program read of the node: the echo mode and COS of
// `parameters`, the names of `list` (sorted), and `active`, the driver's
// answer to "kedo2 active", in this order:
//   device=NAME        the listed name that `active` holds whole (as
//                      find_held_name finds it), empty when it holds none;
//   devices=NAME,NAME  the list's whole names, sorted as --list sorts them;
//   echo=on|off
//   cos=keyed|unkeyed
// names escaped as the program's messages escape them (escape_text). With
// `json`, one line instead:
//   {"device": "usb1", "devices": ["usb0", "usb1"], "echo": "off", "cos": "unkeyed"}
// with "device": null when the answer holds no listed name, each name a
// JSON string (quote_json). A list of no names shows none.
void show_node(const DeviceParameters& parameters, const DeviceList& list, const char* active,
               bool json);

// The longest that one byte of a name becomes in a JSON string: "\u00XX".
inline constexpr std::size_t json_escape_size = sizeof "\\u00ff" - 1;

// Room for `text_size` bytes as a JSON string: the quotes, each byte
// escaped, and the NUL.
constexpr std::size_t json_string_size(std::size_t text_size) noexcept
{
    return text_size * json_escape_size + sizeof "\"\"";
}

// Writes `text` into `out` (room for `size` bytes) as a JSON string, in its
// quotes, that is valid JSON whatever the bytes: '"' and '\' after a
// backslash; control characters (below 0x20, DEL, and U+0080 to U+009F)
// as \u00XX; valid UTF-8 as it is; and each byte of what is not valid UTF-8
// (a stray or missing continuation byte, an overlong form, a surrogate,
// past U+10FFFF) as \u00XX of its own value, the character Latin-1 gives
// it. Cut, never past `size`, at a whole character or escape, and the
// closing quote always written when `size` has room for the two quotes.
void quote_json(const char* text, char* out, std::size_t size);
