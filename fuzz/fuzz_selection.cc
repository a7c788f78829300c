// read_typed_number as the picker reads its answer (below the number of
// entries and one) against a plain reading of the rule, for every list size
// from 1 to 101: the first input byte picks the size, the rest is the line.
#include "driver/device_list.h"
#include "driver/levels.h"
#include "fuzz_check.h"
#include "typed_name.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TypedNumber reference_selection(const char* line, int entries)
{
    if (line == nullptr)
        return {Typed::nothing_read, 0};
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {Typed::empty, 0};
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return {Typed::not_a_number, 0};
    }
    // No list has 1000 entries: four significant digits are always too many,
    // and no length of digits may wrap round to a small number.
    const std::size_t first = std::strspn(line, "0");  // all digits: first <= length
    if (length - first > 3)
        return {Typed::not_a_number, 0};
    int number = 0;
    for (std::size_t i = first; i < length; ++i)
        number = number * 10 + (line[i] - '0');
    if (number > entries)
        return {Typed::not_a_number, 0};
    return {Typed::number, number};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int entries = 1 + data[0] % max_device_entries;
    if (size == 1) {
        // fgets found nothing to read.
        const TypedNumber got = read_typed_number(nullptr, entries + 1);
        FUZZ_CHECK(got.kind == Typed::nothing_read, "null line gave %s", name(got.kind));
        return 0;
    }
    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');

    const TypedNumber got = read_typed_number(line.data(), entries + 1);
    const TypedNumber expected = reference_selection(line.data(), entries);
    FUZZ_CHECK(got.kind == expected.kind, "\"%s\" with %d entries gave %s, expected %s",
               line.data(), entries, name(got.kind), name(expected.kind));
    if (expected.kind == Typed::number) {
        FUZZ_CHECK(got.value == expected.value, "\"%s\" gave %d, expected %d", line.data(),
                   got.value, expected.value);
        FUZZ_CHECK(got.value >= 0 && got.value <= entries, "number %d outside 0..%d", got.value,
                   entries);
    }
    return 0;
}
