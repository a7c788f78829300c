// A file of /proc read record by record.
#include "node/records.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A read's worth: a page, as /proc hands out.
constexpr std::size_t chunk_size = 4096;

}  // namespace

int read_records(const char* path, char separator, char* record, std::size_t size, TakeRecord take,
                 void* context)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return -1;
    // Both live outside the read loop, so a record split between two chunks carries on where the
    // last read stopped.
    std::size_t length = 0;
    bool cut = false;
    char chunk[chunk_size];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != separator) {
                // One byte stays free for the NUL: with size 4, "abcdef" is kept as "abc" and the
                // rest skipped up to the separator.
                if (length + 1 < size)
                    record[length++] = chunk[i];
                else
                    cut = true;
                continue;
            }
            // The next record overwrites this buffer, so `take` must copy what it keeps. Two
            // separators in a row give an empty record.
            record[length] = '\0';
            take(record, length, cut, context);
            length = 0;
            cut = false;
        }
    }
    close(fd);
    return 0;
}
