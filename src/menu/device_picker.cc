// Device picker: choose the device to make active, or the one to swap the
// active device with, from the driver's sorted and numbered list.
#include "menu/device_picker.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "driver/device_list.h"
#include "driver/levels.h"
#include "menu/dispatch.h"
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
    if (run_and_echo(command::show_active.text) != 0)
        return 0;

    DeviceList list;
    if (!ended_well(fetch_device_list(picker.list, &list)))
        return -1;
    switch (list.state) {
    case ListState::no_answer:
        return -1;
    case ListState::empty:
        (void)std::fputs(picker.empty_list, stderr);
        return 0;
    case ListState::only_cut_name:
        // Nothing to choose from: the one name there was is cut.
        (void)std::fputs(cut_list_notice, stderr);
        return 0;
    case ListState::names:
        break;
    }
    if (list.cut)
        (void)std::fputs(cut_list_notice, stderr);
    sort_device_names(&list);

    check_write(std::puts("Please select from the following USB devices:"));
    for (int i = 0; i < list.count; ++i)
        check_write(std::printf("%d) Device [%s]\n", i + 1, list.names[i]));
    check_write(std::puts("0) Exit Selection"));
    // 0 is the list's "Exit Selection"; nothing read changes nothing too.
    char answer[entry_line_size];
    const TypedNumber chosen =
        read_typed_number(ask("Enter make your selection now: ", answer), list.count + 1);
    switch (chosen.kind) {
    case Typed::nothing_read:
        check_write(std::puts(picker.not_changed));
        return 0;
    case Typed::empty:
    case Typed::not_a_number:
        check_write(std::puts(picker.entry_error));
        return 0;
    case Typed::number:
        break;
    }
    if (chosen.value == 0) {
        check_write(std::puts(picker.not_changed));
        return 0;
    }
    (void)dispatch(device_command(picker.list, list.names[chosen.value - 1]));
    return 0;
}

}  // namespace

int select_device()
{
    return pick_device(select_picker);
}

int swap_device()
{
    return pick_device(swap_picker);
}
