// kedo2-tune --show: the active device, the device list, echo mode and COS,
// as a script reads them.
#include "cli/show.h"

#include "console/console.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "driver/device_list.h"

#include <cstdio>
#include <cstring>

namespace {

// The well-formed UTF-8 sequences of more than one byte: the range of
// their first byte, the range of their second (narrower where a shorter
// form would do, for surrogates, and past U+10FFFF), and their length. The
// bytes after the second are continuation bytes.
struct Utf8Form {
    unsigned char first_low, first_high;
    unsigned char second_low, second_high;
    std::size_t length;
};

constexpr Utf8Form utf8_forms[] = {
    {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
    {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
    {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
};

constexpr unsigned char first_non_ascii = 0x80;
constexpr unsigned char continuation_low = 0x80;
constexpr unsigned char continuation_high = 0xbf;
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char delete_byte = 0x7f;
// U+0080 to U+009F, the C1 controls: this first byte, then a second up to
// c1_last.
constexpr unsigned char c1_first = 0xc2;
constexpr unsigned char c1_last = 0x9f;

// The length of the valid UTF-8 character that `text` begins with, 1 to 4,
// or 0 when its first byte begins none. Reads no byte past a NUL.
std::size_t utf8_length(const unsigned char* text)
{
    if (text[0] < first_non_ascii)
        return 1;
    for (const Utf8Form& form : utf8_forms) {
        if (text[0] < form.first_low || text[0] > form.first_high)
            continue;
        if (text[1] < form.second_low || text[1] > form.second_high)
            return 0;
        for (std::size_t i = 2; i < form.length; ++i) {
            if (text[i] < continuation_low || text[i] > continuation_high)
                return 0;
        }
        return form.length;
    }
    return 0;
}

// Room for what one character becomes: "\u00XX", or four bytes of UTF-8,
// and a NUL.
constexpr std::size_t piece_size = json_escape_size + 1;

// What the character at `text` becomes in a JSON string, into `piece`;
// returns how many bytes of `text` it takes.
std::size_t json_piece(const unsigned char* text, char (&piece)[piece_size])
{
    const std::size_t length = utf8_length(text);
    const bool c1_control = length == 2 && text[0] == c1_first && text[1] <= c1_last;
    if (length == 0 || text[0] < first_printable || text[0] == delete_byte || c1_control) {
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

void show_node(const DeviceParameters& parameters, const DeviceList& list, const char* active,
               bool json)
{
    const int held = find_held_name(active, &list);
    const char* device = held != -1 ? list.names[held] : nullptr;
    if (json)
        print_json(device, list, parameters);
    else
        print_plain(device, list, parameters);
}
