// read_typed_number with the level limit, as the level prompt reads its
// answer, against a plain reading of the rule: no line is nothing read, one
// trailing newline is dropped, nothing left is an empty answer, anything but
// decimal digits is not a number, and so is a value of 1000 or more.
#include "driver/levels.h"
#include "fuzz_check.h"
#include "typed_name.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TypedNumber reference_level(const char* line)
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
    // Leading zeros carry no weight; past three significant digits the
    // value is at least 1000 however long the line.
    const std::size_t first = std::strspn(line, "0");  // all digits: first <= length
    if (length - first > 3)
        return {Typed::not_a_number, 0};
    int value = 0;
    for (std::size_t i = first; i < length; ++i)
        value = value * 10 + (line[i] - '0');
    return {Typed::number, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        // fgets found nothing to read.
        const TypedNumber got = read_typed_number(nullptr, level_limit);
        FUZZ_CHECK(got.kind == Typed::nothing_read, "null line gave %s", name(got.kind));
        return 0;
    }
    std::vector<char> line(data, data + size);
    line.push_back('\0');

    const TypedNumber got = read_typed_number(line.data(), level_limit);
    const TypedNumber expected = reference_level(line.data());
    FUZZ_CHECK(got.kind == expected.kind, "\"%s\" gave %s, expected %s", line.data(),
               name(got.kind), name(expected.kind));
    if (expected.kind == Typed::number) {
        FUZZ_CHECK(got.value == expected.value, "\"%s\" gave %d, expected %d", line.data(),
                   got.value, expected.value);
        FUZZ_CHECK(got.value >= 0 && got.value <= 999, "value %d out of range", got.value);
    }
    return 0;
}
