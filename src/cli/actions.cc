// What the command line asks of the driver.
#include "cli/actions.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/device_list.h"
#include "driver/levels.h"
#include "driver/parameters.h"

#include <cstdio>

namespace {

int send_level(const char* format, int value)
{
    char text[level_command_size];
    format_level_command(text, format, value);
    return run_and_copy(text);
}

// The names of the device list, sorted as the menu numbers them, one a
// line and nothing else.
int print_device_list()
{
    char line[response_line_size];
    DeviceList list;
    const int got = fetch_device_list(command::device_list, line, &list);
    if (got == -1)
        return -1;
    if (got == 0 && !list.answered) {
        complain("the driver gives no device list");
        return -1;
    }
    if (list.cut)
        (void)std::fputs(cut_list_notice, stderr);
    sort_device_names(&list);
    for (int i = 0; i < list.count; ++i)
        check_write(std::puts(list.names[i]));
    return 0;
}

// Makes the listed device `name` active, or swaps the active one with it
// (by the list of `kind`), with the whole name as the driver lists it.
int send_for_listed_device(DeviceListKind kind, const char* name)
{
    char line[response_line_size];
    DeviceList list;
    const int index = fetch_listed_device(kind, name, line, &list);
    if (index == -1)
        return -1;
    char text[device_command_size];
    format_device_command(text, kind, list.names[index]);
    return run_and_copy(text);
}

}  // namespace

int check_parameters()
{
    char line[response_line_size];
    DeviceParameters parameters{};
    const int got = fetch_device_parameters(line, &parameters);
    if (got == 0)
        complain("the PBX console gave no answer to \"%s\"", command::parameters);
    return got == 1 ? 0 : -1;
}

int activate_listed_device(const char* name)
{
    return send_for_listed_device(DeviceListKind::devices, name);
}

int run_action(const Action& action)
{
    switch (action.kind) {
    case ActionKind::list:
        return print_device_list();
    case ActionKind::print:
        return run_and_copy(command::print_values);
    case ActionKind::rx_voice_level:
        return send_level(command::rx_set, action.level);
    case ActionKind::tx_a_level:
        return send_level(command::tx_a_set, action.level);
    case ActionKind::tx_b_level:
        return send_level(command::tx_b_set, action.level);
    case ActionKind::echo:
        return run_and_copy(action.on ? command::echo_on : command::echo_off);
    case ActionKind::cos:
        return run_and_copy(action.on ? command::cos_key : command::cos_unkey);
    case ActionKind::swap:
        return send_for_listed_device(DeviceListKind::swap_partners, action.name);
    case ActionKind::write:
        return run_and_copy(command::write_values);
    }
    return -1;
}
