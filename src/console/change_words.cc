// The console commands that change the node, in plain words.
#include "console/change_words.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char menu_support[] = "kedo2 tune menu-support ";
constexpr char make_active[] = "kedo2 active ";
constexpr char swap_with[] = "kedo2 tune swap ";

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A level as the menu and the actions send it: one to three digits.
bool is_level(const char* text)
{
    const std::size_t length = std::strlen(text);
    return length >= 1 && length <= 3 && std::strspn(text, "0123456789") == length;
}

// The words for a menu-support command's letter and what follows it;
// false for a read.
bool menu_support_words(const char* rest, char* out, std::size_t size)
{
    const char letter = rest[0];
    const char* value = letter != '\0' ? rest + 1 : rest;
    if (rest[0] != '\0' && rest[1] == '\0') {
        switch (letter) {
        case '0':  // the parameters
        case '1':  // the device list
        case '3':  // the swap list
        case '2':  // the printed values
        case 'b':  // the level display
        case 'c':  // the current Rx voice level
        case 'f':  // the current Tx A level
        case 'g':  // the current Tx B level
            return false;
        case 'P':
            (void)std::snprintf(out, size, "COS keyed");
            return true;
        case 'p':
            (void)std::snprintf(out, size, "COS unkeyed");
            return true;
        case 'l':
            (void)std::snprintf(out, size, "flash");
            return true;
        case 'j':
            (void)std::snprintf(out, size, "values written");
            return true;
        default:
            break;
        }
    }
    if (std::strcmp(rest, "k1") == 0) {
        (void)std::snprintf(out, size, "echo mode on");
        return true;
    }
    if (std::strcmp(rest, "k0") == 0) {
        (void)std::snprintf(out, size, "echo mode off");
        return true;
    }
    if (letter == 'c' && is_level(value)) {
        (void)std::snprintf(out, size, "Rx voice level %s", value);
        return true;
    }
    if (letter == 'f' || letter == 'g') {
        const char* channel = letter == 'f' ? "Tx A" : "Tx B";
        if (std::strcmp(value, "K") == 0) {
            (void)std::snprintf(out, size, "the test tone keyed on %s", channel);
            return true;
        }
        if (value[0] == 'K' && is_level(value + 1)) {
            (void)std::snprintf(out, size, "%s level %s with the test tone keyed", channel,
                                value + 1);
            return true;
        }
        if (is_level(value)) {
            (void)std::snprintf(out, size, "%s level %s", channel, value);
            return true;
        }
    }
    (void)std::snprintf(out, size, "the command");
    return true;
}

}  // namespace

bool change_words(const char* command, char* out, std::size_t size)
{
    if (size > 0)
        out[0] = '\0';
    if (starts_with(command, menu_support))
        return menu_support_words(command + std::strlen(menu_support), out, size);
    if (std::strcmp(command, "kedo2 active") == 0)
        return false;
    char name[escaped_size(command_text_size)];
    if (starts_with(command, make_active)) {
        escape_text(command + std::strlen(make_active), name, sizeof name);
        (void)std::snprintf(out, size, "device %s made active", name);
        return true;
    }
    if (starts_with(command, swap_with)) {
        escape_text(command + std::strlen(swap_with), name, sizeof name);
        (void)std::snprintf(out, size, "swapped with device %s", name);
        return true;
    }
    (void)std::snprintf(out, size, "the command");
    return true;
}
