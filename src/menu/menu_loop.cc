// The menu loop: one pass per choice, each starting from the driver's
// current parameters.
#include "menu/menu.h"

#include "console/commands.h"
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The choice is read with a limit one short of the buffer: at most 254
// characters, so a longer line is taken in pieces.
constexpr int choice_limit = 255;

// Fetches and parses the parameters. Returns 0, or -1 after any message.
int fetch_parameters(char* line, DeviceParameters* parameters)
{
    if (fetch_data_line(command::parameters, line, nullptr) <= 0)
        return -1;
    if (parse_device_parameters(line, parameters) == -1) {
        (void)std::fprintf(stderr, "Error parsing device parameters: (%s)\n", line);
        return -1;
    }
    return 0;
}

void print_menu(const DeviceParameters& parameters, bool test_tone_mode)
{
    check_write(std::puts("1) Select USB device"));
    check_write(std::puts("2) Set Rx Voice Level (using display)"));
    check_write(std::puts(test_tone_mode ? "3) Set Transmit A Level and send test tone"
                                         : "3) Set Transmit A Level"));
    check_write(std::puts(test_tone_mode ? "4) Set Transmit B Level and send test tone"
                                         : "4) Set Transmit B Level"));
    check_write(std::printf("E) Toggle Echo Mode (currently %s)\n",
                            parameters.echo_mode != 0 ? "Enabled" : "Disabled"));
    check_write(std::puts("F) Flash (Toggle PTT and Tone output several times)"));
    check_write(std::printf("K) Toggle COS (currently %s)\n",
                            parameters.cos_keyed != 0 ? "Keyed" : "Unkeyed"));
    check_write(std::puts("P) Print Current Parameter Values"));
    check_write(std::puts("S) Swap Current USB device with another USB device"));
    check_write(std::printf("T) Toggle Transmit Test Tone/Keying (currently %s)\n",
                            test_tone_mode ? "Enabled" : "Disabled"));
    check_write(std::puts("W) Write (Save) Current Parameter Values"));
    check_write(std::puts("0) Exit Menu"));
}

// The console command that a letter choice sends, or null for a choice
// that sends none.
const char* direct_command(char choice, const DeviceParameters& parameters)
{
    switch (choice) {
    case 'E':
    case 'e':
        return parameters.echo_mode != 0 ? command::echo_off : command::echo_on;
    case 'F':
    case 'f':
        return command::flash;
    case 'K':
    case 'k':
        return parameters.cos_keyed != 0 ? command::cos_unkey : command::cos_key;
    case 'P':
    case 'p':
        return command::print_values;
    case 'W':
    case 'w':
        return command::write_values;
    default:
        return nullptr;
    }
}

// The outcome of a choice after which the menu goes on; every other outcome
// is the status the program ends with.
constexpr int next_pass = -1;

// Carries out one choice. Returns next_pass, or the program's exit status.
int carry_out(char choice, const DeviceParameters& parameters, bool* test_tone_mode)
{
    if (const char* text = direct_command(choice, parameters))
        return run_and_echo(text) == 0 ? next_pass : exit_failure;
    switch (choice) {
    case '0':
        return exit_ok;
    case '1':
        return select_device() == -1 ? exit_failure : next_pass;
    case '2':
        set_rx_voice_level();
        return next_pass;
    case '3':
        set_tx_level(Channel::a, *test_tone_mode);
        return next_pass;
    case '4':
        set_tx_level(Channel::b, *test_tone_mode);
        return next_pass;
    case 'S':
    case 's':
        return swap_device() == -1 ? exit_failure : next_pass;
    case 'T':
    case 't':
        check_write(std::printf("Transmit Test Tone/Keying is now %s\n",
                                *test_tone_mode ? "Disabled" : "Enabled"));
        *test_tone_mode = !*test_tone_mode;
        return next_pass;
    default:
        check_write(std::puts("Invalid Entry, try again"));
        return next_pass;
    }
}

void ignore_signal(int /*signal_number*/) {}

// A terminal that has gone away must make writes fail, not kill the menu.
// A handler rather than SIG_IGN: handlers are reset at exec, so the console
// children keep the default action.
int install_sigpipe_handler()
{
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGPIPE, &action, nullptr) == -1) {
        std::perror("Error: cannot install SIGPIPE handler");
        return -1;
    }
    return 0;
}

}  // namespace

int parse_device_parameters(const char* line, DeviceParameters* parameters)
{
    int values[4];
    const char* next = line;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*next != ',')
                return -1;
            ++next;
        }
        // strtol reads what %d reads (blanks, a sign, digits) but reports
        // overflow instead of leaving it undefined.
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(next, &end, 10);
        if (end == next || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return -1;
        values[i] = static_cast<int>(value);
        next = end;
    }
    *parameters = DeviceParameters{
        .rx_voice_level = values[0],
        .tx_level = values[1],
        .echo_mode = values[2],
        .cos_keyed = values[3],
    };
    return 0;
}

int fetch_data_line(const char* command_text, char* line, int* following)
{
    const int fd = run_console_command(command_text);
    if (fd == -1) {
        std::perror("Error getting data from Asterisk");
        return -1;
    }
    const int got = read_response_line(fd, line);
    if (following != nullptr)
        *following = got == static_cast<int>(response_line_size) - 1 ? read_byte_after_line(fd)
                                                                     : line_ended;
    close(fd);
    return got;
}

int prompt(const char* text)
{
    check_write(std::fputs(text, stdout));
    check_write(std::fflush(stdout));
    // check_write also looks at the stream's error flag: a write that failed
    // earlier, inside a puts, left nothing for this flush to fail on.
    return terminal_write_error() != 0 ? -1 : 0;
}

int run_menu(const char* device_name)
{
    if (install_child_reaper() == -1 || install_sigpipe_handler() == -1)
        return exit_failure;
    if (device_name != nullptr && activate_listed_device(device_name) == -1)
        return exit_failure;

    bool test_tone_mode = false;
    for (;;) {
        // One buffer serves the parameter line and then the choice line.
        char line[response_line_size];
        DeviceParameters parameters{};
        if (fetch_parameters(line, &parameters) == -1)
            return exit_failure;

        check_write(std::putchar('\n'));
        if (run_and_echo(command::show_active) != 0)
            return exit_failure;

        print_menu(parameters, test_tone_mode);
        // Nobody can answer a menu that cannot be shown: end rather than
        // go on reading choices blind.
        if (prompt("\nPlease enter your selection now: ") == -1) {
            // The reason of the write that failed first, wherever that was.
            errno = terminal_write_error();
            std::perror("Error writing to the terminal");
            return exit_failure;
        }
        if (std::fgets(line, choice_limit, stdin) == nullptr)
            return exit_ok;
        if (std::strlen(line) != 2) {
            check_write(std::puts("Invalid Entry, try again"));
            continue;
        }

        const int status = carry_out(line[0], parameters, &test_tone_mode);
        if (status != next_pass)
            return status;
    }
}
