// parse_selection against a plain reading of the rule, for every list size
// from 1 to 101: the first input byte picks the size, the rest is the line.
#include "fuzz_check.h"
#include "driver/device_list.h"
#include "menu/device_picker.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

Selection reference_selection(const char* line, int entries)
{
    if (line == nullptr)
        return {SelectionKind::no_change, 0};
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {SelectionKind::bad_entry, 0};
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return {SelectionKind::bad_entry, 0};
    }
    // No list has 1000 entries: four significant digits are always too many,
    // and no length of digits may wrap round to a small number.
    const std::size_t first = std::strspn(line, "0");  // all digits: first <= length
    if (length - first > 3)
        return {SelectionKind::bad_entry, 0};
    int number = 0;
    for (std::size_t i = first; i < length; ++i)
        number = number * 10 + (line[i] - '0');
    if (number > entries)
        return {SelectionKind::bad_entry, 0};
    if (number == 0)
        return {SelectionKind::no_change, 0};
    return {SelectionKind::chosen, number};
}

const char* name(SelectionKind kind)
{
    switch (kind) {
    case SelectionKind::no_change:
        return "no_change";
    case SelectionKind::bad_entry:
        return "bad_entry";
    case SelectionKind::chosen:
        return "chosen";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int entries = 1 + data[0] % max_device_entries;
    if (size == 1) {
        // fgets found nothing to read.
        const Selection got = parse_selection(nullptr, entries);
        FUZZ_CHECK(got.kind == SelectionKind::no_change, "null line gave %s", name(got.kind));
        return 0;
    }
    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');

    const Selection got = parse_selection(line.data(), entries);
    const Selection expected = reference_selection(line.data(), entries);
    FUZZ_CHECK(got.kind == expected.kind, "\"%s\" with %d entries gave %s, expected %s",
               line.data(), entries, name(got.kind), name(expected.kind));
    if (expected.kind == SelectionKind::chosen) {
        FUZZ_CHECK(got.number == expected.number, "\"%s\" gave %d, expected %d", line.data(),
                   got.number, expected.number);
        FUZZ_CHECK(got.number >= 1 && got.number <= entries, "number %d outside 1..%d",
                   got.number, entries);
    }
    return 0;
}
