// The driver's device lists: what "kedo2 tune menu-support 1" (the devices)
// and "kedo2 tune menu-support 3" (the devices to swap with) answer, one
// line of names separated by commas.
#pragma once

#include "console/console.h"
#include "driver/data_line.h"

// A list line splits into at most this many names.
inline constexpr int max_device_entries = 101;

// Splits a list line in place at its first 100 commas; the last entry keeps
// any further commas. Returns the number of entries (at least 1); empty
// names count.
[[nodiscard]] int split_device_list(char* line, char* entries[max_device_entries]);

// The driver's two lists: the devices that may be made active, and those
// that the active one may be swapped with.
enum class DeviceListKind { devices, swap_partners };

// What a list's answer holds.
enum class ListState {
    no_answer,      // no line: nothing at all, or an empty line (answer.answered tells)
    empty,          // a line of no names: it begins with a NUL byte, or, for a
                    // swap list, with a comma (no device to swap with)
    only_cut_name,  // the one name it began was cut at 255 characters
    names,          // `count` whole names; with `cut`, more past 255 characters
};

// A list command's answer, split into names that lie in its line.
struct DeviceList {
    DataAnswer answer;
    ListState state;
    char* names[max_device_entries];  // in the driver's order, until sorted
    int count;                        // 1 or more when state is names, else 0
    bool cut;                         // the answer went on past 255 characters
};

// Runs the list command of `kind` and splits its line with
// split_device_list. When the answer goes on past 255 characters, the name
// that the cut ran through is left out: a cut name names no device, or
// another one (usb1 cut from usb10). A name that ends right at the cut,
// before a comma, is whole and stays. A list of exactly 255 characters and
// its newline (or the end of the output) is whole. Returns how its
// console ended (fetch_data_answer); when it ended well, `list` says what
// it answered.
// Says nothing about a cut list: the caller decides how to tell the
// operator.
[[nodiscard]] ConsoleEnd fetch_device_list(DeviceListKind kind, DeviceList* list);

// What the operator is told, on stderr, of a list that went on past 255
// characters.
inline constexpr char cut_list_notice[] =
    "The device list is longer than 255 characters; the rest is not shown\n";

// The command that acts on `name`, a device chosen from a list of `kind`
// (make it active, or swap with it), with the whole name as listed: a cut
// one would name another device.
[[nodiscard]] CommandText device_command(DeviceListKind kind, const char* name);

// qsort comparator on two entries (char*): byte-wise, as strcmp.
int compare_device_names(const void* a, const void* b);

// Sorts the list's names byte-wise: the order in which the menu numbers
// them.
void sort_device_names(DeviceList* list);

// The index of the first of the list's names that is `name`, byte for
// byte, or -1 when none is.
[[nodiscard]] int find_device_name(const DeviceList* list, const char* name);

// The index of the listed name that `text` holds whole: not inside a
// longer name ("usb1" is not found in "usb10" nor in "xusb1"): the bytes
// around it are no letter, digit, '_' or '-'. Of several, the one that
// begins first in `text`, and of those that begin there the longest. -1
// when it holds none; empty names are never found.
[[nodiscard]] int find_held_name(const char* text, const DeviceList* list);
