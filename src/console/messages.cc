// The program's own messages on standard error.
#include "console/messages.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Room for one message line.
constexpr std::size_t message_size = 2048;

}  // namespace

void complain(const char* format, ...)
{
    // One buffer, one write: two programs' lines on one stderr do not mix.
    char line[message_size];
    int length = std::snprintf(line, sizeof line, "%s: ", program_name);
    std::va_list arguments;
    va_start(arguments, format);
    const int text =
        std::vsnprintf(line + length, sizeof line - static_cast<std::size_t>(length) - 1, format,
                       arguments);
    va_end(arguments);
    if (text > 0)
        length += text;
    if (length > static_cast<int>(sizeof line) - 2)
        length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    (void)std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
}

void name_signal(int signal_number, char* out, std::size_t size)
{
    const char* abbreviation = sigabbrev_np(signal_number);
    if (abbreviation != nullptr)
        (void)std::snprintf(out, size, "SIG%s", abbreviation);
    else
        (void)std::snprintf(out, size, "signal %d", signal_number);
}

namespace {

// The bytes escaped by a letter, and their letters.
constexpr char lettered_bytes[] = "\r\n\t\\";
constexpr char escape_letters[] = "rnt\\";
// Room for the escape of one byte: "\xHH" and the NUL.
constexpr std::size_t escape_size = sizeof "\\xff";

}  // namespace

void escape_text(const char* text, char* out, std::size_t size)
{
    std::size_t used = 0;
    for (const char* next = text; *next != '\0'; ++next) {
        const unsigned char byte = static_cast<unsigned char>(*next);
        char piece[escape_size] = {static_cast<char>(byte), '\0'};
        const char* lettered = std::strchr(lettered_bytes, byte);  // byte is never NUL here
        if (lettered != nullptr) {
            piece[0] = '\\';
            piece[1] = escape_letters[lettered - lettered_bytes];
            piece[2] = '\0';
        } else if (std::iscntrl(byte) != 0) {
            (void)std::snprintf(piece, sizeof piece, "\\x%02x", byte);
        }
        const std::size_t length = std::strlen(piece);
        if (used + length + 1 > size)
            break;
        std::memcpy(out + used, piece, length);
        used += length;
    }
    if (size > 0)
        out[used] = '\0';
}
