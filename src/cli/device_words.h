// What the driver's device lists hold, in the words of the command line's
// messages and of --check's findings.
#pragma once

#include "console/messages.h"
#include "driver/device_list.h"

#include <cstddef>

// Room for the words of a list: every name escaped, and the brackets.
inline constexpr std::size_t listed_names_size =
    escaped_size(response_line_size) + std::size_t{2} * max_device_entries +
    sizeof "the driver lists and more past 255 characters";

// What the driver lists, in the words that follow a name it does not list:
// "the driver lists [usb0] [usb1]" (sorted, names escaped, "and more past
// 255 characters" after a cut list), "the driver gives no device list",
// "the driver lists no whole name within 255 characters", or for a swap list
// of none "the driver lists no device to swap with"; into `text` (room for
// `size` bytes), cut to fit.
void describe_listed_names(DeviceListKind kind, DeviceList* list, char* text, std::size_t size);

// The list's names, sorted and escaped, each in brackets after a blank:
// " [usb0] [usb1]"; into `text` (room for `size` bytes), cut to fit.
void bracket_names(DeviceList* list, char* text, std::size_t size);
