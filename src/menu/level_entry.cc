// Level entry: the receive voice level with its live display, and the
// transmit levels of channels A and B.
#include "menu/level_entry.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "driver/levels.h"
#include "menu/dispatch.h"
#include "menu/prompt.h"

#include <cstdio>

namespace {

// The texts in which the two transmit channels differ.
struct TxChannel {
    const ConsoleCommand& show;
    const ConsoleCommand& set;
    const ConsoleCommand& set_keyed;
    const ConsoleCommand& keyed;
    const char* prompt;
    const char* not_changed;
    const char* entry_error;
};

constexpr TxChannel tx_channels[] = {
    {
        .show = command::tx_a_show,
        .set = command::tx_a_set,
        .set_keyed = command::tx_a_set_keyed,
        .keyed = command::tx_a_keyed,
        .prompt = "Enter new Tx A Level setting (0-999, or C/R for none): ",
        .not_changed = "Tx A Level setting not changed",
        .entry_error = "Entry Error, Tx A Level setting not changed",
    },
    {
        .show = command::tx_b_show,
        .set = command::tx_b_set,
        .set_keyed = command::tx_b_set_keyed,
        .keyed = command::tx_b_keyed,
        .prompt = "Enter new Tx B Level setting (0-999, or C/R for none): ",
        .not_changed = "Tx B Level setting not changed",
        .entry_error = "Entry Error, Tx B Level setting not changed",
    },
};

// A level from 0 to 999, or how the answer gave none. The two ways of
// giving no value differ for the transmitter: only an operator who pressed
// Enter wants it keyed.
TypedNumber ask_level(const char* question)
{
    char line[entry_line_size];
    return read_typed_number(ask(question, line), level_limit);
}

}  // namespace

void set_rx_voice_level()
{
    for (;;) {
        if (run_and_echo(command::rx_display.text) != 0)
            return;
        if (run_and_echo(command::rx_show.text) != 0)
            return;
        const TypedNumber entry = ask_level("Enter new value (0-999, or CR for none): ");
        switch (entry.kind) {
        case Typed::nothing_read:
        case Typed::empty:
            check_write(std::puts("Rx voice setting not changed"));
            return;
        case Typed::not_a_number:
            check_write(std::puts("Entry Error, Rx voice setting not changed"));
            break;
        case Typed::number:
            if (dispatch(level_command(command::rx_set, entry.value)) != 0)
                return;
            break;
        }
    }
}

void set_tx_level(Channel channel, bool test_tone_mode)
{
    const TxChannel& tx = tx_channels[channel == Channel::a ? 0 : 1];
    if (run_and_echo(tx.show.text) != 0)
        return;
    const TypedNumber entry = ask_level(tx.prompt);
    switch (entry.kind) {
    case Typed::nothing_read:
        // The operator has gone (Ctrl-D, the end of piped input): never key
        // a transmitter that nobody is watching.
        check_write(std::puts(tx.not_changed));
        return;
    case Typed::empty:
        check_write(std::puts(tx.not_changed));
        if (test_tone_mode)
            (void)dispatch(fixed_command(tx.keyed));
        return;
    case Typed::not_a_number:
        check_write(std::puts(tx.entry_error));
        return;
    case Typed::number:
        (void)dispatch(level_command(test_tone_mode ? tx.set_keyed : tx.set, entry.value));
        return;
    }
}
