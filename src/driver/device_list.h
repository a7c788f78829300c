// The driver's device lists: what "kedo2 tune menu-support 1" (the devices)
// and "kedo2 tune menu-support 3" (the devices to swap with) answer, one
// line of names separated by commas.
#pragma once

#include "console/console.h"

#include <cstddef>
#include <cstdio>

// A list line splits into at most this many names.
inline constexpr int max_device_entries = 101;

// Splits a list line in place at its first 100 commas; the last entry keeps
// any further commas. Returns the number of entries (at least 1); empty
// names count.
[[nodiscard]] int split_device_list(char* line, char* entries[max_device_entries]);

// A list command's answer, split into names that lie in the caller's line.
struct DeviceList {
    char* names[max_device_entries];  // in the driver's order
    int count;  // 0 for a line that begins with a NUL byte, or whose only name was cut
    bool cut;   // the answer went on past 255 characters: more devices exist
    bool answered;  // false: the console ended without a byte
};

// Runs a list command (command::device_list or command::swap_list), reads
// its line into `line` (room for response_line_size bytes) and splits it
// with split_device_list. When the answer goes on past 255 characters, the
// name that the cut ran through is left out: a cut name names no device, or
// another one (usb1 cut from usb10). A name that ends right at the cut,
// before a comma, is whole and stays. A list of exactly 255 characters and
// its newline (or the end of the output) is whole.
// Returns 1 when a line came (`list` is filled), 0 when no answer came (an
// empty line, or none at all: `list` then has no names, and `answered`
// tells the two apart), or
// -1 when the command could not be started ("Error getting data from
// Asterisk" has been printed). Says nothing about a cut list: the caller
// decides how to tell the operator.
[[nodiscard]] int fetch_device_list(const char* command_text, char* line, DeviceList* list);

// What the operator is told, on stderr, of a list that went on past 255
// characters.
inline constexpr char cut_list_notice[] =
    "The device list is longer than 255 characters; the rest is not shown\n";

// The driver's two lists: the devices that may be made active, and those
// that the active one may be swapped with.
enum class DeviceListKind { devices, swap_partners };

// The command that fetches a list of `kind`.
[[nodiscard]] const char* list_command(DeviceListKind kind);

// The command that acts on `name`, a device chosen from a list of `kind`
// (make it active, or swap with it), with the whole name as listed: a cut
// one would name another device.
[[nodiscard]] CommandText device_command(DeviceListKind kind, const char* name);

// Whether a list of `kind`, as fetch_device_list filled it, says that there
// is no device to choose: a swap list that begins with a comma.
[[nodiscard]] bool lists_no_partner(DeviceListKind kind, const DeviceList* list);

// qsort comparator on two entries (char*): byte-wise, as strcmp.
int compare_device_names(const void* a, const void* b);

// Sorts the list's names byte-wise: the order in which the menu numbers
// them.
void sort_device_names(DeviceList* list);

// The index of the first of the list's names that is `name`, byte for
// byte, or -1 when none is.
[[nodiscard]] int find_device_name(const DeviceList* list, const char* name);

// What the driver lists, in the words that follow a name it does not
// list: "the driver lists [usb0] [usb1]" (sorted, names escaped, "and more
// past 255 characters" after a cut list), "the driver gives no device
// list", "the driver lists no whole name within 255 characters", or for a
// swap list that begins with a comma "the driver lists no device to swap
// with"; into `text` (room for `size` bytes), cut to fit.
void describe_listed_names(DeviceListKind kind, DeviceList* list, char* text, std::size_t size);

// Whether `text` holds one of the list's names whole: not inside a longer
// name ("usb1" is not found in "usb10" nor in "xusb1"): the bytes around it
// are no letter, digit, '_' or '-'. Empty names are never found.
[[nodiscard]] bool holds_listed_name(const char* text, const DeviceList* list);

// What fetch_listed_device returns for a name the list does not hold.
inline constexpr int not_listed = -2;

// Fetches a list of `kind` with fetch_device_list and looks for `name` in
// it, byte for byte. A swap list that begins with a comma holds no device
// to swap with. Returns the index of that name in the list, now sorted;
// not_listed when no answer came or the name is not in it (nothing is
// printed: describe_listed_names says what the list holds); or -1 when the
// command could not be started (after its message) or its console failed.
[[nodiscard]] int fetch_listed_device(DeviceListKind kind, const char* name, char* line,
                                      DeviceList* list);
