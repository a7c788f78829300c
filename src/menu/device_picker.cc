// Device picker: choose the device to make active, or the one to swap the
// active device with, from the driver's sorted and numbered list.
#include "menu/device_picker.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "driver/device_list.h"
#include "driver/levels.h"
#include "menu/prompt.h"

#include <cstdio>

namespace {

// The texts in which the two pickers differ; their list decides the rest.
struct Picker {
    DeviceListKind list;
    const char* not_changed;
    const char* entry_error;
    const char* empty_list;  // on stderr
};

constexpr Picker select_picker{
    .list = DeviceListKind::devices,
    .not_changed = "USB device not changed",
    .entry_error = "Entry Error, USB device not changed",
    .empty_list = "Error parsing USB device information\n",
};

constexpr Picker swap_picker{
    .list = DeviceListKind::swap_partners,
    .not_changed = "USB device not swapped",
    .entry_error = "Entry Error, USB device not swapped",
    .empty_list = "No additional USB devices found\n",
};

int pick_device(const Picker& picker)
{
    check_write(std::putchar('\n'));
    if (run_and_echo(command::show_active) != 0)
        return 0;

    char line[response_line_size];
    DeviceList list;
    if (fetch_device_list(list_command(picker.list), line, &list) <= 0)
        return -1;
    if ((list.count == 0 && !list.cut) || lists_no_partner(picker.list, &list)) {
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    }
    if (list.cut)
        (void)std::fputs(cut_list_notice, stderr);
    // Nothing to choose from: the one name there was is cut.
    if (list.count == 0)
        return 0;
    sort_device_names(&list);

    check_write(std::puts("Please select from the following USB devices:"));
    for (int i = 0; i < list.count; ++i)
        check_write(std::printf("%d) Device [%s]\n", i + 1, list.names[i]));
    check_write(std::puts("0) Exit Selection"));
    char answer[entry_line_size];
    const Selection selection =
        parse_selection(ask("Enter make your selection now: ", answer), list.count);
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
    (void)run_and_echo(device_command(picker.list, list.names[selection.number - 1]).text);
    return 0;
}

}  // namespace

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
