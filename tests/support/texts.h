// The menu's texts as the tests expect them: its prompts and the messages
// that tests in many files look for, the menu as drawn, every console
// command it sends, and the fake PBX's default answers. One copy for the
// whole suite, kept apart from the program's own table of commands: a check
// that shared its texts with what it checks could not see them go wrong.
#pragma once

#include <string>
#include <string_view>

namespace kedo2::test {

// ---- What the operator sees ----------------------------------------------

// The prompt as a pass ends with it: an empty line after the menu's last
// choice, then the prompt itself.
inline constexpr char pass_prompt[] = "\nPlease enter your selection now: ";
inline constexpr std::string_view menu_prompt = std::string_view(pass_prompt).substr(1);
inline constexpr char invalid_entry[] = "Invalid Entry, try again\n";

inline constexpr char rx_prompt[] = "Enter new value (0-999, or CR for none): ";
inline constexpr char tx_a_prompt[] = "Enter new Tx A Level setting (0-999, or C/R for none): ";
inline constexpr char tx_b_prompt[] = "Enter new Tx B Level setting (0-999, or C/R for none): ";
inline constexpr char rx_not_changed[] = "Rx voice setting not changed\n";

inline constexpr char selection_prompt[] = "Enter make your selection now: ";

inline constexpr char test_tone_enabled[] = "Transmit Test Tone/Keying is now Enabled\n";
inline constexpr char test_tone_disabled[] = "Transmit Test Tone/Keying is now Disabled\n";

// The menu's first line, where each pass's menu begins.
inline constexpr char first_menu_line[] = "1) Select USB device\n";

// The menu's choices, as their three toggles show them.
std::string menu_text(bool echo_mode, bool cos_keyed, bool test_tone);

// What one pass shows before its prompt, with the fake's default
// active_answer as the console's answer.
std::string screen(bool echo_mode = false, bool cos_keyed = false, bool test_tone = false);

// ---- What the menu sends -------------------------------------------------

namespace cmd {

// Data commands: each answers with one line that the menu parses.
inline constexpr char parameters[] = "kedo2 tune menu-support 0";
inline constexpr char device_list[] = "kedo2 tune menu-support 1";
inline constexpr char swap_list[] = "kedo2 tune menu-support 3";

inline constexpr char show_active[] = "kedo2 active";
// These two are followed by the chosen device's name.
inline constexpr char make_active[] = "kedo2 active ";
inline constexpr char swap_with[] = "kedo2 tune swap ";

inline constexpr char rx_display[] = "kedo2 tune menu-support b";
inline constexpr char rx_show[] = "kedo2 tune menu-support c";
// The show commands and the keyed ones, followed by a level, set it.
inline constexpr char tx_a_show[] = "kedo2 tune menu-support f";
inline constexpr char tx_a_keyed[] = "kedo2 tune menu-support fK";
inline constexpr char tx_b_show[] = "kedo2 tune menu-support g";
inline constexpr char tx_b_keyed[] = "kedo2 tune menu-support gK";

inline constexpr char echo_off[] = "kedo2 tune menu-support k0";
inline constexpr char echo_on[] = "kedo2 tune menu-support k1";
inline constexpr char cos_unkey[] = "kedo2 tune menu-support p";
inline constexpr char cos_key[] = "kedo2 tune menu-support P";
inline constexpr char flash[] = "kedo2 tune menu-support l";
inline constexpr char print_values[] = "kedo2 tune menu-support 2";
inline constexpr char write_values[] = "kedo2 tune menu-support j";

// What every data, level and toggle command begins with.
inline constexpr char menu_support[] = "kedo2 tune menu-support ";

// A command and what follows it: a level, or a device's name.
inline std::string with(std::string_view command, int level)
{
    return std::string(command) + std::to_string(level);
}
inline std::string with(std::string_view command, std::string_view argument)
{
    return std::string(command) + std::string(argument);
}

}  // namespace cmd

// ---- What the consoles answer --------------------------------------------

// The fake PBX's default answers, as every FakePbx starts with them.
inline constexpr char parameters_answer[] = "0,0,0,0\n";
inline constexpr char active_answer[] = "Active USB device: usb0\n";

// What the fake's fds action answers for a console started as it should be.
inline constexpr char standard_fds_answer[] = "fds=0,1,2 stdin=/dev/null read-write\n";

// The simulator's answer to cmd::show_active in its default state.
inline constexpr char sim_active_answer[] = "Active USB Radio device is [usb0]\n";

}  // namespace kedo2::test
