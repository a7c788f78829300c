// kedo2-tune --check: each cause of a node that does not work, looked at in
// turn, with what was found and what to try.
#include "cli/check.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "driver/data_line.h"
#include "driver/device_list.h"
#include "driver/parameters.h"
#include "menu/menu_loop.h"
#include "node/lock.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Level { ok, warn, fail };

constexpr char ask_console[] =
    "is the PBX running with the USB radio driver loaded, and may this user use its console?";
constexpr char no_interface[] = "no USB interface is configured in the driver";
constexpr char reason_on_stderr[] = "could not be started; the reason is on standard error";

struct Findings {
    bool failed;
};

// A finding begins with its level, padded to one width; the caller prints
// the text and ends the line.
void begin_finding(Findings* findings, Level level)
{
    if (level == Level::fail)
        findings->failed = true;
    const char* word = level == Level::ok ? "ok  " : level == Level::warn ? "warn" : "FAIL";
    check_write(std::printf("%s ", word));
}

void end_finding()
{
    check_write(std::putchar('\n'));
}

// Exists, and this user may execute it. access() answers for the real
// user, root included: root may execute only what has an execute bit.
bool pbx_executable_usable(Findings* findings)
{
    struct stat status {};
    if (stat(pbx_executable, &status) == -1 && (errno == ENOENT || errno == ENOTDIR)) {
        begin_finding(findings, Level::fail);
        check_write(std::printf("PBX executable %s: missing; is the PBX installed? this kedo2-tune "
                                "was built for %s",
                                pbx_executable, pbx_executable));
        end_finding();
        return false;
    }
    if (!S_ISREG(status.st_mode) || access(pbx_executable, X_OK) == -1) {
        begin_finding(findings, Level::fail);
        check_write(std::printf("PBX executable %s: not executable by this user; run it as a user "
                                "who may use the PBX console, for instance with sudo",
                                pbx_executable));
        end_finding();
        return false;
    }
    begin_finding(findings, Level::ok);
    check_write(
        std::printf("PBX executable %s: there, and this user may execute it", pbx_executable));
    end_finding();
    return true;
}

// The parameters, or false after a FAIL that shows what the console said.
bool console_answers(Findings* findings, DeviceParameters* parameters)
{
    char line[response_line_size];
    const ParametersAnswer answer = ask_device_parameters(line, parameters);
    begin_finding(findings, answer == ParametersAnswer::parsed ? Level::ok : Level::fail);
    switch (answer) {
    case ParametersAnswer::parsed:
        check_write(std::printf("console and driver: echo mode %s, COS %s",
                                parameters->echo_mode != 0 ? "Enabled" : "Disabled",
                                parameters->cos_keyed != 0 ? "Keyed" : "Unkeyed"));
        break;
    case ParametersAnswer::not_numbers:
        check_write(std::printf("console and driver: the console said (%s) to \"%s\", not four "
                                "numbers; %s",
                                line, command::parameters, ask_console));
        break;
    case ParametersAnswer::not_first:
        check_write(std::printf("console and driver: the console said an empty line, then (%s), to "
                                "\"%s\"; %s",
                                line, command::parameters, ask_console));
        break;
    case ParametersAnswer::nothing:
        check_write(std::printf("console and driver: the console said nothing to \"%s\"; %s",
                                command::parameters, ask_console));
        break;
    case ParametersAnswer::not_started:
        check_write(std::printf("console and driver: \"%s\" %s", command::parameters,
                                reason_on_stderr));
        break;
    }
    end_finding();
    return answer == ParametersAnswer::parsed;
}

void devices_listed(Findings* findings, const char* device_name)
{
    char line[response_line_size];
    DeviceList list;
    const int got = fetch_device_list(command::device_list, line, &list);
    if (got == -1) {
        begin_finding(findings, Level::fail);
        check_write(std::printf("devices: \"%s\" %s", command::device_list, reason_on_stderr));
        end_finding();
        return;
    }
    if (got == 0 || (list.count == 0 && !list.cut)) {
        begin_finding(findings, Level::fail);
        const char* found = got == 0 ? "the driver gives no device list" : "the driver lists none";
        check_write(std::printf("devices: %s; %s", found, no_interface));
        end_finding();
    } else {
        if (list.count > 0) {
            sort_device_names(&list);
            begin_finding(findings, Level::ok);
            check_write(std::printf("devices: the driver lists %d whole name%s:", list.count,
                                    list.count == 1 ? "" : "s"));
            for (int i = 0; i < list.count; ++i)
                check_write(std::printf(" [%s]", list.names[i]));
            end_finding();
        }
        if (list.cut) {
            begin_finding(findings, Level::warn);
            check_write(std::printf("devices: the list was cut at 255 characters%s; some devices "
                                    "are not shown",
                                    list.count == 0 ? ", within which it holds no whole name"
                                                    : ""));
            end_finding();
        }
    }
    if (device_name == nullptr)
        return;
    if (got == 1 && find_device_name(&list, device_name) != -1) {
        begin_finding(findings, Level::ok);
        check_write(std::printf("device [%s]: listed", device_name));
        end_finding();
        return;
    }
    begin_finding(findings, Level::fail);
    check_write(std::printf("device [%s]: not listed; ", device_name));
    // It ends the line.
    print_listed_names(stdout, got, &list);
    check_write(std::ferror(stdout) != 0 ? -1 : 0);
}

void active_device_shown(Findings* findings)
{
    char line[response_line_size];
    bool first_line_empty = false;
    const int got = fetch_console_words(command::show_active, line, &first_line_empty);
    begin_finding(findings, got > 0 ? Level::ok : Level::fail);
    if (got > 0)
        check_write(std::printf("active device: %s", line));
    else if (got == 0)
        check_write(std::printf("active device: the console said nothing to \"%s\"; ask the driver "
                                "by hand: %s -rx \"%s\"",
                                command::show_active, pbx_executable, command::show_active));
    else
        check_write(
            std::printf("active device: \"%s\" %s", command::show_active, reason_on_stderr));
    end_finding();
}

void left_on_after_tuning(Findings* findings, const DeviceParameters& parameters)
{
    if (parameters.echo_mode != 0) {
        begin_finding(findings, Level::warn);
        check_write(std::fputs("echo mode: Enabled; the node sends back what it receives; "
                               "--echo=off, or E in the menu, turns it off",
                               stdout));
        end_finding();
    }
    if (parameters.cos_keyed != 0) {
        begin_finding(findings, Level::warn);
        check_write(std::fputs("COS: Keyed; the node acts as if a signal arrived; --cos=unkeyed, "
                               "or K in the menu, unkeys it",
                               stdout));
        end_finding();
    }
}

// A session that holds the node lock, which an action run would wait for.
void lock_holder_named(Findings* findings)
{
    LockHolder holder{};
    if (!find_node_lock_holder(&holder))
        return;
    char text[lock_holder_text_size];
    describe_lock_holder(holder, text, sizeof text);
    begin_finding(findings, Level::warn);
    check_write(std::printf("node lock: held by %s; %s wait until it ends", text,
                            holder.mode == LockMode::shared ? "action runs" : "menus and action runs"));
    end_finding();
}

}  // namespace

int run_check(const char* device_name)
{
    Findings findings{false};
    DeviceParameters parameters{};
    // Past a missing PBX, or a console that does not answer, nothing more
    // can be learnt from the driver.
    if (pbx_executable_usable(&findings) && console_answers(&findings, &parameters)) {
        devices_listed(&findings, device_name);
        active_device_shown(&findings);
        left_on_after_tuning(&findings, parameters);
    }
    lock_holder_named(&findings);
    if (finish_writing() == -1)
        return exit_failure;
    return findings.failed ? exit_failure : exit_ok;
}
