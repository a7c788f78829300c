// The command line: the options of kedo2-tune, read with getopt_long, and
// the device that -n makes active before the first menu.
#include "menu/menu.h"

#include "console/commands.h"
#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#ifndef KEDO2_VERSION
#error "KEDO2_VERSION must be the project's version"
#endif

namespace {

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

int activate_listed_device(const char* name)
{
    char line[response_line_size];
    DeviceList list;
    const int got = fetch_device_list(command::device_list, line, &list);
    if (got == -1)
        return -1;
    if (got == 1) {
        for (int i = 0; i < list.count; ++i) {
            if (std::strcmp(list.names[i], name) == 0) {
                char text[device_command_size];
                (void)std::snprintf(text, sizeof text, command::make_active, list.names[i]);
                return run_and_echo(text) == 0 ? 0 : -1;
            }
        }
    }
    (void)std::fprintf(stderr, "kedo2-tune: no USB device named [%s]; ", name);
    if (got == 0 || (list.count == 0 && !list.cut)) {
        (void)std::fputs("the driver gives no device list\n", stderr);
        return -1;
    }
    if (list.count == 0) {
        (void)std::fputs("the driver lists no whole name within 255 characters\n", stderr);
        return -1;
    }
    std::qsort(list.names, static_cast<std::size_t>(list.count), sizeof list.names[0],
               compare_device_names);
    (void)std::fputs("the driver lists", stderr);
    for (int i = 0; i < list.count; ++i)
        (void)std::fprintf(stderr, " [%s]", list.names[i]);
    (void)std::fputs(list.cut ? " and more past 255 characters\n" : "\n", stderr);
    return -1;
}
