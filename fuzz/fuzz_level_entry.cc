// parse_level_entry against a plain reading of the rule: no line is
// nothing read, one trailing newline is dropped, nothing left is an empty
// answer, anything but decimal digits is a bad entry, and so is a value of
// 1000 or more.
#include "fuzz_check.h"
#include "menu/level_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

LevelEntry reference_level(const char* line)
{
    if (line == nullptr)
        return {LevelEntryKind::nothing_read, 0};
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length == 0)
        return {LevelEntryKind::empty, 0};
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return {LevelEntryKind::bad_entry, 0};
    }
    // Leading zeros carry no weight; past three significant digits the
    // value is at least 1000 however long the line.
    const std::size_t first = std::strspn(line, "0");  // all digits: first <= length
    if (length - first > 3)
        return {LevelEntryKind::bad_entry, 0};
    int value = 0;
    for (std::size_t i = first; i < length; ++i)
        value = value * 10 + (line[i] - '0');
    return {LevelEntryKind::value, value};
}

const char* name(LevelEntryKind kind)
{
    switch (kind) {
    case LevelEntryKind::nothing_read:
        return "nothing_read";
    case LevelEntryKind::empty:
        return "empty";
    case LevelEntryKind::bad_entry:
        return "bad_entry";
    case LevelEntryKind::value:
        return "value";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        // fgets found nothing to read.
        const LevelEntry got = parse_level_entry(nullptr);
        FUZZ_CHECK(got.kind == LevelEntryKind::nothing_read, "null line gave %s", name(got.kind));
        return 0;
    }
    std::vector<char> line(data, data + size);
    line.push_back('\0');

    const LevelEntry got = parse_level_entry(line.data());
    const LevelEntry expected = reference_level(line.data());
    FUZZ_CHECK(got.kind == expected.kind, "\"%s\" gave %s, expected %s", line.data(),
               name(got.kind), name(expected.kind));
    if (expected.kind == LevelEntryKind::value) {
        FUZZ_CHECK(got.value == expected.value, "\"%s\" gave %d, expected %d", line.data(),
                   got.value, expected.value);
        FUZZ_CHECK(got.value >= 0 && got.value <= 999, "value %d out of range", got.value);
    }
    return 0;
}
