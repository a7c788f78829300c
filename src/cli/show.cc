// kedo2-tune --show: the active device, the device list, echo mode and COS,
// as a script reads them.
#include "cli/show.h"

#include "console/commands.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/data_line.h"
#include "driver/device_list.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 character that `text` begins with, 1 to 4,
// or 0 when its first byte begins none: the shortest form only, no
// surrogate, nothing past U+10FFFF.
std::size_t utf8_length(const unsigned char* text)
{
    const unsigned char first = text[0];
    if (first < 0x80)
        return 1;
    // The range of the second byte after each first byte; the bytes after
    // it are 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    std::size_t length = 0;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        if (first == 0xe0)
            low = 0xa0;  // shorter forms would do
        else if (first == 0xed)
            high = 0x9f;  // U+D800 on: surrogates
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        if (first == 0xf0)
            low = 0x90;
        else if (first == 0xf4)
            high = 0x8f;  // past U+10FFFF
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    }
    return length;
}

// Room for what one character becomes: "\u00XX", or four bytes of UTF-8,
// and a NUL.
constexpr std::size_t piece_size = sizeof "\\u00ff";

// What the character at `text` becomes in a JSON string, into `piece`;
// returns how many bytes of `text` it takes.
std::size_t json_piece(const unsigned char* text, char (&piece)[piece_size])
{
    const std::size_t length = utf8_length(text);
    // U+0080 to U+009F: 0xc2, then 0x80 to 0x9f.
    const bool c1_control = length == 2 && text[0] == 0xc2 && text[1] <= 0x9f;
    if (length == 0 || text[0] < 0x20 || text[0] == 0x7f || c1_control) {
        const unsigned value = c1_control ? text[1] : text[0];
        (void)std::snprintf(piece, sizeof piece, "\\u%04x", value);
        return c1_control ? 2 : 1;
    }
    if (text[0] == '"' || text[0] == '\\') {
        piece[0] = '\\';
        piece[1] = static_cast<char>(text[0]);
        piece[2] = '\0';
        return 1;
    }
    std::memcpy(piece, text, length);
    piece[length] = '\0';
    return length;
}

// The list's names, sorted, each escaped, joined by commas.
void print_names_plain(const DeviceList& list)
{
    for (int i = 0; i < list.count; ++i) {
        char shown[escaped_size(response_line_size)];
        escape_text(list.names[i], shown, sizeof shown);
        check_write(std::printf("%s%s", i > 0 ? "," : "", shown));
    }
}

void print_plain(const char* device, const DeviceList& list, const DeviceParameters& parameters)
{
    char shown[escaped_size(response_line_size)] = "";
    if (device != nullptr)
        escape_text(device, shown, sizeof shown);
    check_write(std::printf("device=%s\ndevices=", shown));
    print_names_plain(list);
    check_write(std::printf("\necho=%s\ncos=%s\n", parameters.echo_mode != 0 ? "on" : "off",
                            parameters.cos_keyed != 0 ? "keyed" : "unkeyed"));
}

void print_json(const char* device, const DeviceList& list, const DeviceParameters& parameters)
{
    char quoted[json_string_size(response_line_size)] = "null";
    if (device != nullptr)
        quote_json(device, quoted, sizeof quoted);
    check_write(std::printf("{\"device\": %s, \"devices\": [", quoted));
    for (int i = 0; i < list.count; ++i) {
        quote_json(list.names[i], quoted, sizeof quoted);
        check_write(std::printf("%s%s", i > 0 ? ", " : "", quoted));
    }
    check_write(std::printf("], \"echo\": \"%s\", \"cos\": \"%s\"}\n",
                            parameters.echo_mode != 0 ? "on" : "off",
                            parameters.cos_keyed != 0 ? "keyed" : "unkeyed"));
}

}  // namespace

void quote_json(const char* text, char* out, std::size_t size)
{
    if (size < 3) {
        if (size > 0)
            out[0] = '\0';
        return;
    }
    std::size_t used = 0;
    out[used++] = '"';
    const auto* next = reinterpret_cast<const unsigned char*>(text);
    while (*next != '\0') {
        char piece[piece_size];
        const std::size_t taken = json_piece(next, piece);
        const std::size_t length = std::strlen(piece);
        if (used + length + 2 > size)  // the closing quote and the NUL
            break;
        std::memcpy(out + used, piece, length);
        used += length;
        next += taken;
    }
    out[used++] = '"';
    out[used] = '\0';
}

int show_node(const DeviceParameters& parameters, bool json)
{
    DeviceList list;
    if (fetch_device_list(DeviceListKind::devices, &list) == -1)
        return -1;
    if (list.state == ListState::no_answer && !list.answer.answered) {
        complain("the driver gives no device list");
        return -1;
    }
    if (list.cut)
        (void)std::fputs(cut_list_notice, stderr);
    sort_device_names(&list);
    DataAnswer active;
    if (fetch_data_answer(command::show_active, EmptyLines::skipped, &active) == -1)
        return -1;
    const int held = find_held_name(active.line, &list);
    const char* device = held != -1 ? list.names[held] : nullptr;
    if (json)
        print_json(device, list, parameters);
    else
        print_plain(device, list, parameters);
    return 0;
}
