/*
 * Turns arbitrary bytes into one line of printable ASCII and back, so that a raw tab or newline in
 * such text can only be a separator. escape and unescape mirror each other, the latter reading hex
 * pairs through hex_digit. quoted builds on escape and adds only what the quotes need.
 */
#include "support/escape.h"

#include <cstdio>

namespace kedo2::test {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No hex digit: unescape tests for this before it combines two digits.
    return -1;
}

}  // namespace

std::string escape(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed, so a byte such as 0xc3 could be negative and print as more
        // than two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                char hex[5];
                (void)std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                text += hex;
            } else {
                text += c;
            }
        }
    }
    return text;
}

std::string unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case 'x':
            // Both digits must be there and valid: in \x41 they give 4 * 16 + 1 = 65, 'A'.
            if (i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
                bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
                i += 2;
            } else {
                bytes += c;
            }
            break;
        default: bytes += c; break;
        }
    }
    return bytes;
}

std::string quoted(std::string_view bytes)
{
    std::string shown = "\"";
    // escape has already doubled the backslashes, so the one put before a quote here stays single.
    for (const char c : escape(bytes)) {
        if (c == '"')
            shown += '\\';
        shown += c;
    }
    shown += '"';
    return shown;
}

}  // namespace kedo2::test
