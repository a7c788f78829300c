// The console commands that change the node, in plain words, told from the
// texts of commands.h.
#include "console/change_words.h"

#include "console/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Commands that only read.
constexpr const char* reads[] = {
    command::parameters, command::device_list, command::swap_list,
    command::show_active, command::rx_display,  command::rx_show,
    command::tx_a_show,  command::tx_b_show,   command::print_values,
};

// A command of commands.h and what it does. A format's words take its value
// where they have %s.
struct Change {
    const char* command;
    const char* words;
};

constexpr Change fixed_changes[] = {
    {command::echo_on, "echo mode on"},
    {command::echo_off, "echo mode off"},
    {command::cos_key, "COS keyed"},
    {command::cos_unkey, "COS unkeyed"},
    {command::flash, "flash"},
    {command::write_values, "values written"},
    {command::tx_a_keyed, "the test tone keyed on Tx A"},
    {command::tx_b_keyed, "the test tone keyed on Tx B"},
};

constexpr Change formatted_changes[] = {
    {command::rx_set, "Rx voice level %s"},
    {command::tx_a_set, "Tx A level %s"},
    {command::tx_a_set_keyed, "Tx A level %s with the test tone keyed"},
    {command::tx_b_set, "Tx B level %s"},
    {command::tx_b_set_keyed, "Tx B level %s with the test tone keyed"},
    {command::make_active, "device %s made active"},
    {command::swap_with, "swapped with device %s"},
};

// A level as the menu and the actions send it: one to three digits.
bool is_level(const char* text)
{
    const std::size_t length = std::strlen(text);
    return length >= 1 && length <= 3 && std::strspn(text, "0123456789") == length;
}

// The value that `command` gives `format` (whose one conversion, %d or %s,
// ends it), or null when it is no command of that format.
const char* value_for(const char* command, const char* format)
{
    const std::size_t prefix = std::strcspn(format, "%");
    if (std::strncmp(command, format, prefix) != 0)
        return nullptr;
    const char* value = command + prefix;
    if (format[prefix + 1] == 'd' && !is_level(value))
        return nullptr;
    return value;
}

}  // namespace

bool change_words(const char* command, char* out, std::size_t size)
{
    if (size > 0)
        out[0] = '\0';
    const auto is_command = [command](const char* text) { return std::strcmp(command, text) == 0; };
    if (std::any_of(std::begin(reads), std::end(reads), is_command))
        return false;
    const Change* fixed = std::find_if(std::begin(fixed_changes), std::end(fixed_changes),
                                       [&](const Change& change) { return is_command(change.command); });
    if (fixed != std::end(fixed_changes)) {
        (void)std::snprintf(out, size, "%s", fixed->words);
        return true;
    }
    const Change* formatted =
        std::find_if(std::begin(formatted_changes), std::end(formatted_changes),
                     [&](const Change& change) { return value_for(command, change.command) != nullptr; });
    if (formatted != std::end(formatted_changes)) {
        char shown[escaped_size(command_text_size)];
        escape_text(value_for(command, formatted->command), shown, sizeof shown);
        (void)std::snprintf(out, size, formatted->words, shown);
        return true;
    }
    (void)std::snprintf(out, size, "the command");
    return true;
}
