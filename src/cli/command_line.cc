// The command line: the options of kedo2-tune, read with getopt_long, and
// the order in which what they ask for is carried out.
#include "cli/command_line.h"

#include "cli/actions.h"
#include "cli/check.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/levels.h"
#include "journal/journal.h"
#include "menu/menu_loop.h"
#include "node/lock.h"
#include "node/user.h"
#include "run/limits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#ifndef KEDO2_VERSION
#error "KEDO2_VERSION must be the project's version"
#endif

namespace {

// The usage's first lines, then a blank line: %s is the program's name,
// four times.
constexpr char usage_head[] =
    "Usage: %s [-n NAME]\n"
    "       %s [-n NAME] [--timeout=SECONDS] [--dry-run] [--json] ACTION...\n"
    "       %s --check [-n NAME] [--timeout=SECONDS]\n"
    "       %s -h | -V\n"
    "\n";

// What the program is: the real one, or the demo on its simulated node.
constexpr char about_program[] =
    "Tune a USB radio interface through the PBX that drives it. Without an\n"
    "action the menu starts; actions are carried out in the order given, each\n"
    "command's answer copied to stdout, and standard input is never read.\n";

constexpr char about_demo[] =
    "Practise kedo2-tune, its menu and its actions, on a simulated radio node: a\n"
    "simulator stands in for the PBX and its USB radio driver, and nothing goes\n"
    "on the air. Without an action the menu starts; actions are carried out in\n"
    "the order given, each command's answer copied to stdout, and standard input\n"
    "is never read.\n";

constexpr char usage_options[] =
    "\n"
    "  -n, --device=NAME        make the USB device NAME active first\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and the PBX executable, and exit\n"
    "      --check              say what is wrong with this node, changing nothing\n"
    "                           (with -n, whether the driver lists NAME); no action\n"
    "      --timeout=SECONDS    bound each wait, for the lock and each console\n"
    "                           command, in an action run or --check; 0 to 3600,\n"
    "                           0 for none, default 10\n"
    "      --dry-run            with actions: print each command that would change\n"
    "                           the node, send none, and take no lock\n"
    "      --json               with --show: print one JSON object instead\n"
    "\n"
    "Actions, each allowed more than once:\n"
    "      --list               print the names of the USB devices, one a line\n"
    "      --print              print the current parameter values\n"
    "      --show               print the active device, the devices, echo and\n"
    "                           COS as the program reads them, KEY=VALUE a line\n"
    "      --rx-voice-level=N   set the receive voice level, 0 to 999\n"
    "      --tx-a-level=N       set the transmit A level, 0 to 999 (no keying)\n"
    "      --tx-b-level=N       set the transmit B level, 0 to 999 (no keying)\n"
    "      --echo=on|off        turn echo mode on or off (if not so already)\n"
    "      --cos=keyed|unkeyed  key or unkey COS (if not so already)\n"
    "      --swap=NAME          swap the active USB device with NAME\n"
    "      --write              write (save) the current parameter values\n";

constexpr char usage_demo_environment[] =
    "\n"
    "The simulator reads:\n"
    "  KEDO2_SIM_STATE=FILE     the simulated node's state file, in place of the\n"
    "                           default one (for a user whose home may not be\n"
    "                           written, for one)\n"
    "  KEDO2_SIM_FAULT=NAME     a fault to practise on, for this run: not-running,\n"
    "                           console-refused, driver-not-loaded, no-interfaces,\n"
    "                           or none\n";

constexpr char usage_exit_status[] =
    "\n"
    "Exit status: 0 when the menu is left at its prompt (0, or the end of input),\n"
    "or when every action was carried out (each console ended with status 0, and\n"
    "echo and COS read back as asked); 255 when something could not be done, in\n"
    "an action run after a line on stderr (none when a run of reads only has\n"
    "lost its reader); 128+N when signal N ended the menu (130 for Ctrl-C, 129\n"
    "for a hang-up, 143 for SIGTERM). --check: 255 when a line says FAIL, else 0.\n";

// The help's last line: where the whole story is.
constexpr char usage_program_manual[] = "\nThe manual page kedo2-tune(8) tells more.\n";
constexpr char usage_demo_manual[] = "\nThe manual page kedo2-tune-demo(1) tells more.\n";

// The actions' option values: none of them a character.
enum : int {
    option_list = 256,
    option_print,
    option_show,
    option_rx_voice_level,
    option_tx_a_level,
    option_tx_b_level,
    option_echo,
    option_cos,
    option_swap,
    option_write,
    option_timeout,
    option_dry_run,
    option_json,
};

const option long_options[] = {
    {"device", required_argument, nullptr, 'n'},
    {"check", no_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list", no_argument, nullptr, option_list},
    {"print", no_argument, nullptr, option_print},
    {"show", no_argument, nullptr, option_show},
    {"rx-voice-level", required_argument, nullptr, option_rx_voice_level},
    {"tx-a-level", required_argument, nullptr, option_tx_a_level},
    {"tx-b-level", required_argument, nullptr, option_tx_b_level},
    {"echo", required_argument, nullptr, option_echo},
    {"cos", required_argument, nullptr, option_cos},
    {"swap", required_argument, nullptr, option_swap},
    {"write", no_argument, nullptr, option_write},
    {"timeout", required_argument, nullptr, option_timeout},
    {"dry-run", no_argument, nullptr, option_dry_run},
    {"json", no_argument, nullptr, option_json},
    {nullptr, 0, nullptr, 0},
};

// "+": options end at the first operand. Without it getopt_long would ask
// the environment (POSIXLY_CORRECT) whether to look past operands, and no
// variable of the environment changes what a command line means. ":": a
// missing value is returned as ':', and getopt_long prints nothing of its
// own.
constexpr char short_options[] = "+:n:hV";

// Room for "--" and the longest long option's name.
constexpr std::size_t option_name_size = sizeof "--rx-voice-level";

// The demo describes itself and the simulated node it runs on.
bool is_demo()
{
    return std::strcmp(program_name, "kedo2-tune-demo") == 0;
}

// The whole usage, for --help.
void print_usage()
{
    const bool demo = is_demo();
    check_write(std::printf(usage_head, program_name, program_name, program_name, program_name));
    check_write(std::fputs(demo ? about_demo : about_program, stdout));
    check_write(std::fputs(usage_options, stdout));
    if (demo)
        check_write(std::fputs(usage_demo_environment, stdout));
    check_write(std::fputs(usage_exit_status, stdout));
    check_write(std::fputs(demo ? usage_demo_manual : usage_program_manual, stdout));
}

// What follows the one line of a refused command line: the usage would push
// that line off the screen.
void point_to_help()
{
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
}

// One line saying what is wrong, the item at fault in quotes, then where
// the usage is, all on stderr.
int bad_usage(const char* before, const char* item, const char* after)
{
    complain("%s'%s'%s", before, item, after);
    point_to_help();
    return exit_failure;
}

// The long option whose value is `option_character`, as "--name".
void long_option_name(int option_character, char (&name)[option_name_size])
{
    name[0] = '\0';
    for (const option& known : long_options) {
        if (known.name != nullptr && known.val == option_character)
            (void)std::snprintf(name, sizeof name, "--%s", known.name);
    }
}

// Room for the long options that one abbreviation may stand for.
constexpr std::size_t max_long_options = sizeof long_options / sizeof long_options[0];

// The long options whose names begin with the `length` bytes of `typed`,
// into `matches` in alphabetical order. Returns how many there are.
std::size_t options_beginning_with(const char* typed, std::size_t length,
                                   const char* (&matches)[max_long_options])
{
    std::size_t count = 0;
    for (const option& known : long_options) {
        if (known.name == nullptr || std::strncmp(known.name, typed, length) != 0)
            continue;
        std::size_t place = count++;
        for (; place > 0 && std::strcmp(matches[place - 1], known.name) > 0; --place)
            matches[place] = matches[place - 1];
        matches[place] = known.name;
    }
    return count;
}

// Refuses an abbreviation that more than one long option begins with,
// naming them: "...; it could be --timeout, --tx-a-level or --tx-b-level".
int ambiguous_option(const char* element, const char* const* matches, std::size_t count)
{
    // Every long option's name, each with "--" and ", ".
    char names[max_long_options * (option_name_size + 2)];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* between = i == 0 ? "" : i + 1 == count ? " or " : ", ";
        const int wrote =
            std::snprintf(names + used, sizeof names - used, "%s--%s", between, matches[i]);
        if (wrote > 0)
            used += static_cast<std::size_t>(wrote);
    }
    complain("ambiguous option '%s'; it could be %s", element, names);
    point_to_help();
    return exit_failure;
}

// What getopt_long returned '?' for: an option it does not know, one that
// abbreviates more than one, or one of the long options without a value
// given a value ("--help=x").
int unknown_option(const char* element, int option_character)
{
    if (option_character == 0) {  // a long option: the element names it
        const char* typed = element + 2;
        const char* matches[max_long_options];
        const std::size_t count = options_beginning_with(typed, std::strcspn(typed, "="), matches);
        if (count > 1)
            return ambiguous_option(element, matches, count);
        return bad_usage("unknown option ", element, "");
    }
    if (std::strncmp(element, "--", 2) == 0) {
        char name[option_name_size];
        long_option_name(option_character, name);
        if (name[0] != '\0')
            return bad_usage("option ", name, " takes no value");
    }
    // A short option may sit inside a group ("-xh"): name it alone.
    const char name[] = {'-', static_cast<char>(option_character), '\0'};
    return bad_usage("unknown option ", name, "");
}

// What an option whose value is missing needs.
const char* value_needed(int option_character)
{
    switch (option_character) {
    case option_rx_voice_level:
    case option_tx_a_level:
    case option_tx_b_level:
        return " needs a level from 0 to 999";
    case option_echo:
        return " needs on or off";
    case option_cos:
        return " needs keyed or unkeyed";
    case option_timeout:
        return " needs a number of seconds from 0 to 3600";
    default:
        return " needs a device name";
    }
}

int missing_value(const char* element, int option_character)
{
    if (std::strncmp(element, "--", 2) != 0) {
        const char name[] = {'-', static_cast<char>(option_character), '\0'};
        return bad_usage("option ", name, value_needed(option_character));
    }
    char name[option_name_size];
    long_option_name(option_character, name);
    return bad_usage("option ", name, value_needed(option_character));
}

// A value that an action does not take: the option and the value named,
// then where the usage is, on stderr.
void bad_value(int option_character, const char* takes, const char* value)
{
    char name[option_name_size];
    long_option_name(option_character, name);
    complain("option '%s' takes %s, not '%s'", name, takes, value);
    point_to_help();
}

// How long an action run or --check waits for the lock and for each
// console command, unless --timeout says otherwise.
constexpr int default_timeout_seconds = 10;
constexpr int max_timeout_seconds = 3600;

// The number below `limit` that the value of option `option_character`
// gives, read as a prompt reads its line (which never holds a newline
// inside). Returns 0, or -1 after the line, saying what the option `takes`,
// and the pointer to --help on stderr.
int read_option_number(int option_character, const char* value, int limit, const char* takes,
                       int* number)
{
    const TypedNumber typed = read_typed_number(value, limit);
    if (std::strchr(value, '\n') != nullptr || typed.kind != Typed::number) {
        bad_value(option_character, takes, value);
        return -1;
    }
    *number = typed.value;
    return 0;
}

// --timeout's value: digits only, 0 to 3600.
int read_timeout(const char* value, int* seconds)
{
    return read_option_number(option_timeout, value, max_timeout_seconds + 1,
                              "a number of seconds from 0 to 3600", seconds);
}

// 1 for `yes`, 0 for `no`, -1 for any other word.
int read_word(const char* value, const char* yes, const char* no)
{
    if (std::strcmp(value, yes) == 0)
        return 1;
    if (std::strcmp(value, no) == 0)
        return 0;
    return -1;
}

// Reads the action that getopt_long returned `option_character` for, with
// its value (null for an action that takes none). Returns 1 and fills
// `action`; 0 for an option that is no action; or -1 when the value is
// refused (after the line and where the usage is, on stderr).
int read_action(int option_character, const char* given, Action* action)
{
    const char* value = given != nullptr ? given : "";
    *action = Action{ActionKind::list, 0, false, nullptr};
    switch (option_character) {
    case option_list:
        return 1;
    case option_print:
        action->kind = ActionKind::print;
        return 1;
    case option_show:
        action->kind = ActionKind::show;
        return 1;
    case option_write:
        action->kind = ActionKind::write;
        return 1;
    case option_rx_voice_level:
    case option_tx_a_level:
    case option_tx_b_level: {
        action->kind = option_character == option_rx_voice_level ? ActionKind::rx_voice_level
                       : option_character == option_tx_a_level   ? ActionKind::tx_a_level
                                                                 : ActionKind::tx_b_level;
        if (read_option_number(option_character, value, level_limit, "a level from 0 to 999",
                               &action->level) == -1)
            return -1;
        return 1;
    }
    case option_echo:
    case option_cos: {
        const bool echo = option_character == option_echo;
        action->kind = echo ? ActionKind::echo : ActionKind::cos;
        const int word =
            echo ? read_word(value, "on", "off") : read_word(value, "keyed", "unkeyed");
        if (word == -1) {
            bad_value(option_character, echo ? "on or off" : "keyed or unkeyed", value);
            return -1;
        }
        action->on = word == 1;
        return 1;
    }
    case option_swap:
        if (value[0] == '\0') {
            (void)bad_usage("option ", "--swap", " needs a device name");
            return -1;
        }
        action->kind = ActionKind::swap;
        action->name = value;
        return 1;
    default:
        return 0;
    }
}

// One change at a time on the node: a menu shares the lock with other
// menus, from before its first command; a run that changes the node holds
// it alone. Returns 0 to go on, -1 to end (after the line).
int lock_node(bool menu, bool changes)
{
    if (menu)
        return take_node_lock(LockMode::shared);
    return changes ? take_node_lock(LockMode::exclusive) : 0;
}

// The help or the version line is the whole answer, and the answer of an
// action run ends here: it must have arrived.
int finish_output()
{
    return finish_writing() == 0 ? exit_ok : exit_failure;
}

// Room for the actions of one command line, -n's activation first.
constexpr int max_actions = 128;

struct Plan {
    Action actions[max_actions];  // [0] kept for -n's activation
};

// Lists on stderr, ", " between, the actions of the `count` whose `sent`
// is `which`. Returns how many it listed.
int list_actions(const Action* actions, const bool* sent, int count, bool which)
{
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        if (sent[i] != which)
            continue;
        char text[action_text_size];
        describe_action(actions[i], text, sizeof text);
        (void)std::fprintf(stderr, "%s%s", listed++ > 0 ? ", " : "", text);
    }
    return listed;
}

// What a stop signal (`signal_number`) left done and undone: the actions
// whose changing command went out (`sent`), and every other one as not
// sent. With `last_under_way`, the last sent was still running when the
// signal came, so its command may yet take effect.
void report_stop(int signal_number, const Action* actions, const bool* sent, int count,
                 bool last_under_way)
{
    char name[signal_name_size];
    name_signal(signal_number, name, sizeof name);
    (void)std::fprintf(stderr, "%s: stopped by %s; ", program_name, name);
    const int sent_count = static_cast<int>(std::count(sent, sent + count, true));
    if (sent_count == 0) {
        (void)std::fputs("nothing sent", stderr);
    } else {
        (void)std::fputs("sent ", stderr);
        (void)list_actions(actions, sent, count, true);
        if (last_under_way)
            (void)std::fputs(sent_count == 1 ? " (the PBX may still carry it out)"
                                             : " (the PBX may still carry out the last)",
                             stderr);
    }
    (void)std::fputs("; not sent: ", stderr);
    if (sent_count == count)
        (void)std::fputs("nothing", stderr);
    else
        (void)list_actions(actions, sent, count, false);
    (void)std::fputc('\n', stderr);
}

// Whether a run of reads alone has lost its reader: it ends there, saying
// nothing more.
bool reader_gone(bool changes)
{
    return !changes && terminal_write_error() == EPIPE;
}

// Carries out the parameter check and then the actions of the plan, in
// order, each after the one before has ended. Stops at the first that
// fails; an answer that cannot be written stops nothing in a run that
// changes the node (`changes`): the rest of the commands are sent and
// their answers dropped, and the run ends with 255. A run of reads (a dry
// run included) whose reader has gone ends at once, with 255 and no line.
int run_actions(const Action* actions, int count, bool changes, ActionRun* run)
{
    const Unwritable unwritable = changes ? Unwritable::drop_the_rest : Unwritable::end_at_once;
    // A PBX that is down, or a console that refuses this user, is told as
    // such before anything else is asked of it.
    // Which actions' changing commands went out, for a stop to tell.
    bool sent[max_actions] = {};
    const ActionEnd checked = check_parameters(run);
    if (checked.outcome == ActionOutcome::stopped)
        report_stop(checked.signal, actions, sent, count, false);
    if (checked.outcome != ActionOutcome::done)
        return exit_failure;
    for (int i = 0; i < count; ++i) {
        const ActionEnd result = run_action(actions[i], run, unwritable);
        sent[i] = result.sent;
        if (reader_gone(changes))
            return exit_failure;
        if (result.outcome == ActionOutcome::stopped)
            report_stop(result.signal, actions, sent, count, result.sent && result.under_way);
        if (result.outcome != ActionOutcome::done)
            return exit_failure;
    }
    // A stop that came after the last console had ended.
    if (stop_signal() != 0) {
        report_stop(stop_signal(), actions, sent, count, false);
        return exit_failure;
    }
    // What is still buffered may be the first to find the reader gone.
    check_write(std::fflush(stdout));
    if (reader_gone(changes))
        return exit_failure;
    return finish_output();
}

// Opens the journal for a menu or an action run: who started the program,
// and the terminal on its standard input, else its standard output.
void open_run_journal(JournalFace face)
{
    if (!journal_kept())
        return;
    char user[formatted_user_size];
    format_user(user_of_process(0), user, sizeof user);
    char terminal[terminal_name_size];
    const bool on_terminal = ttyname_r(STDIN_FILENO, terminal, sizeof terminal) == 0 ||
                             ttyname_r(STDOUT_FILENO, terminal, sizeof terminal) == 0;
    open_journal(user, on_terminal ? terminal : nullptr, face);
}

// The menu, with -n's device made active first; its opening and its end
// in the journal.
int run_whole_menu(const char* device_name)
{
    open_run_journal(JournalFace::menu);
    journal_menu_opened();
    int status = exit_failure;
    ActionRun run{};
    if (device_name == nullptr || (check_parameters(&run).outcome == ActionOutcome::done &&
                                   run_action(Action{ActionKind::activate, 0, false, device_name},
                                              &run, Unwritable::drop_the_rest)
                                           .outcome == ActionOutcome::done))
        status = run_menu();
    journal_menu_ended(status);
    return status;
}

}  // namespace

namespace {

// What the command line asks for, once read.
struct Request {
    const char* device_name;  // -n, or null
    bool check;
    bool dry_run;
    bool json;
    bool show;  // an action is --show
    int timeout;
    bool timeout_given;
    Plan plan;
    int actions;                          // in plan.actions[1] on
    bool changing_action;                 // one besides --list and --print
    char first_action[option_name_size];  // named in a refusal of --check with actions
};

// Takes the option `got` (getopt_long's value, `element` the argument it
// was taken from) into `request`. Returns 0 to go on, or the exit status
// of a command line answered or refused here, in `*status`, and -1.
int take_option(int got, const char* element, Request* request, int* status)
{
    Action action{};
    switch (got) {
    case 'n':
        request->device_name = optarg;
        return 0;
    case 'c':
        request->check = true;
        return 0;
    case option_dry_run:
        request->dry_run = true;
        return 0;
    case option_json:
        request->json = true;
        return 0;
    case option_timeout:
        request->timeout_given = true;
        if (read_timeout(optarg, &request->timeout) == 0)
            return 0;
        *status = exit_failure;
        return -1;
    case 'h':
        print_usage();
        *status = finish_output();
        return -1;
    case 'V':
        check_write(std::printf("%s %s (PBX: %s)\n", program_name, KEDO2_VERSION, pbx_executable));
        *status = finish_output();
        return -1;
    case ':':
        *status = missing_value(element, optopt);
        return -1;
    case '?':
        *status = unknown_option(element, optopt);
        return -1;
    default:
        break;
    }
    // Every value is checked before anything is sent.
    *status = exit_failure;
    if (read_action(got, optarg, &action) == -1)
        return -1;
    if (request->actions == max_actions - 1) {
        complain("more than %d actions; give them in more than one run", max_actions - 1);
        return -1;
    }
    if (request->actions == 0)
        long_option_name(got, request->first_action);
    request->plan.actions[1 + request->actions++] = action;
    request->changing_action = request->changing_action || changes_node(action);
    request->show = request->show || action.kind == ActionKind::show;
    return 0;
}

// Reads the whole command line into `request`. Returns 0, or -1 with the
// exit status of a command line answered (-h, -V) or refused in `*status`.
int read_request(int argc, char* argv[], Request* request, int* status)
{
    *request = Request{};
    request->timeout = default_timeout_seconds;
    opterr = 0;
    for (;;) {
        const int got = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (got == -1)
            break;
        // The element just taken: for a long option, and for an option
        // that lacks its value, the whole of it.
        if (take_option(got, argv[optind - 1], request, status) == -1)
            return -1;
    }
    *status = exit_failure;
    if (optind < argc) {
        *status = bad_usage("unexpected argument ", argv[optind], "");
        return -1;
    }
    if (request->check && request->actions > 0) {
        *status =
            bad_usage("", request->first_action, " cannot go with --check, which changes nothing");
        return -1;
    }
    if (request->timeout_given && !request->check && request->actions == 0) {
        *status = bad_usage("option ", "--timeout", " goes with an action or --check");
        return -1;
    }
    if (request->dry_run && request->actions == 0) {
        *status = bad_usage("option ", "--dry-run", " goes with an action");
        return -1;
    }
    if (request->json && !request->show) {
        *status = bad_usage("option ", "--json", " goes with --show");
        return -1;
    }
    return 0;
}

}  // namespace

int run_program(int argc, char* argv[])
{
    Request request;
    int status = exit_ok;
    if (read_request(argc, argv, &request, &status) == -1)
        return status;
    const char* device_name = request.device_name;
    const bool check = request.check;
    const int actions = request.actions;
    Plan& plan = request.plan;
    const int timeout = request.timeout;
    // -n makes a device active: a change too. A dry run sends none.
    const bool changes = !request.dry_run && (request.changing_action || device_name != nullptr);
    if (install_sigpipe_handler() == -1)
        return exit_failure;
    if (check || actions > 0) {
        // Every console is waited for, within the time limit: no reaper,
        // and SIGCHLD at its default whatever the parent left.
        set_time_limit(timeout);
        if (take_console_statuses() == -1)
            return exit_failure;
        // A hang-up stops --check, which only looks; an action run
        // finishes what it was asked.
        if (install_stop_handlers(check) == -1)
            return exit_failure;
    } else if (install_child_reaper() == -1) {
        return exit_failure;
    }
    if (check)
        return run_check(device_name) == 0 ? exit_ok : exit_failure;
    if (lock_node(actions == 0, changes) == -1)
        return exit_failure;
    if (actions > 0) {
        // -n's activation goes first, in the place kept for it.
        if (device_name != nullptr)
            plan.actions[0] = Action{ActionKind::activate, 0, false, device_name};
        const int first = device_name != nullptr ? 0 : 1;
        // Only a change is recorded: a run of reads needs no journal.
        if (changes)
            open_run_journal(JournalFace::action_run);
        ActionRun run{};
        run.dry_run = request.dry_run;
        run.json = request.json;
        return run_actions(plan.actions + first, actions + 1 - first, changes, &run);
    }
    return run_whole_menu(device_name);
}
