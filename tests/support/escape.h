// The C escapes of the fake PBX's script and log. Both are read a line at a
// time and split at tabs, so no text in them may hold a control byte.
#pragma once

#include <string>
#include <string_view>

namespace kedo2::test {

// Printable ASCII stands for itself but the backslash; everything else
// becomes \n \r \t \\ or \xHH.
std::string escape(std::string_view bytes);

// escape(bytes) in double quotes, the quotes in it escaped too: bytes as a
// C string literal shows them, for messages.
std::string quoted(std::string_view bytes);

// The inverse of escape, and \0 besides. An unknown escape, or one cut off
// at the end, stands for itself.
std::string unescape(std::string_view text);

}  // namespace kedo2::test
