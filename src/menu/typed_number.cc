// Numbers the operator types: a level or an entry of a list.
#include "menu/menu.h"

#include <cctype>
#include <cstring>

TypedNumber read_typed_number(const char* line, int cap)
{
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {TypedNumberKind::empty, 0};

    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c) == 0)
            return {TypedNumberKind::not_digits, 0};
        // Once at the cap it stays there: no length of digits overflows.
        if (value < cap)
            value = value * 10 + (c - '0');
    }
    return {TypedNumberKind::number, value < cap ? value : cap};
}
