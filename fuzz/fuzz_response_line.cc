// read_response_line on arbitrary bytes arriving through a real pipe, set up
// as the runner sets up its own: the read end non-blocking, the write end
// closed once the answer is written.
#include "console/console.h"
#include "fuzz_check.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A pipe holding exactly `data` and then end of file. Returns its read end,
// or -1 when the answer does not fit in the pipe at once.
int pipe_with(const std::uint8_t* data, std::size_t size)
{
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0, "pipe: %s", std::strerror(errno));
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) == -1 || fcntl(ends[0], F_SETFL, O_NONBLOCK) == -1)
        FUZZ_CHECK(false, "fcntl: %s", std::strerror(errno));
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(ends[1], data + written, size - written);
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && errno == EAGAIN) {
            close(ends[0]);
            close(ends[1]);
            return -1;
        }
        FUZZ_CHECK(n > 0, "write: %s", std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    close(ends[1]);
    return ends[0];
}

// Everything still in the pipe after the line was read.
std::vector<std::uint8_t> rest_of(int fd)
{
    std::vector<std::uint8_t> rest;
    constexpr std::size_t chunk_size = 4096;
    std::uint8_t chunk[chunk_size];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == -1 && errno == EINTR)
            continue;
        FUZZ_CHECK(n >= 0, "read: %s", std::strerror(errno));
        if (n == 0)
            return rest;
        rest.insert(rest.end(), chunk, chunk + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* newline =
        size == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    const std::size_t line_length = newline != nullptr ? static_cast<std::size_t>(newline - data)
                                                       : size;
    constexpr std::size_t limit = response_line_size - 1;
    const std::size_t expected = line_length < limit ? line_length : limit;
    // The newline that ends a line is consumed with it, unless the line was
    // cut at the limit first.
    const std::size_t consumed = expected + (line_length < limit && newline != nullptr ? 1 : 0);

    // With a buffer: exactly the line's first characters and a NUL, nothing
    // written past it, and nothing more taken from the pipe.
    const int fd = pipe_with(data, size);
    if (fd == -1)
        return -1;  // larger than the pipe: not an answer a console can give at once
    constexpr unsigned char untouched = 0xA5;
    std::vector<char> buffer(response_line_size, static_cast<char>(untouched));
    const int count = read_response_line(fd, buffer.data());
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) <= limit, "count %d", count);
    FUZZ_CHECK(static_cast<std::size_t>(count) == expected, "count %d, expected %zu", count,
               expected);
    FUZZ_CHECK(expected == 0 || std::memcmp(buffer.data(), data, expected) == 0,
               "line differs from the input");
    FUZZ_CHECK(buffer[expected] == '\0', "no NUL after the line");
    for (std::size_t i = expected + 1; i < buffer.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) == untouched, "byte %zu written", i);
    const std::vector<std::uint8_t> rest = rest_of(fd);
    close(fd);
    FUZZ_CHECK(rest.size() == size - consumed &&
                   (rest.empty() || std::memcmp(rest.data(), data + consumed, rest.size()) == 0),
               "took %zu bytes from the pipe, expected %zu", size - rest.size(), consumed);

    // Without a buffer: the same count, the characters dropped.
    const int fd_discard = pipe_with(data, size);
    FUZZ_CHECK(fd_discard != -1, "the same input no longer fits the pipe");
    const int discarded = read_response_line(fd_discard, nullptr);
    close(fd_discard);
    FUZZ_CHECK(discarded == count, "without a buffer: count %d, with one %d", discarded, count);
    return 0;
}
