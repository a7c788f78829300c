// The driver's device lists: split, cut, sorted and searched.
#include "driver/device_list.h"

#include "console/commands.h"
#include "driver/data_line.h"

#include "console/messages.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_commas = max_device_entries - 1;

// What differs between the driver's two lists.
struct ListCommands {
    const ConsoleCommand& list;  // fetches the list
    const ConsoleCommand& act;   // acts on a chosen name (a format with %s)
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

bool name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

}  // namespace

int find_held_name(const char* text, const DeviceList* list)
{
    int found = -1;
    const char* found_at = nullptr;
    std::size_t found_length = 0;
    for (int i = 0; i < list->count; ++i) {
        const char* name = list->names[i];
        const std::size_t length = std::strlen(name);
        if (length == 0)
            continue;
        for (const char* at = std::strstr(text, name); at != nullptr;
             at = std::strstr(at + 1, name)) {
            const bool starts = at == text || !name_character(at[-1]);
            if (!starts || name_character(at[length]))
                continue;
            if (found_at == nullptr || at < found_at || (at == found_at && length > found_length)) {
                found = i;
                found_at = at;
                found_length = length;
            }
            break;  // a later place of this name is never the first
        }
    }
    return found;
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

ConsoleEnd fetch_device_list(DeviceListKind kind, DeviceList* list)
{
    list->state = ListState::no_answer;
    list->count = 0;
    list->cut = false;
    const ConsoleEnd end =
        fetch_data_answer(commands_of(kind).list.text, EmptyLines::answer, &list->answer);
    if (!ended_well(end))
        return end;
    char* line = list->answer.line;
    if (list->answer.length == 0)
        return end;
    // A line that begins with a NUL byte holds no names, cut or not; nor
    // does a swap list that begins with a comma.
    if (line[0] == '\0' || (line[0] == ',' && commands_of(kind).leading_comma_is_none)) {
        list->state = ListState::empty;
        return end;
    }
    list->cut = list->answer.cut;
    list->count = split_device_list(line, list->names);
    // A comma right after the cut ends the last name there; any other byte
    // (or one that could not be read) means the name goes on.
    if (list->cut && list->answer.after_cut != ',')
        --list->count;
    list->state = list->count > 0 ? ListState::names : ListState::only_cut_name;
    return end;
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

CommandText device_command(DeviceListKind kind, const char* name)
{
    CommandText command{};
    const ConsoleCommand& act = commands_of(kind).act;
    // A name from a list line always fits.
    (void)std::snprintf(command.text, sizeof command.text, act.text, name);
    // In the log, a name cannot end the line or move a reader's cursor.
    char shown[escaped_size(response_line_size)];
    escape_text(name, shown, sizeof shown);
    (void)std::snprintf(command.change, sizeof command.change, act.change, shown);
    return command;
}
