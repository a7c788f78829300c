#include "support/files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kedo2::test {

std::string read_file(const std::string& path)
{
    std::string contents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return contents;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return contents;
}

}  // namespace kedo2::test
