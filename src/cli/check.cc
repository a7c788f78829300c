// kedo2-tune --check: each cause of a node that does not work, looked at in
// turn, with what was found and what to try.
#include "cli/check.h"

#include "cli/device_words.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/data_line.h"
#include "driver/device_list.h"
#include "driver/parameters.h"
#include "node/lock.h"
#include "run/limits.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Severity { ok, warn, fail };

// What to try when the console does not give the driver's answer and its
// words do not tell why: one hint for each likely cause.
constexpr char ask_console[] =
    "is the PBX running (start it), is the USB radio driver loaded in it (load the driver's "
    "module), and may this user use its console (run as root or as the PBX's user, for instance "
    "with sudo)?";
constexpr char no_interface[] =
    "no USB interface is configured in the driver; configure one in the driver's configuration "
    "and load the driver's module again";

struct Findings {
    bool failed;
    bool stopped;     // a console ran out of time, or a signal came: no more checks
    int stop_signal;  // the signal that stopped a console, or 0
};

// One finding: its severity padded to one width, the text, a newline, and
// at once on its way, so that a reader on a pipe sees each as it is made.
void finding(Findings* findings, Severity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void finding(Findings* findings, Severity severity, const char* format, ...)
{
    if (severity == Severity::fail)
        findings->failed = true;
    const char* word = severity == Severity::ok     ? "ok  "
                       : severity == Severity::warn ? "warn"
                                                    : "FAIL";
    check_write(std::printf("%s ", word));
    std::va_list arguments;
    va_start(arguments, format);
    check_write(std::vprintf(format, arguments));
    va_end(arguments);
    check_write(std::putchar('\n'));
    check_write(std::fflush(stdout));
}

// What a finding is about: its topic and the command that asks the
// driver.
struct Asked {
    const char* topic;
    const char* command;
};

// A cause that the console's words tell, and what to try for it.
struct Cause {
    const char* words;  // found in what the console said
    const char* hint;
};

constexpr char driver_not_loaded[] =
    "the PBX runs, but its USB radio driver is not loaded; load the driver's module";
constexpr char console_refused[] = "the PBX refuses its console to this user; run as root or as "
                                   "the PBX's user, for instance with sudo";

// Most telling first: a console that knows no command has reached a PBX
// that runs.
constexpr Cause causes[] = {
    {"No such command", driver_not_loaded},
    {"knows no command", driver_not_loaded},
    {"No USB Radio devices", no_interface},
    {"not running", "the PBX is not running; start it"},
    {"refuse", console_refused},
    {"ermission denied", console_refused},
    {"Unable to connect",
     "the console cannot reach the PBX: is it running (start it), and may this "
     "user use its console (run as root or as the PBX's user, for instance "
     "with sudo)?"},
};

// What to try after the console `said` something other than the driver's
// answer: the hint of the cause its words tell, else one for each likely
// cause. A console may say so and still end with status 0.
const char* hint_for_words(const char* said)
{
    for (const Cause& cause : causes) {
        if (std::strstr(said, cause.words) != nullptr)
            return cause.hint;
    }
    return ask_console;
}

// What to try for a console that did not end well, after `said`.
const char* hint_for(const ConsoleEnd& end, const char* said)
{
    switch (end.kind) {
    case ConsoleEndKind::timed_out:
        return "the PBX is running but slow or hung; try a larger --timeout, and if it stays, "
               "restart the PBX";
    case ConsoleEndKind::not_started:
        return end.step == StartStep::run
                   ? "is the PBX installed? a PBX elsewhere needs a kedo2-tune built with "
                     "KEDO2_PBX_EXECUTABLE set to its path"
                   : "free some of this machine's resources (open files, processes) and try again";
    case ConsoleEndKind::answer_lost:
    case ConsoleEndKind::not_waited:
        return "try again";
    default:
        break;
    }
    return hint_for_words(said);
}

// A data command whose console did not end well: a FAIL in the words of
// its end, with what it `said` and what to try (after its time limit, or a
// stop signal, nothing more is checked).
void command_failed(Findings* findings, Asked asked, const ConsoleEnd& end, const char* said)
{
    if (end.kind == ConsoleEndKind::stopped) {
        findings->stopped = true;
        findings->stop_signal = end.number;
        return;
    }
    if (end.kind == ConsoleEndKind::timed_out)
        findings->stopped = true;
    char words[console_end_words_size];
    describe_console_end(end, asked.command, said, words, sizeof words);
    finding(findings, Severity::fail, "%s: %s; %s", asked.topic, words, hint_for(end, said));
}

// Exists, and this user may execute it. access() answers for the real
// user, root included: root may execute only what has an execute bit.
bool pbx_executable_usable(Findings* findings)
{
    struct stat status {};
    if (stat(pbx_executable, &status) == -1 && (errno == ENOENT || errno == ENOTDIR)) {
        finding(findings, Severity::fail,
                "PBX executable %s: missing; is the PBX installed? this kedo2-tune was built for "
                "%s",
                pbx_executable, pbx_executable);
        return false;
    }
    if (!S_ISREG(status.st_mode) || access(pbx_executable, X_OK) == -1) {
        if (getuid() == 0 && S_ISREG(status.st_mode))
            finding(findings, Severity::fail,
                    "PBX executable %s: has no execute bit, so not even root may run it; give it "
                    "one (chmod +x)",
                    pbx_executable);
        else
            finding(findings, Severity::fail,
                    "PBX executable %s: not executable by this user; run it as a user who may use "
                    "the PBX console, for instance with sudo",
                    pbx_executable);
        return false;
    }
    finding(findings, Severity::ok, "PBX executable %s: there, and this user may execute it",
            pbx_executable);
    return true;
}

// The parameters, or false after a FAIL that shows what the console said.
bool console_answers(Findings* findings, DeviceParameters* parameters)
{
    constexpr char topic[] = "console and driver";
    DataAnswer answer;
    const ConsoleEnd end =
        fetch_data_answer(command::parameters.text, EmptyLines::skipped, &answer);
    if (!ended_well(end)) {
        command_failed(findings, {topic, command::parameters.text}, end, answer.line);
        return false;
    }
    if (answer.length == 0) {
        finding(findings, Severity::fail, "%s: the console said nothing to \"%s\"; %s", topic,
                command::parameters.text, ask_console);
        return false;
    }
    if (answer.after_empty_line) {
        finding(findings, Severity::fail,
                "%s: the console said an empty line, then (%s), to \"%s\"; %s", topic, answer.line,
                command::parameters.text, hint_for_words(answer.line));
        return false;
    }
    if (parse_device_parameters(answer.line, parameters) == -1) {
        finding(findings, Severity::fail,
                "%s: the console said (%s) to \"%s\", not four numbers; %s", topic, answer.line,
                command::parameters.text, hint_for_words(answer.line));
        return false;
    }
    finding(findings, Severity::ok, "%s: echo mode %s, COS %s", topic,
            parameters->echo_mode != 0 ? "Enabled" : "Disabled",
            parameters->cos_keyed != 0 ? "Keyed" : "Unkeyed");
    return true;
}

// The device list, reported; `list` keeps it for the findings after.
// False when it holds no whole name to compare an answer with.
bool devices_listed(Findings* findings, const char* device_name, DeviceList* list)
{
    const ConsoleEnd end = fetch_device_list(DeviceListKind::devices, list);
    if (!ended_well(end)) {
        command_failed(findings, {"devices", command::device_list.text}, end, list->answer.line);
        return false;
    }
    char names[listed_names_size];
    switch (list->state) {
    case ListState::no_answer:
        finding(findings, Severity::fail, "devices: the driver gives no device list; %s",
                no_interface);
        break;
    case ListState::empty:
        finding(findings, Severity::fail, "devices: the driver lists none; %s", no_interface);
        break;
    case ListState::only_cut_name:
        finding(findings, Severity::warn,
                "devices: the list was cut at 255 characters, within which it holds no whole "
                "name; some devices are not shown");
        break;
    case ListState::names:
        bracket_names(list, names, sizeof names);
        finding(findings, Severity::ok, "devices: the driver lists %d whole name%s:%s", list->count,
                list->count == 1 ? "" : "s", names);
        if (list->cut)
            finding(findings, Severity::warn,
                    "devices: the list was cut at 255 characters; some devices are not shown");
        break;
    }
    if (device_name != nullptr) {
        char shown[escaped_size(response_line_size)];
        escape_text(device_name, shown, sizeof shown);
        if (list->state == ListState::names && find_device_name(list, device_name) != -1) {
            finding(findings, Severity::ok, "device [%s]: listed", shown);
        } else {
            describe_listed_names(DeviceListKind::devices, list, names, sizeof names);
            finding(findings, Severity::fail, "device [%s]: not listed; %s", shown, names);
        }
    }
    return list->state == ListState::names;
}

// The active device as the driver words it: ok when its answer holds one
// of the listed names whole.
void active_device_shown(Findings* findings, const DeviceList* list)
{
    DataAnswer answer;
    const ConsoleEnd end =
        fetch_data_answer(command::show_active.text, EmptyLines::skipped, &answer);
    if (!ended_well(end)) {
        command_failed(findings, {"active device", command::show_active.text}, end, answer.line);
        return;
    }
    const char* line = answer.line;
    if (answer.length == 0) {
        finding(findings, Severity::fail,
                "active device: the console said nothing to \"%s\"; ask the driver by hand: %s "
                "-rx \"%s\"",
                command::show_active.text, pbx_executable, command::show_active.text);
        return;
    }
    // With no list to compare it with, the answer is shown as it came.
    if (list == nullptr)
        finding(findings, Severity::ok, "active device: %s (no listed device to compare it with)",
                line);
    else if (find_held_name(line, list) != -1)
        finding(findings, Severity::ok, "active device: %s", line);
    else
        finding(findings, Severity::warn,
                "active device: the driver answers (%s), which names none of the devices it lists",
                line);
}

void left_on_after_tuning(Findings* findings, const DeviceParameters& parameters)
{
    if (parameters.echo_mode != 0)
        finding(findings, Severity::warn,
                "echo mode: Enabled; the node sends back what it receives; --echo=off, or E in "
                "the menu, turns it off");
    if (parameters.cos_keyed != 0)
        finding(findings, Severity::warn,
                "COS: Keyed; the node acts as if a signal arrived; --cos=unkeyed, or K in the "
                "menu, unkeys it");
}

// A session that holds the node lock, which an action run would wait for.
void lock_holder_named(Findings* findings)
{
    LockHolder holder{};
    if (!find_node_lock_holder(&holder))
        return;
    // A menu keeps out only action runs; menus wait for a holder alone.
    finding(findings, Severity::warn,
            "node lock: held by %s; action runs give up after their --timeout (10 s by "
            "default)%s; %s",
            holder.words, holder.exclusive ? " and a menu waits without limit" : "", holder.advice);
}

}  // namespace

int run_check(const char* device_name)
{
    Findings findings{false, false, 0};
    DeviceParameters parameters{};
    // Past a missing PBX, or a console that does not answer, nothing more
    // can be learnt from the driver.
    if (pbx_executable_usable(&findings) && console_answers(&findings, &parameters)) {
        DeviceList list;
        const bool listed = devices_listed(&findings, device_name, &list);
        if (!findings.stopped)
            active_device_shown(&findings, listed ? &list : nullptr);
        if (!findings.stopped)
            left_on_after_tuning(&findings, parameters);
    }
    // A stop told by a console's end, or one that came after the last.
    const int stopped_by = findings.stop_signal != 0 ? findings.stop_signal : stop_signal();
    if (stopped_by != 0) {
        char name[signal_name_size];
        name_signal(stopped_by, name, sizeof name);
        complain("stopped by %s; the check was not finished", name);
        (void)finish_writing();
        return -1;
    }
    lock_holder_named(&findings);
    if (finish_writing() == -1)
        return -1;
    return findings.failed ? -1 : 0;
}
