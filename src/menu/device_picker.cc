// Device picker: choose the device to make active, or the one to swap the
// active device with, from the driver's sorted and numbered list.
#include "menu/menu.h"

#include "console/commands.h"
#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The texts and the one check in which the two pickers differ.
struct Picker {
    const char* list_command;
    const char* command_format;  // %s: the chosen name
    const char* not_changed;
    const char* entry_error;
    const char* empty_list;  // on stderr
    bool leading_comma_means_none;
};

constexpr Picker select_picker{
    command::device_list,  command::make_active, "USB device not changed",
    "Entry Error, USB device not changed", "Error parsing USB device information\n", false,
};

constexpr Picker swap_picker{
    command::swap_list,      command::swap_with, "USB device not swapped",
    "Entry Error, USB device not swapped", "No additional USB devices found\n", true,
};

constexpr int max_commas = max_device_entries - 1;

// Large enough for either command with the longest name a list line holds:
// the whole name is sent, since a cut one would name another device.
constexpr std::size_t picker_command_size = sizeof "kedo2 tune swap " + response_line_size;

int pick_device(const Picker& picker)
{
    std::putchar('\n');
    if (run_and_echo(command::show_active) != 0)
        return 0;

    char list[response_line_size];
    if (fetch_data_line(picker.list_command, list) <= 0)
        return -1;
    // A line that begins with a NUL byte holds no names.
    if (list[0] == '\0') {
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    }

    char* entries[max_device_entries];
    const int count = split_device_list(list, entries);
    if (picker.leading_comma_means_none && entries[0][0] == '\0') {
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    }
    std::qsort(entries, static_cast<std::size_t>(count), sizeof entries[0], compare_device_names);

    std::puts("Please select from the following USB devices:");
    for (int i = 0; i < count; ++i)
        std::printf("%d) Device [%s]\n", i + 1, entries[i]);
    std::puts("0) Exit Selection");
    (void)prompt("Enter make your selection now: ");

    char line[entry_line_size];
    const Selection selection = parse_selection(std::fgets(line, sizeof line, stdin), count);
    switch (selection.kind) {
    case SelectionKind::no_change:
        std::puts(picker.not_changed);
        return 0;
    case SelectionKind::bad_entry:
        std::puts(picker.entry_error);
        return 0;
    case SelectionKind::chosen:
        break;
    }
    char text[picker_command_size];
    (void)std::snprintf(text, sizeof text, picker.command_format, entries[selection.number - 1]);
    (void)run_and_echo(text);
    return 0;
}

}  // namespace

int split_device_list(char* line, char* entries[max_device_entries])
{
    int count = 1;
    entries[0] = line;
    for (char* next = line; *next != '\0' && count - 1 < max_commas; ++next) {
        if (*next == ',') {
            *next = '\0';
            entries[count++] = next + 1;
        }
    }
    return count;
}

int compare_device_names(const void* a, const void* b)
{
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

Selection parse_selection(const char* line, int entries)
{
    if (line == nullptr)
        return {SelectionKind::no_change, 0};
    // Capped past the longest list: a number too large to hold is past it.
    const TypedNumber typed = read_typed_number(line, max_device_entries + 1);
    if (typed.kind != TypedNumberKind::number || typed.value > entries)
        return {SelectionKind::bad_entry, 0};
    if (typed.value == 0)
        return {SelectionKind::no_change, 0};
    return {SelectionKind::chosen, typed.value};
}

int select_device()
{
    return pick_device(select_picker);
}

int swap_device()
{
    return pick_device(swap_picker);
}
