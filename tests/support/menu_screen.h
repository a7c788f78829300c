// What the menu draws, for tests that compare its output byte for byte.
#pragma once

#include <string>

namespace kedo2::test {

// The active-device answer of the fake PBX's default script.
inline constexpr char active_answer[] = "Active USB device: usb0\n";

// The menu's choices, as their three toggles show them.
std::string menu_text(bool echo_mode, bool cos_keyed, bool test_tone);

// What one pass shows before its prompt, with active_answer as the
// console's answer.
std::string screen(bool echo_mode = false, bool cos_keyed = false, bool test_tone = false);

}  // namespace kedo2::test
