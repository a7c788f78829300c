// kedo2-tune --check: each cause of a node that does not work, looked at in
// turn, with what was found and what to try.
#include "cli/check.h"

#include "cli/device_words.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/limits.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/data_line.h"
#include "driver/device_list.h"
#include "driver/parameters.h"
#include "node/lock.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Severity { ok, warn, fail };

// What to try when the console does not give the driver's answer: one hint
// for each likely cause.
constexpr char ask_console[] =
    "is the PBX running (start it), is the USB radio driver loaded in it (load the driver's "
    "module), and may this user use its console (run as root or as the PBX's user, for instance "
    "with sudo)?";
constexpr char no_interface[] = "no USB interface is configured in the driver";
constexpr char reason_on_stderr[] = "could not be started; the reason is on standard error";

struct Findings {
    bool failed;
    bool stopped;  // a console ran out of time, or a signal came: no more checks
};

// One finding: its severity padded to one width, the text, a newline, and
// at once on its way, so that a reader on a pipe sees each as it is made.
void finding(Findings* findings, Severity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void finding(Findings* findings, Severity severity, const char* format, ...)
{
    if (severity == Severity::fail)
        findings->failed = true;
    const char* word = severity == Severity::ok ? "ok  " : severity == Severity::warn ? "warn" : "FAIL";
    check_write(std::printf("%s ", word));
    std::va_list arguments;
    va_start(arguments, format);
    check_write(std::vprintf(format, arguments));
    va_end(arguments);
    check_write(std::putchar('\n'));
    check_write(std::fflush(stdout));
}

// What a finding is about: its topic, the command that asks the driver,
// and what to try when its console fails ("" for nothing more to say).
struct Asked {
    const char* topic;
    const char* command;
    const char* hint = "";
};

// A data command that returned -1: a console that failed at its end is a
// FAIL in its own words, with what it `said` and the hint (after its time
// limit, or a stop signal, nothing more is checked); else it could not be
// started.
void command_failed(Findings* findings, Asked asked, const char* said = "")
{
    const char* topic = asked.topic;
    if (stop_signal() != 0) {
        findings->stopped = true;
        return;
    }
    const char* fault = console_fault();
    if (fault == nullptr) {
        finding(findings, Severity::fail, "%s: \"%s\" %s", topic, asked.command, reason_on_stderr);
        return;
    }
    if (console_ran_out_of_time())
        findings->stopped = true;
    const char* hint_before = asked.hint[0] != '\0' ? "; " : "";
    if (said[0] != '\0')
        finding(findings, Severity::fail, "%s: %s, saying (%s)%s%s", topic, fault, said,
                hint_before, asked.hint);
    else
        finding(findings, Severity::fail, "%s: %s%s%s", topic, fault, hint_before, asked.hint);
}

// Exists, and this user may execute it. access() answers for the real
// user, root included: root may execute only what has an execute bit.
bool pbx_executable_usable(Findings* findings)
{
    struct stat status {};
    if (stat(pbx_executable, &status) == -1 && (errno == ENOENT || errno == ENOTDIR)) {
        finding(findings, Severity::fail,
                "PBX executable %s: missing; is the PBX installed? this kedo2-tune was built for %s",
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
    if (fetch_data_answer(command::parameters, EmptyLines::skipped, &answer) == -1) {
        command_failed(findings, {topic, command::parameters, ask_console}, answer.line);
        return false;
    }
    if (answer.length == 0) {
        finding(findings, Severity::fail, "%s: the console said nothing to \"%s\"; %s", topic,
                command::parameters, ask_console);
        return false;
    }
    if (answer.after_empty_line) {
        finding(findings, Severity::fail,
                "%s: the console said an empty line, then (%s), to \"%s\"; %s", topic,
                answer.line, command::parameters, ask_console);
        return false;
    }
    if (parse_device_parameters(answer.line, parameters) == -1) {
        finding(findings, Severity::fail, "%s: the console said (%s) to \"%s\", not four numbers; %s",
                topic, answer.line, command::parameters, ask_console);
        return false;
    }
    finding(findings, Severity::ok, "%s: echo mode %s, COS %s", topic,
            parameters->echo_mode != 0 ? "Enabled" : "Disabled",
            parameters->cos_keyed != 0 ? "Keyed" : "Unkeyed");
    return true;
}

// The device list, reported; `list` keeps it for the findings after.
// False when no list came.
bool devices_listed(Findings* findings, const char* device_name, DeviceList* list)
{
    if (fetch_device_list(DeviceListKind::devices, list) == -1) {
        command_failed(findings, {"devices", command::device_list}, list->answer.line);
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
        finding(findings, Severity::ok, "devices: the driver lists %d whole name%s:%s",
                list->count, list->count == 1 ? "" : "s", names);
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
    return list->state != ListState::no_answer;
}

// The active device as the driver words it: ok when its answer holds one
// of the listed names whole.
void active_device_shown(Findings* findings, const DeviceList* list)
{
    DataAnswer answer;
    if (fetch_data_answer(command::show_active, EmptyLines::skipped, &answer) == -1) {
        command_failed(findings, {"active device", command::show_active}, answer.line);
        return;
    }
    const char* line = answer.line;
    if (answer.length == 0) {
        finding(findings, Severity::fail,
                "active device: the console said nothing to \"%s\"; ask the driver by hand: %s "
                "-rx \"%s\"",
                command::show_active, pbx_executable, command::show_active);
        return;
    }
    if (list != nullptr && find_held_name(line, list) != -1)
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
    char text[lock_holder_text_size];
    describe_lock_holder(holder, text, sizeof text);
    finding(findings, Severity::warn, "node lock: held by %s; %s wait until it ends", text,
            holder.mode == LockMode::shared ? "action runs" : "menus and action runs");
}

}  // namespace

int run_check(const char* device_name)
{
    Findings findings{false, false};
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
    if (stop_signal() != 0) {
        char name[signal_name_size];
        name_signal(stop_signal(), name, sizeof name);
        complain("stopped by %s; the check was not finished", name);
        (void)finish_writing();
        return -1;
    }
    lock_holder_named(&findings);
    if (finish_writing() == -1)
        return -1;
    return findings.failed ? -1 : 0;
}
