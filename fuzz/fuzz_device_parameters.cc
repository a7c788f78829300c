// parse_device_parameters against a reference parse of "%d,%d,%d,%d" built
// on strtoll, and against sscanf itself wherever sscanf's result is defined.
#include "fuzz_check.h"
#include "console/console.h"
#include "driver/parameters.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reference {
    bool accepted;
    int converted;     // leading numbers that converted within int range
    bool range_error;  // the first number that failed was out of range
    long long values[4];
};

// %d skips blanks and takes a sign and digits; a literal comma must follow
// each of the first three numbers exactly. Text after the fourth is ignored.
Reference reference_parse(const char* line)
{
    Reference result{};
    const char* next = line;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*next != ',')
                return result;
            ++next;
        }
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(next, &end, 10);
        if (end == next)
            return result;
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
            result.range_error = true;
            return result;
        }
        result.values[i] = value;
        result.converted = i + 1;
        next = end;
    }
    result.accepted = true;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The line as read_response_line leaves it: a string, ending at the
    // first NUL. An exact-size copy lets AddressSanitizer see any overread.
    std::vector<char> line(data, data + size);
    line.push_back('\0');

    constexpr int unset = -7;
    DeviceParameters parsed{unset, unset, unset, unset};
    const int status = parse_device_parameters(line.data(), &parsed);
    const Reference expected = reference_parse(line.data());

    FUZZ_CHECK(status == 0 || status == -1, "returned %d", status);
    FUZZ_CHECK((status == 0) == expected.accepted, "returned %d for \"%s\"", status, line.data());

    int scanned[4] = {0, 0, 0, 0};
    if (expected.accepted) {
        FUZZ_CHECK(parsed.rx_voice_level == expected.values[0] &&
                       parsed.tx_level == expected.values[1] &&
                       parsed.echo_mode == expected.values[2] &&
                       parsed.cos_keyed == expected.values[3],
                   "parsed %d,%d,%d,%d from \"%s\"", parsed.rx_voice_level, parsed.tx_level,
                   parsed.echo_mode, parsed.cos_keyed, line.data());
        // NOLINTNEXTLINE(cert-err34-c): sscanf is what the parse must agree with
        const int count = std::sscanf(line.data(), "%d,%d,%d,%d", &scanned[0], &scanned[1],
                                      &scanned[2], &scanned[3]);
        FUZZ_CHECK(count == 4 && scanned[0] == parsed.rx_voice_level &&
                       scanned[1] == parsed.tx_level &&
                       scanned[2] == parsed.echo_mode && scanned[3] == parsed.cos_keyed,
                   "sscanf disagrees (%d conversions) on \"%s\"", count, line.data());
    } else if (!expected.range_error) {
        // Every number before the failing place fits an int, so sscanf's
        // count is defined: it must stop short of four as well.
        // NOLINTNEXTLINE(cert-err34-c): sscanf is what the parse must agree with
        const int count = std::sscanf(line.data(), "%d,%d,%d,%d", &scanned[0], &scanned[1],
                                      &scanned[2], &scanned[3]);
        FUZZ_CHECK(count == expected.converted || (count == EOF && expected.converted == 0),
                   "sscanf took %d numbers, the reference %d, from \"%s\"", count,
                   expected.converted, line.data());
    }
    return 0;
}
