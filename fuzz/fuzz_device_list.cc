// split_device_list and the sort the pickers apply to it: the entries must
// be the line's comma-separated names, in place, and sort into strcmp order.
#include "fuzz_check.h"
#include "driver/device_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The list line ends at its first NUL, like any string; an exact-size
    // copy lets AddressSanitizer see a step past its end.
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');
    const std::string unsplit(buffer.data());
    char* const begin = buffer.data();
    char* const end = begin + buffer.size();  // one past the final NUL

    char* entries[max_device_entries];
    const int count = split_device_list(begin, entries);

    const auto commas = static_cast<std::size_t>(std::count(unsplit.begin(), unsplit.end(), ','));
    const std::size_t expected_count = commas < max_device_entries - 1 ? commas + 1
                                                                       : max_device_entries;
    FUZZ_CHECK(count >= 1 && count <= max_device_entries, "count %d", count);
    FUZZ_CHECK(static_cast<std::size_t>(count) == expected_count, "count %d, expected %zu", count,
               expected_count);
    FUZZ_CHECK(entries[0] == begin, "first entry is not the start of the line");

    // In line order: each entry lies inside the buffer and ends with a NUL
    // inside it, the next starts right after that NUL, and joined with
    // commas they give back the line.
    std::string joined;
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(entries[i] >= begin && entries[i] < end, "entry %d outside the buffer", i);
        const void* terminator = std::memchr(entries[i], '\0', static_cast<std::size_t>(end - entries[i]));
        FUZZ_CHECK(terminator != nullptr, "entry %d has no NUL inside the buffer", i);
        if (i > 0) {
            FUZZ_CHECK(entries[i] == entries[i - 1] + std::strlen(entries[i - 1]) + 1,
                       "entry %d does not follow entry %d", i, i - 1);
            joined += ',';
        }
        joined += entries[i];
    }
    FUZZ_CHECK(joined == unsplit, "joined entries \"%s\" differ from the line \"%s\"",
               joined.c_str(), unsplit.c_str());
    // Only the last entry may still hold commas: the ones after the 100th.
    for (int i = 0; i + 1 < count; ++i)
        FUZZ_CHECK(std::strchr(entries[i], ',') == nullptr, "entry %d holds a comma", i);

    std::vector<const char*> before(entries, entries + count);
    std::qsort(entries, static_cast<std::size_t>(count), sizeof entries[0], compare_device_names);
    for (int i = 1; i < count; ++i)
        FUZZ_CHECK(std::strcmp(entries[i - 1], entries[i]) <= 0, "entries %d and %d out of order",
                   i - 1, i);
    // The sort moves pointers only: the same entries, each exactly once.
    for (const char* entry : before) {
        int seen = 0;
        for (int i = 0; i < count; ++i)
            seen += entries[i] == entry ? 1 : 0;
        FUZZ_CHECK(seen == 1, "an entry appears %d times after sorting", seen);
    }
    return 0;
}
