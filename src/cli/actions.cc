// What the command line asks of the driver.
#include "cli/actions.h"

#include "cli/device_words.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/device_list.h"
#include "driver/levels.h"
#include "driver/parameters.h"

#include <cstdio>

namespace {

// Runs `text`, a command that can change the node, counting it as sent
// once it has gone out, whatever becomes of it then.
int send_change(const char* text, bool* sent)
{
    const int before = consoles_started();
    const int result = run_and_copy_to_end(text);
    if (consoles_started() != before)
        *sent = true;
    return result;
}

// The names of the device list, sorted as the menu numbers them, one a
// line and nothing else.
int print_device_list()
{
    DeviceList list;
    if (fetch_device_list(DeviceListKind::devices, &list) == -1)
        return -1;
    switch (list.state) {
    case ListState::no_answer:
        if (list.answer.answered)
            return 0;  // an empty line: no names
        complain("the driver gives no device list");
        return -1;
    case ListState::empty:
        return 0;
    case ListState::only_cut_name:
    case ListState::names:
        break;
    }
    if (list.cut)
        (void)std::fputs(cut_list_notice, stderr);
    sort_device_names(&list);
    for (int i = 0; i < list.count && terminal_write_error() == 0; ++i)
        check_write(std::puts(list.names[i]));
    return 0;
}

// Whether the driver lists `name` among its devices (the active one, for a
// name that its swap list leaves out): 1 when it does, 0 when not, -1 when
// the list could not be had (as fetch_device_list says).
int listed_as_device(const char* name)
{
    DeviceList list;
    if (fetch_device_list(DeviceListKind::devices, &list) == -1)
        return -1;
    return list.state == ListState::names && find_device_name(&list, name) != -1 ? 1 : 0;
}

// Makes the listed device `name` active, or swaps the active one with it
// (by the list of `kind`), with the whole name as the driver lists it.
int send_for_listed_device(DeviceListKind kind, const char* name, bool* sent)
{
    DeviceList list;
    if (fetch_device_list(kind, &list) == -1)
        return -1;
    if (list.state == ListState::names) {
        sort_device_names(&list);
        const int index = find_device_name(&list, name);
        if (index != -1)
            return send_change(device_command(kind, list.names[index]).text, sent);
    }
    char shown[escaped_size(response_line_size)];
    escape_text(name, shown, sizeof shown);
    if (kind == DeviceListKind::swap_partners) {
        const int active = listed_as_device(name);
        if (active == -1)
            return -1;
        if (active == 1) {
            complain("[%s] is the active USB device and cannot be swapped with itself", shown);
            return -1;
        }
    }
    char listed[listed_names_size];
    describe_listed_names(kind, &list, listed, sizeof listed);
    complain("no USB device named [%s]; %s", shown, listed);
    return -1;
}

// The parameters as the driver reports them now, or -1 after a message
// (or with console_fault() or stop_signal() telling why, for the caller).
int read_parameters(DeviceParameters* parameters)
{
    DataAnswer answer;
    if (fetch_data_answer(command::parameters, EmptyLines::skipped, &answer) == -1)
        return -1;
    if (answer.length == 0 && !answer.answered) {
        complain("the PBX console gave no answer to \"%s\"", command::parameters);
        return -1;
    }
    if (answer.length == 0) {
        complain("the PBX console said only empty lines to \"%s\"", command::parameters);
        return -1;
    }
    if (answer.after_empty_line) {
        complain("the PBX console said an empty line, then (%s), to \"%s\"", answer.line,
                 command::parameters);
        return -1;
    }
    if (parse_device_parameters(answer.line, parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", answer.line);
        return -1;
    }
    return 0;
}

// Sends an echo or COS command, then reads the parameters back: the
// driver must now report the state asked for.
int send_and_read_back(const char* text, bool echo, bool on, bool* sent)
{
    if (send_change(text, sent) == -1)
        return -1;
    DeviceParameters parameters{};
    if (read_parameters(&parameters) == -1)
        return -1;
    const bool now_on = (echo ? parameters.echo_mode : parameters.cos_keyed) != 0;
    if (now_on == on)
        return 0;
    if (echo)
        complain("the driver still reports echo mode %s after \"%s\"",
                 now_on ? "enabled" : "disabled", text);
    else
        complain("the driver still reports COS %s after \"%s\"", now_on ? "keyed" : "unkeyed",
                 text);
    return -1;
}

}  // namespace

bool changes_node(const Action& action)
{
    return action.kind != ActionKind::list && action.kind != ActionKind::print;
}

void describe_action(const Action& action, char* text, std::size_t size)
{
    char shown[escaped_size(response_line_size)] = "";
    if (action.name != nullptr)
        escape_text(action.name, shown, sizeof shown);
    switch (action.kind) {
    case ActionKind::activate:
        (void)std::snprintf(text, size, "-n %s", shown);
        return;
    case ActionKind::list:
        (void)std::snprintf(text, size, "--list");
        return;
    case ActionKind::print:
        (void)std::snprintf(text, size, "--print");
        return;
    case ActionKind::rx_voice_level:
        (void)std::snprintf(text, size, "--rx-voice-level=%d", action.level);
        return;
    case ActionKind::tx_a_level:
        (void)std::snprintf(text, size, "--tx-a-level=%d", action.level);
        return;
    case ActionKind::tx_b_level:
        (void)std::snprintf(text, size, "--tx-b-level=%d", action.level);
        return;
    case ActionKind::echo:
        (void)std::snprintf(text, size, "--echo=%s", action.on ? "on" : "off");
        return;
    case ActionKind::cos:
        (void)std::snprintf(text, size, "--cos=%s", action.on ? "keyed" : "unkeyed");
        return;
    case ActionKind::swap:
        (void)std::snprintf(text, size, "--swap=%s", shown);
        return;
    case ActionKind::write:
        (void)std::snprintf(text, size, "--write");
        return;
    }
}

int check_parameters()
{
    DeviceParameters parameters{};
    return read_parameters(&parameters);
}

int run_action(const Action& action, bool* sent)
{
    switch (action.kind) {
    case ActionKind::activate:
        return send_for_listed_device(DeviceListKind::devices, action.name, sent);
    case ActionKind::list:
        return print_device_list();
    case ActionKind::print:
        return run_and_copy_to_end(command::print_values);
    case ActionKind::rx_voice_level:
        return send_change(level_command(command::rx_set, action.level).text, sent);
    case ActionKind::tx_a_level:
        return send_change(level_command(command::tx_a_set, action.level).text, sent);
    case ActionKind::tx_b_level:
        return send_change(level_command(command::tx_b_set, action.level).text, sent);
    case ActionKind::echo:
        return send_and_read_back(action.on ? command::echo_on : command::echo_off, true, action.on,
                                  sent);
    case ActionKind::cos:
        return send_and_read_back(action.on ? command::cos_key : command::cos_unkey, false,
                                  action.on, sent);
    case ActionKind::swap:
        return send_for_listed_device(DeviceListKind::swap_partners, action.name, sent);
    case ActionKind::write:
        return send_change(command::write_values, sent);
    }
    return -1;
}
