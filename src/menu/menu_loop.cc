// The menu loop: one pass per choice, each starting from the driver's
// current parameters.
#include "menu/menu_loop.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "driver/parameters.h"
#include "menu/device_picker.h"
#include "menu/dispatch.h"
#include "menu/level_entry.h"
#include "menu/prompt.h"

#include <cstdio>
#include <cstring>

namespace {

// One short of the buffer on purpose: a long line is taken in pieces of
// 254 characters, and where it breaks is part of the dialogue.
constexpr int choice_limit = 255;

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
const ConsoleCommand* direct_command(char choice, const DeviceParameters& parameters)
{
    switch (choice) {
    case 'E':
    case 'e':
        return parameters.echo_mode != 0 ? &command::echo_off : &command::echo_on;
    case 'F':
    case 'f':
        return &command::flash;
    case 'K':
    case 'k':
        return parameters.cos_keyed != 0 ? &command::cos_unkey : &command::cos_key;
    case 'P':
    case 'p':
        return &command::print_values;
    case 'W':
    case 'w':
        return &command::write_values;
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
    if (const ConsoleCommand* command = direct_command(choice, parameters))
        return dispatch(fixed_command(*command)) == 0 ? next_pass : exit_failure;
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

}  // namespace

int run_menu()
{
    bool test_tone_mode = false;
    for (;;) {
        // The parameter line's buffer serves then as the choice line.
        DataAnswer answer;
        DeviceParameters parameters{};
        if (fetch_device_parameters(&answer, &parameters) == -1)
            return exit_failure;
        char* line = answer.line;

        check_write(std::putchar('\n'));
        if (run_and_echo(command::show_active.text) != 0)
            return exit_failure;

        print_menu(parameters, test_tone_mode);
        // Nobody can answer a menu that cannot be shown: end rather than
        // go on reading choices blind.
        if (prompt("\nPlease enter your selection now: ") == -1) {
            // The reason of the write that failed first, wherever that was.
            report_write_error("Error writing to the terminal");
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
