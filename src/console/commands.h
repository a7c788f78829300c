// Every console command the menu sends to the radio interface driver, with
// what a change by it is called in the system log (journal/journal.h); a
// command that only reads has no such words.
// Texts with a conversion are printf formats: %d is a level from 0 to 999,
// %s a device name exactly as the driver listed it; the words take the
// same value.
#pragma once

struct ConsoleCommand {
    const char* text;
    const char* change;  // null for a read
};

namespace command {

// Data commands: each answers with one line that the menu parses.
inline constexpr ConsoleCommand parameters{"kedo2 tune menu-support 0",
                                           nullptr};  // "rx,tx,echo,cos"
inline constexpr ConsoleCommand device_list{"kedo2 tune menu-support 1", nullptr};  // "usb0,usb1"
// "usb1,usb_spare"; a line that begins with a comma: no device to swap with
inline constexpr ConsoleCommand swap_list{"kedo2 tune menu-support 3", nullptr};

// Everything else prints free text for the operator.
inline constexpr ConsoleCommand show_active{"kedo2 active", nullptr};
inline constexpr ConsoleCommand make_active{"kedo2 active %s", "device %s made active"};
inline constexpr ConsoleCommand swap_with{"kedo2 tune swap %s", "swapped with device %s"};

inline constexpr ConsoleCommand rx_display{"kedo2 tune menu-support b", nullptr};
inline constexpr ConsoleCommand rx_show{"kedo2 tune menu-support c", nullptr};
inline constexpr ConsoleCommand rx_set{"kedo2 tune menu-support c%d", "Rx voice level %d"};

inline constexpr ConsoleCommand tx_a_show{"kedo2 tune menu-support f", nullptr};
inline constexpr ConsoleCommand tx_a_set{"kedo2 tune menu-support f%d", "Tx A level %d"};
inline constexpr ConsoleCommand tx_a_set_keyed{"kedo2 tune menu-support fK%d",
                                               "Tx A level %d with the test tone keyed"};
inline constexpr ConsoleCommand tx_a_keyed{"kedo2 tune menu-support fK",
                                           "the test tone keyed on Tx A"};
inline constexpr ConsoleCommand tx_b_show{"kedo2 tune menu-support g", nullptr};
inline constexpr ConsoleCommand tx_b_set{"kedo2 tune menu-support g%d", "Tx B level %d"};
inline constexpr ConsoleCommand tx_b_set_keyed{"kedo2 tune menu-support gK%d",
                                               "Tx B level %d with the test tone keyed"};
inline constexpr ConsoleCommand tx_b_keyed{"kedo2 tune menu-support gK",
                                           "the test tone keyed on Tx B"};

inline constexpr ConsoleCommand echo_off{"kedo2 tune menu-support k0", "echo mode off"};
inline constexpr ConsoleCommand echo_on{"kedo2 tune menu-support k1", "echo mode on"};
inline constexpr ConsoleCommand cos_unkey{"kedo2 tune menu-support p", "COS unkeyed"};
inline constexpr ConsoleCommand cos_key{"kedo2 tune menu-support P", "COS keyed"};
inline constexpr ConsoleCommand flash{"kedo2 tune menu-support l", "flash"};
inline constexpr ConsoleCommand print_values{"kedo2 tune menu-support 2", nullptr};
inline constexpr ConsoleCommand write_values{"kedo2 tune menu-support j", "values written"};

}  // namespace command
