// The driver's device lists: split, cut, sorted and searched.
#include "driver/device_list.h"

#include "console/commands.h"
#include "console/messages.h"
#include "driver/data_line.h"

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_commas = max_device_entries - 1;

// What differs between the driver's two lists.
struct ListCommands {
    const char* list;            // fetches the list
    const char* act;             // acts on a chosen name (a format with %s)
    bool leading_comma_is_none;  // a line that begins with a comma lists none
};

constexpr ListCommands list_commands[] = {
    /* devices */ {command::device_list, command::make_active, false},
    /* swap_partners */ {command::swap_list, command::swap_with, true},
};

const ListCommands& commands_of(DeviceListKind kind)
{
    return list_commands[kind == DeviceListKind::swap_partners ? 1 : 0];
}

}  // namespace

namespace {

// Appends `text` to `out` (room for `size` bytes, `*used` taken), cut to fit.
void append(char* out, std::size_t size, std::size_t* used, const char* text)
{
    const int wrote = std::snprintf(out + *used, size - *used, "%s", text);
    if (wrote > 0)
        *used += std::min(static_cast<std::size_t>(wrote), size - *used - 1);
}

}  // namespace

void describe_listed_names(DeviceListKind kind, DeviceList* list, char* text, std::size_t size)
{
    std::size_t used = 0;
    text[0] = '\0';
    if (lists_no_partner(kind, list)) {
        append(text, size, &used, "the driver lists no device to swap with");
        return;
    }
    if (list->count == 0 && !list->cut) {
        append(text, size, &used, "the driver gives no device list");
        return;
    }
    if (list->count == 0) {
        append(text, size, &used, "the driver lists no whole name within 255 characters");
        return;
    }
    sort_device_names(list);
    append(text, size, &used, "the driver lists");
    for (int i = 0; i < list->count; ++i) {
        char shown[escaped_size(response_line_size)];
        escape_text(list->names[i], shown, sizeof shown);
        append(text, size, &used, " [");
        append(text, size, &used, shown);
        append(text, size, &used, "]");
    }
    if (list->cut)
        append(text, size, &used, " and more past 255 characters");
}

namespace {

bool name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

}  // namespace

bool holds_listed_name(const char* text, const DeviceList* list)
{
    for (int i = 0; i < list->count; ++i) {
        const char* name = list->names[i];
        const std::size_t length = std::strlen(name);
        if (length == 0)
            continue;
        for (const char* at = std::strstr(text, name); at != nullptr; at = std::strstr(at + 1, name)) {
            const bool starts = at == text || !name_character(at[-1]);
            if (starts && !name_character(at[length]))
                return true;
        }
    }
    return false;
}

int find_device_name(const DeviceList* list, const char* name)
{
    for (int i = 0; i < list->count; ++i) {
        if (std::strcmp(list->names[i], name) == 0)
            return i;
    }
    return -1;
}

int split_device_list(char* line, char* entries[max_device_entries])
{
    int count = 1;
    entries[0] = line;
    for (char* next = line; *next != '\0' && count - 1 < max_commas; ++next) {
        if (*next == ',') {
            *next = '\0';
            entries[count++] = next + 1;
        }
    }
    return count;
}

int fetch_device_list(const char* command_text, char* line, DeviceList* list)
{
    int following = line_ended;
    const int got = fetch_data_line(command_text, line, &following);
    list->count = 0;
    list->cut = false;
    list->answered = following != no_answer;
    if (got <= 0)
        return got;
    // A line that begins with a NUL byte holds no names, cut or not.
    if (line[0] == '\0')
        return 1;
    list->count = split_device_list(line, list->names);
    list->cut = following != line_ended;
    // A comma right after the cut ends the last name there; any other byte
    // (or one that could not be read) means the name goes on.
    if (list->cut && following != ',')
        --list->count;
    return 1;
}

int compare_device_names(const void* a, const void* b)
{
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

void sort_device_names(DeviceList* list)
{
    std::qsort(list->names, static_cast<std::size_t>(list->count), sizeof list->names[0],
               compare_device_names);
}

const char* list_command(DeviceListKind kind)
{
    return commands_of(kind).list;
}

CommandText device_command(DeviceListKind kind, const char* name)
{
    CommandText command{};
    // A name from a list line always fits.
    (void)std::snprintf(command.text, sizeof command.text, commands_of(kind).act, name);
    return command;
}

bool lists_no_partner(DeviceListKind kind, const DeviceList* list)
{
    return commands_of(kind).leading_comma_is_none && list->count > 0 && list->names[0][0] == '\0';
}

int fetch_listed_device(DeviceListKind kind, const char* name, char* line, DeviceList* list)
{
    const int got = fetch_device_list(list_command(kind), line, list);
    if (got == -1)
        return -1;
    if (got == 0 || lists_no_partner(kind, list))
        return not_listed;
    sort_device_names(list);
    const int index = find_device_name(list, name);
    return index != -1 ? index : not_listed;
}
