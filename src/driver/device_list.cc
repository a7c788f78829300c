// The driver's device lists: split, cut, sorted and searched.
#include "driver/device_list.h"

#include "console/commands.h"
#include "driver/data_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_commas = max_device_entries - 1;

}  // namespace

void print_listed_names(std::FILE* stream, int fetched, DeviceList* list)
{
    if (fetched == 0 || (list->count == 0 && !list->cut)) {
        (void)std::fputs("the driver gives no device list\n", stream);
        return;
    }
    if (list->count == 0) {
        (void)std::fputs("the driver lists no whole name within 255 characters\n", stream);
        return;
    }
    sort_device_names(list);
    (void)std::fputs("the driver lists", stream);
    for (int i = 0; i < list->count; ++i)
        (void)std::fprintf(stream, " [%s]", list->names[i]);
    (void)std::fputs(list->cut ? " and more past 255 characters\n" : "\n", stream);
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
    return kind == DeviceListKind::swap_partners ? command::swap_list : command::device_list;
}

void format_device_command(char* text, DeviceListKind kind, const char* name)
{
    const char* format =
        kind == DeviceListKind::swap_partners ? command::swap_with : command::make_active;
    // A name from a list line always fits.
    (void)std::snprintf(text, device_command_size, format, name);
}

bool lists_no_partner(DeviceListKind kind, const DeviceList* list)
{
    return kind == DeviceListKind::swap_partners && list->count > 0 && list->names[0][0] == '\0';
}

int fetch_listed_device(DeviceListKind kind, const char* name, char* line, DeviceList* list)
{
    const int got = fetch_device_list(list_command(kind), line, list);
    if (got == -1)
        return -1;
    const bool none_to_swap = lists_no_partner(kind, list);
    if (got == 1 && !none_to_swap) {
        sort_device_names(list);
        const int index = find_device_name(list, name);
        if (index != -1)
            return index;
    }
    (void)std::fprintf(stderr, "kedo2-tune: no USB device named [%s]; ", name);
    if (none_to_swap)
        (void)std::fputs("the driver lists no device to swap with\n", stderr);
    else
        print_listed_names(stderr, got, list);
    return -1;
}
