// What the driver's device lists hold, in the command line's words.
#include "cli/device_words.h"

#include "console/messages.h"

#include <cstdio>

// Turns a device list into message text: the list's state picks the sentence, and names are first
// sorted, escaped and bracketed. Sorting happens in the caller's list, which stays reordered, and
// `size` must be at least 1, since a NUL is written before any check.
void bracket_names(DeviceList* list, char* text, std::size_t size)
{
    std::size_t used = 0;
    text[0] = '\0';
    sort_device_names(list);
    for (int i = 0; i < list->count; ++i) {
        char shown[escaped_size(response_line_size)];
        escape_text(list->names[i], shown, sizeof shown);
        const int wrote = std::snprintf(text + used, size - used, " [%s]", shown);
        if (wrote < 0 || static_cast<std::size_t>(wrote) >= size - used)
            return;  // cut: what fitted stays
        // The count leaves out the NUL, so the next name overwrites it: " [usb0]" moves `used`
        // from 0 to 7.
        used += static_cast<std::size_t>(wrote);
    }
}

void describe_listed_names(DeviceListKind kind, DeviceList* list, char* text, std::size_t size)
{
    switch (list->state) {
    case ListState::no_answer:
        (void)std::snprintf(text, size, "the driver gives no device list");
        return;
    // A leading comma means "none" for swap partners only; any other empty list reads as no list.
    case ListState::empty:
        (void)std::snprintf(text, size, "%s",
                            kind == DeviceListKind::swap_partners && list->answer.line[0] == ','
                                ? "the driver lists no device to swap with"
                                : "the driver gives no device list");
        return;
    case ListState::only_cut_name:
        (void)std::snprintf(text, size, "the driver lists no whole name within 255 characters");
        return;
    // The format needs no blank before the names, as bracket_names puts one before each.
    case ListState::names: {
        char names[listed_names_size];
        bracket_names(list, names, sizeof names);
        (void)std::snprintf(text, size, "the driver lists%s%s", names,
                            list->cut ? " and more past 255 characters" : "");
        return;
    }
    }
}
