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
#include "journal/journal.h"
#include "run/limits.h"

#include <cstdio>

namespace {

constexpr ActionEnd done{ActionOutcome::done, false, false, 0};
constexpr ActionEnd failed{ActionOutcome::failed, false, false, 0};

// Says, on stderr, how a console that did not end well ended: `said` the
// first line of a data command's answer ("" for a copied one, which is on
// stdout already), `change` whether its command can change the node.
// Where statuses are not taken (the menu's -n) the runner has said it.
void say_console_end(const ConsoleEnd& end, const char* command, const char* said, bool change)
{
    if (!console_statuses_taken())
        return;
    char words[console_end_words_size];
    describe_console_end(end, command, said, words, sizeof words);
    if (end.kind == ConsoleEndKind::not_started && end.step == StartStep::run) {
        complain("%s; %s --check tells more, and a PBX installed elsewhere needs a %s built with "
                 "KEDO2_PBX_EXECUTABLE set to its path",
                 words, program_name, program_name);
        return;
    }
    if (end.kind == ConsoleEndKind::timed_out) {
        complain("%s; the PBX is slow or hung%s; try a larger --timeout, or %s --check", words,
                 change ? ", and may still carry the command out" : "", program_name);
        return;
    }
    complain("%s", words);
}

// What a console that did not end well makes of its action: a stop, or a
// failure after its line (say_console_end).
ActionEnd console_failed(const ConsoleEnd& end, const char* command, const char* said, bool change)
{
    if (end.kind == ConsoleEndKind::stopped)
        return ActionEnd{ActionOutcome::stopped, false, end.started, end.number};
    say_console_end(end, command, said, change);
    return failed;
}

// A run that has been asked to stop sends no more changes (the runner
// starts no console then; a change would still be logged, or printed in a
// dry run).
bool stop_asked(ActionEnd* result)
{
    if (stop_signal() == 0)
        return false;
    *result = ActionEnd{ActionOutcome::stopped, false, false, stop_signal()};
    return true;
}

// Runs a device list's command into `list`: done, or what its console's
// end made of the action.
ActionEnd fetch_list(DeviceListKind kind, DeviceList* list)
{
    const ConsoleEnd end = fetch_device_list(kind, list);
    const ConsoleCommand& command =
        kind == DeviceListKind::devices ? command::device_list : command::swap_list;
    return ended_well(end) ? done : console_failed(end, command.text, list->answer.line, false);
}

// Sends `command`, a change, its answer copied to stdout: its line in the
// journal first, and one more when it then fails. Sent once its console
// has been started, whatever becomes of it then. In a dry run prints it
// instead. Every change of an action run goes out here.
ActionEnd send_change(const CommandText& command, const ActionRun* run)
{
    ActionEnd result = done;
    if (stop_asked(&result))
        return result;
    if (run->dry_run) {
        check_write(std::puts(command.text));
        return done;
    }
    journal_change(command);
    const ConsoleEnd end = run_and_copy_to_end(command.text);
    if (ended_well(end))
        return ActionEnd{ActionOutcome::done, end.started, false, 0};
    char words[console_end_words_size];
    describe_console_end(end, command.text, "", words, sizeof words);
    journal_change_failed(command, words);
    result = console_failed(end, command.text, "", true);
    result.sent = end.started;
    return result;
}

// A list that went on past 255 characters, its whole names printed: said
// after them, and a failure, so that no script takes it for all.
ActionEnd list_was_cut(const DeviceList& list)
{
    check_write(std::fflush(stdout));
    complain("the device list is longer than 255 characters: only the %d whole name%s within "
             "them %s printed",
             list.count, list.count == 1 ? "" : "s", list.count == 1 ? "is" : "are");
    return failed;
}

// The device list of --list and --show: fails, after saying so, when its
// console said nothing at all (an empty line is a list of no names).
ActionEnd fetch_names(DeviceList* list)
{
    const ActionEnd fetched = fetch_list(DeviceListKind::devices, list);
    if (fetched.outcome == ActionOutcome::done && list->state == ListState::no_answer &&
        !list->answer.answered) {
        complain("the driver gives no device list");
        return failed;
    }
    return fetched;
}

// The names of the device list, sorted as the menu numbers them, one a
// line and nothing else. A list cut at 255 characters has its whole names
// printed, and fails after saying so.
ActionEnd print_device_list()
{
    DeviceList list;
    const ActionEnd fetched = fetch_names(&list);
    if (fetched.outcome != ActionOutcome::done)
        return fetched;
    sort_device_names(&list);
    for (int i = 0; i < list.count && terminal_write_error() == 0; ++i)
        check_write(std::puts(list.names[i]));
    return list.cut ? list_was_cut(list) : done;
}

// Whether the driver lists `name` among its devices (the active one, for a
// name that its swap list leaves out), into `*listed`.
ActionEnd listed_as_device(const char* name, bool* listed)
{
    DeviceList list;
    const ActionEnd fetched = fetch_list(DeviceListKind::devices, &list);
    *listed = fetched.outcome == ActionOutcome::done && list.state == ListState::names &&
              find_device_name(&list, name) != -1;
    return fetched;
}

// Makes the listed device `name` active, or swaps the active one with it
// (by the list of `kind`), with the whole name as the driver lists it.
// What `run` knew of the active device no longer holds.
ActionEnd send_for_listed_device(DeviceListKind kind, const char* name, ActionRun* run)
{
    DeviceList list;
    const ActionEnd fetched = fetch_list(kind, &list);
    if (fetched.outcome != ActionOutcome::done)
        return fetched;
    if (list.state == ListState::names) {
        sort_device_names(&list);
        const int index = find_device_name(&list, name);
        if (index != -1) {
            const ActionEnd result = send_change(device_command(kind, list.names[index]), run);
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
        bool active = false;
        const ActionEnd asked = listed_as_device(name, &active);
        if (asked.outcome != ActionOutcome::done)
            return asked;
        if (active) {
            complain("[%s] is the active USB device and cannot be swapped with itself", shown);
            return failed;
        }
    }
    char listed[listed_names_size];
    describe_listed_names(kind, &list, listed, sizeof listed);
    complain("no USB device named [%s]; %s", shown, listed);
    return failed;
}

// Room for what a read of the parameters found wrong.
constexpr std::size_t parameters_words_size = escaped_size(response_line_size) + 256;

// The parameters as the driver reports them now, kept in `run` as what it
// knows. A failure is said on stderr; `why` (room for
// parameters_words_size bytes, when not null) gets its words, for the
// journal.
ActionEnd read_parameters(ActionRun* run, char* why)
{
    DeviceParameters parameters{};
    char words[parameters_words_size] = "";
    DataAnswer answer;
    const char* command = command::parameters.text;
    const ConsoleEnd end = fetch_data_answer(command, EmptyLines::skipped, &answer);
    if (!ended_well(end)) {
        if (why != nullptr)
            describe_console_end(end, command, answer.line, why, parameters_words_size);
        return console_failed(end, command, answer.line, false);
    }
    if (answer.length == 0 && !answer.answered) {
        (void)std::snprintf(words, sizeof words, "the PBX console gave no answer to \"%s\"",
                            command);
    } else if (answer.length == 0) {
        (void)std::snprintf(words, sizeof words, "the PBX console said only empty lines to \"%s\"",
                            command);
    } else if (answer.after_empty_line) {
        (void)std::snprintf(words, sizeof words,
                            "the PBX console said an empty line, then (%s), to \"%s\"", answer.line,
                            command);
    } else if (parse_device_parameters(answer.line, &parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", answer.line);
        if (why != nullptr)
            (void)std::snprintf(why, parameters_words_size,
                                "its read-back gave (%s), not four numbers", answer.line);
        return failed;
    } else {
        run->read = parameters;
        run->read_current = true;
        run->echo = parameters.echo_mode != 0 ? Held::on : Held::off;
        run->cos = parameters.cos_keyed != 0 ? Held::on : Held::off;
        return done;
    }
    complain("%s", words);
    if (why != nullptr)
        (void)std::snprintf(why, parameters_words_size, "%s", words);
    return failed;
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
// report the state asked for. A read-back that does not hold adds its line
// to the journal.
ActionEnd set_toggle(bool echo, bool on, ActionRun* run)
{
    Held* held = echo ? &run->echo : &run->cos;
    const Held wanted = on ? Held::on : Held::off;
    if (*held == wanted) {
        say_already(echo, on);
        return done;
    }
    const ConsoleCommand& command = echo ? (on ? command::echo_on : command::echo_off)
                                         : (on ? command::cos_key : command::cos_unkey);
    const CommandText text = fixed_command(command);
    const ActionEnd sent = send_change(text, run);
    if (sent.outcome != ActionOutcome::done)
        return sent;
    if (run->dry_run) {
        *held = wanted;  // what the run would go on from
        return sent;
    }
    char why[parameters_words_size] = "";
    ActionEnd read = read_parameters(run, why);
    read.sent = true;
    if (read.outcome == ActionOutcome::stopped) {
        char name[signal_name_size];
        name_signal(read.signal, name, sizeof name);
        (void)std::snprintf(why, sizeof why, "stopped by %s before it was read back", name);
    }
    if (read.outcome != ActionOutcome::done) {
        journal_change_failed(text, why);
        read.under_way = false;
        return read;
    }
    if (*held == wanted)
        return sent;
    // It still reports the other state.
    if (echo)
        (void)std::snprintf(why, sizeof why, "the driver still reports echo mode %s after \"%s\"",
                            on ? "disabled" : "enabled", text.text);
    else
        (void)std::snprintf(why, sizeof why, "the driver still reports COS %s after \"%s\"",
                            on ? "unkeyed" : "keyed", text.text);
    complain("%s", why);
    journal_change_failed(text, why);
    return ActionEnd{ActionOutcome::failed, true, false, 0};
}

// --show: what the driver tells of the node now, from the parameters
// already read while they still tell the active device.
ActionEnd show(ActionRun* run)
{
    if (!run->read_current) {
        const ActionEnd read = read_parameters(run, nullptr);
        if (read.outcome != ActionOutcome::done)
            return read;
    }
    DeviceList list;
    const ActionEnd fetched = fetch_names(&list);
    if (fetched.outcome != ActionOutcome::done)
        return fetched;
    sort_device_names(&list);
    DataAnswer active;
    const char* active_command = command::show_active.text;
    const ConsoleEnd end = fetch_data_answer(active_command, EmptyLines::skipped, &active);
    if (!ended_well(end))
        return console_failed(end, active_command, active.line, false);
    show_node(run->read, list, active.line, run->json);
    return list.cut ? list_was_cut(list) : done;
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

ActionEnd check_parameters(ActionRun* run)
{
    return read_parameters(run, nullptr);
}

ActionEnd run_action(const Action& action, ActionRun* run, Unwritable unwritable)
{
    switch (action.kind) {
    case ActionKind::activate:
        return send_for_listed_device(DeviceListKind::devices, action.name, run);
    case ActionKind::list:
        return print_device_list();
    case ActionKind::print: {
        const ConsoleEnd end = run_and_copy_to_end(command::print_values.text, unwritable);
        return ended_well(end) ? done : console_failed(end, command::print_values.text, "", false);
    }
    case ActionKind::show:
        return show(run);
    case ActionKind::rx_voice_level:
        return send_change(level_command(command::rx_set, action.level), run);
    case ActionKind::tx_a_level:
        return send_change(level_command(command::tx_a_set, action.level), run);
    case ActionKind::tx_b_level:
        return send_change(level_command(command::tx_b_set, action.level), run);
    case ActionKind::echo:
        return set_toggle(true, action.on, run);
    case ActionKind::cos:
        return set_toggle(false, action.on, run);
    case ActionKind::swap:
        return send_for_listed_device(DeviceListKind::swap_partners, action.name, run);
    case ActionKind::write:
        return send_change(fixed_command(command::write_values), run);
    }
    return failed;
}
