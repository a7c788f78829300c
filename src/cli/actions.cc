// What the command line asks of the driver.
#include "cli/actions.h"

#include "cli/device_words.h"
#include "cli/show.h"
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
// once it has gone out, whatever becomes of it then; in a dry run prints
// it instead. Every change of an action run goes out here.
int send_change(const char* text, const ActionRun* run, bool* sent)
{
    if (run->dry_run) {
        check_write(std::puts(text));
        return 0;
    }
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
// What `run` knew of the active device no longer holds.
int send_for_listed_device(DeviceListKind kind, const char* name, ActionRun* run, bool* sent)
{
    DeviceList list;
    if (fetch_device_list(kind, &list) == -1)
        return -1;
    if (list.state == ListState::names) {
        sort_device_names(&list);
        const int index = find_device_name(&list, name);
        if (index != -1) {
            const int result = send_change(device_command(kind, list.names[index]).text, run, sent);
            run->echo = Held::unknown;
            run->cos = Held::unknown;
            if (!run->dry_run)
                run->read_current = false;
            return result;
        }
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

// The parameters as the driver reports them now, kept in `run` as what it
// knows, or -1 after a message (or with console_fault() or stop_signal()
// telling why, for the caller).
int read_parameters(ActionRun* run)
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
    DeviceParameters parameters{};
    if (parse_device_parameters(answer.line, &parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", answer.line);
        return -1;
    }
    run->read = parameters;
    run->read_current = true;
    run->echo = parameters.echo_mode != 0 ? Held::on : Held::off;
    run->cos = parameters.cos_keyed != 0 ? Held::on : Held::off;
    return 0;
}

// The line of an echo mode (`echo`) or COS that is `on` already.
void say_already(bool echo, bool on)
{
    if (echo)
        check_write(std::printf("Echo mode already %s\n", on ? "enabled" : "disabled"));
    else
        check_write(std::printf("COS already %s\n", on ? "keyed" : "unkeyed"));
}

// Echo mode or COS (`echo` tells which) as the action asks, `on` for
// enabled or keyed: nothing when `run` holds it already, but a line that
// says so; else its command, then the parameters read back, which must now
// report the state asked for.
int set_toggle(bool echo, bool on, ActionRun* run, bool* sent)
{
    Held* held = echo ? &run->echo : &run->cos;
    const Held wanted = on ? Held::on : Held::off;
    if (*held == wanted) {
        say_already(echo, on);
        return 0;
    }
    const char* text = echo ? (on ? command::echo_on : command::echo_off)
                            : (on ? command::cos_key : command::cos_unkey);
    if (send_change(text, run, sent) == -1)
        return -1;
    if (run->dry_run) {
        *held = wanted;  // what the run would go on from
        return 0;
    }
    if (read_parameters(run) == -1)
        return -1;
    if (*held == wanted)
        return 0;
    // It still reports the other state.
    if (echo)
        complain("the driver still reports echo mode %s after \"%s\"", on ? "disabled" : "enabled",
                 text);
    else
        complain("the driver still reports COS %s after \"%s\"", on ? "unkeyed" : "keyed", text);
    return -1;
}

// --show: what the driver tells of the node now, from the parameters
// already read while they still tell the active device.
int show(ActionRun* run)
{
    if (!run->read_current && read_parameters(run) == -1)
        return -1;
    return show_node(run->read, run->json);
}

}  // namespace

bool changes_node(const Action& action)
{
    return action.kind != ActionKind::list && action.kind != ActionKind::print &&
           action.kind != ActionKind::show;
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
    case ActionKind::show:
        (void)std::snprintf(text, size, "--show");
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

int check_parameters(ActionRun* run)
{
    return read_parameters(run);
}

int run_action(const Action& action, ActionRun* run, bool* sent)
{
    switch (action.kind) {
    case ActionKind::activate:
        return send_for_listed_device(DeviceListKind::devices, action.name, run, sent);
    case ActionKind::list:
        return print_device_list();
    case ActionKind::print:
        return run_and_copy_to_end(command::print_values);
    case ActionKind::show:
        return show(run);
    case ActionKind::rx_voice_level:
        return send_change(level_command(command::rx_set, action.level).text, run, sent);
    case ActionKind::tx_a_level:
        return send_change(level_command(command::tx_a_set, action.level).text, run, sent);
    case ActionKind::tx_b_level:
        return send_change(level_command(command::tx_b_set, action.level).text, run, sent);
    case ActionKind::echo:
        return set_toggle(true, action.on, run, sent);
    case ActionKind::cos:
        return set_toggle(false, action.on, run, sent);
    case ActionKind::swap:
        return send_for_listed_device(DeviceListKind::swap_partners, action.name, run, sent);
    case ActionKind::write:
        return send_change(command::write_values, run, sent);
    }
    return -1;
}
