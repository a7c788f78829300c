// Every console command the menu sends to the radio interface driver.
// Texts with a conversion are printf formats: %d is a level from 0 to 999,
// %s a device name exactly as the driver listed it.
#pragma once

namespace command {

// Data commands: each answers with one line that the menu parses.
inline constexpr char parameters[] = "kedo2 tune menu-support 0";  // "rx,tx,echo,cos"
inline constexpr char device_list[] = "kedo2 tune menu-support 1";  // "usb0,usb1"
// "usb1,usb_spare"; a line that begins with a comma: no device to swap with
inline constexpr char swap_list[] = "kedo2 tune menu-support 3";

// Everything else prints free text for the operator.
inline constexpr char show_active[] = "kedo2 active";
inline constexpr char make_active[] = "kedo2 active %s";
inline constexpr char swap_with[] = "kedo2 tune swap %s";

inline constexpr char rx_display[] = "kedo2 tune menu-support b";
inline constexpr char rx_show[] = "kedo2 tune menu-support c";
inline constexpr char rx_set[] = "kedo2 tune menu-support c%d";

inline constexpr char tx_a_show[] = "kedo2 tune menu-support f";
inline constexpr char tx_a_set[] = "kedo2 tune menu-support f%d";
inline constexpr char tx_a_set_keyed[] = "kedo2 tune menu-support fK%d";
inline constexpr char tx_a_keyed[] = "kedo2 tune menu-support fK";
inline constexpr char tx_b_show[] = "kedo2 tune menu-support g";
inline constexpr char tx_b_set[] = "kedo2 tune menu-support g%d";
inline constexpr char tx_b_set_keyed[] = "kedo2 tune menu-support gK%d";
inline constexpr char tx_b_keyed[] = "kedo2 tune menu-support gK";

inline constexpr char echo_off[] = "kedo2 tune menu-support k0";
inline constexpr char echo_on[] = "kedo2 tune menu-support k1";
inline constexpr char cos_unkey[] = "kedo2 tune menu-support p";
inline constexpr char cos_key[] = "kedo2 tune menu-support P";
inline constexpr char flash[] = "kedo2 tune menu-support l";
inline constexpr char print_values[] = "kedo2 tune menu-support 2";
inline constexpr char write_values[] = "kedo2 tune menu-support j";

}  // namespace command
