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
    .list_command = command::device_list,
    .command_format = command::make_active,
    .not_changed = "USB device not changed",
    .entry_error = "Entry Error, USB device not changed",
    .empty_list = "Error parsing USB device information\n",
    .leading_comma_means_none = false,
};

constexpr Picker swap_picker{
    .list_command = command::swap_list,
    .command_format = command::swap_with,
    .not_changed = "USB device not swapped",
    .entry_error = "Entry Error, USB device not swapped",
    .empty_list = "No additional USB devices found\n",
    .leading_comma_means_none = true,
};

constexpr int max_commas = max_device_entries - 1;

int pick_device(const Picker& picker)
{
    check_write(std::putchar('\n'));
    if (run_and_echo(command::show_active) != 0)
        return 0;

    char line[response_line_size];
    DeviceList list;
    if (fetch_device_list(picker.list_command, line, &list) <= 0)
        return -1;
    if (list.count == 0 && !list.cut) {
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    }
    if (picker.leading_comma_means_none && list.count > 0 && list.names[0][0] == '\0') {
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    }
    if (list.cut)
        (void)std::fputs("The device list is longer than 255 characters; the rest is not shown\n",
                         stderr);
    // Nothing to choose from: the one name there was is cut.
    if (list.count == 0)
        return 0;
    std::qsort(list.names, static_cast<std::size_t>(list.count), sizeof list.names[0],
               compare_device_names);

    check_write(std::puts("Please select from the following USB devices:"));
    for (int i = 0; i < list.count; ++i)
        check_write(std::printf("%d) Device [%s]\n", i + 1, list.names[i]));
    check_write(std::puts("0) Exit Selection"));
    (void)prompt("Enter make your selection now: ");

    char answer[entry_line_size];
    const Selection selection =
        parse_selection(std::fgets(answer, sizeof answer, stdin), list.count);
    switch (selection.kind) {
    case SelectionKind::no_change:
        check_write(std::puts(picker.not_changed));
        return 0;
    case SelectionKind::bad_entry:
        check_write(std::puts(picker.entry_error));
        return 0;
    case SelectionKind::chosen:
        break;
    }
    char text[device_command_size];
    (void)std::snprintf(text, sizeof text, picker.command_format,
                        list.names[selection.number - 1]);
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

int fetch_device_list(const char* command_text, char* line, DeviceList* list)
{
    int following = line_ended;
    const int got = fetch_data_line(command_text, line, &following);
    if (got <= 0)
        return got;
    // A line that begins with a NUL byte holds no names, cut or not.
    if (line[0] == '\0') {
        list->count = 0;
        list->cut = false;
        return 1;
    }
    list->count = split_device_list(line, list->names);
    list->cut = following != line_ended;
    // A comma right after the cut ends the last name there; any other byte
    // (or one that could not be read) means the name goes on.
    if (list->cut && following != ',')
        --list->count;
    return 1;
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
