// The command line: the options of kedo2-tune, read with getopt_long, and
// the device that -n makes active before the first menu.
#include "menu/menu.h"

#include "console/commands.h"
#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#ifndef KEDO2_VERSION
#error "KEDO2_VERSION must be the project's version"
#endif

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 255;

// Every build of the menu, the demo included, speaks as kedo2-tune: the
// name an operator types on a node, whatever argv[0] says.
constexpr char usage_text[] =
    "Usage: kedo2-tune [-n NAME]\n"
    "       kedo2-tune -h | -V\n"
    "Tune a USB radio interface through the PBX that drives it.\n"
    "\n"
    "  -n, --device=NAME  make the USB device NAME active before the first menu\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and the PBX executable, and exit\n";

const option long_options[] = {
    {"device", required_argument, nullptr, 'n'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// "+": options end at the first operand. Without it getopt_long would ask
// the environment (POSIXLY_CORRECT) whether to look past operands, and the
// program reads no environment. ":": a missing value is returned as ':',
// and getopt_long prints nothing of its own.
constexpr char short_options[] = "+:n:hV";

// One line saying what is wrong, the item at fault in quotes, then the
// usage, all on stderr.
int bad_usage(const char* before, const char* item, const char* after)
{
    (void)std::fprintf(stderr, "kedo2-tune: %s'%s'%s\n", before, item, after);
    (void)std::fputs(usage_text, stderr);
    return exit_failure;
}

// What getopt_long returned '?' for: an option it does not know, or one of
// the long options without a value given a value ("--help=x").
int unknown_option(const char* element, int option_character)
{
    if (option_character == 0)  // an unknown long option: the element names it
        return bad_usage("unknown option ", element, "");
    if (std::strncmp(element, "--", 2) == 0) {
        for (const option& known : long_options) {
            if (known.name != nullptr && known.val == option_character) {
                char name[sizeof "--version"];
                (void)std::snprintf(name, sizeof name, "--%s", known.name);
                return bad_usage("option ", name, " takes no value");
            }
        }
    }
    // A short option may sit inside a group ("-xh"): name it alone.
    const char name[] = {'-', static_cast<char>(option_character), '\0'};
    return bad_usage("unknown option ", name, "");
}

// The help or the version line is the whole answer: it must arrive.
int finish_output()
{
    if (std::fflush(stdout) == EOF) {
        std::perror("kedo2-tune: write error");
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace

int run_program(int argc, char* argv[])
{
    const char* device_name = nullptr;
    opterr = 0;
    for (;;) {
        const int got = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (got == -1)
            break;
        // The element just taken: for a long option, and for an option
        // that lacks its value, the whole of it.
        const char* element = argv[optind - 1];
        switch (got) {
        case 'n':
            device_name = optarg;
            break;
        case 'h':
            (void)std::fputs(usage_text, stdout);
            return finish_output();
        case 'V':
            std::printf("kedo2-tune %s (PBX: %s)\n", KEDO2_VERSION, pbx_executable);
            return finish_output();
        case ':':
            return bad_usage("option ", std::strncmp(element, "--", 2) == 0 ? "--device" : "-n",
                             " needs a device name");
        default:
            return unknown_option(element, optopt);
        }
    }
    if (optind < argc)
        return bad_usage("unexpected argument ", argv[optind], "");
    return run_menu(device_name);
}

namespace {

// Fetches the device list into `line` (room for response_line_size
// bytes) and splits it as choice 1 does. A name that the 255-character cut
// of the answer ran through is left out: it is not a name the driver
// listed. Returns the number of whole names, 0 when there is no list (no
// answer, or an empty one), or -1 when the command could not be started
// (after a message).
int fetch_whole_device_names(char* line, char* entries[max_device_entries])
{
    const int fd = run_console_command(command::device_list);
    if (fd == -1) {
        std::perror("Error getting data from Asterisk");
        return -1;
    }
    const int got = read_response_line(fd, line);
    // A full line was cut when more of it follows before its newline.
    const bool cut = got == static_cast<int>(response_line_size) - 1 && read_response_line(fd, nullptr) > 0;
    close(fd);
    if (got <= 0 || line[0] == '\0')
        return 0;
    const int count = split_device_list(line, entries);
    return cut ? count - 1 : count;
}

}  // namespace

int activate_listed_device(const char* name)
{
    char list[response_line_size];
    char* entries[max_device_entries];
    const int count = fetch_whole_device_names(list, entries);
    if (count == -1)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i], name) == 0) {
            // Only a listed name gets here, so it fits: no longer than a line.
            char text[sizeof "kedo2 active " + response_line_size];
            (void)std::snprintf(text, sizeof text, command::make_active, entries[i]);
            return run_and_echo(text) == 0 ? 0 : -1;
        }
    }
    (void)std::fprintf(stderr, "kedo2-tune: no USB device named [%s]; ", name);
    if (count == 0) {
        (void)std::fputs("the driver gives no device list\n", stderr);
        return -1;
    }
    std::qsort(entries, static_cast<std::size_t>(count), sizeof entries[0], compare_device_names);
    (void)std::fputs("the driver lists", stderr);
    for (int i = 0; i < count; ++i)
        (void)std::fprintf(stderr, " [%s]", entries[i]);
    (void)std::fputc('\n', stderr);
    return -1;
}
