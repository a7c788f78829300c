#include "support/files.h"
#include "support/problems.h"

#include <cerrno>
#include <cstring>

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

bool write_file(const std::string& path, const std::string& contents)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1) {
        report_problem("write_file: cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t wrote = write(fd, contents.data() + written, contents.size() - written);
        if (wrote == -1 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            report_problem("write_file: " + path + ": wrote " + std::to_string(written) + " of " +
                           std::to_string(contents.size()) + " bytes: " +
                           (wrote == -1 ? std::strerror(errno) : "nothing written"));
            close(fd);
            return false;
        }
        written += static_cast<std::size_t>(wrote);
    }
    if (close(fd) == -1) {
        report_problem("write_file: closing " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace kedo2::test
