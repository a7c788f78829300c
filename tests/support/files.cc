/*
 * Works on raw descriptors, in loops that carry on after an interrupted call or a short transfer,
 * so that a signal does not cut a file short. put_file builds on write_file: it fills a file
 * aside, then renames it into place. The writers report their own failures, while the readers
 * leave it to the caller to judge what came.
 */
#include "support/files.h"
#include "support/problems.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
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
        // 0 is the end and -1 an error; either way, what came so far is returned.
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
        // 0 counts as a failure too, or the loop could spin for ever. It sets no errno, hence the
        // separate wording below.
        if (wrote <= 0) {
            report_problem("write_file: " + path + ": wrote " + std::to_string(written) + " of " +
                           std::to_string(contents.size()) + " bytes: " +
                           (wrote == -1 ? std::strerror(errno) : "nothing written"));
            close(fd);
            return false;
        }
        written += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close.
    if (close(fd) == -1) {
        report_problem("write_file: closing " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool put_file(const std::string& path, mode_t mode, const std::string& contents)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        report_problem("put_file: cannot make the folder of " + path + ": " + error.message());
        return false;
    }
    // In the same folder, since rename cannot cross file systems.
    const std::string aside = path + "." + std::to_string(getpid());
    if (!write_file(aside, contents))
        return false;
    // The mode is set before the rename, so that the new file never shows at path with another
    // one. chmod, unlike the mode given to open, is not cut down by the umask.
    if (chmod(aside.c_str(), mode) == -1 || std::rename(aside.c_str(), path.c_str()) == -1) {
        report_problem("put_file: " + path + ": " + std::strerror(errno));
        unlink(aside.c_str());
        return false;
    }
    return true;
}

bool read_to_end(int fd, std::string* bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready == -1 && errno != EINTR)
            return false;
        // Timed out or interrupted: the top of the loop works out afresh what time is left.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got > 0)
            bytes->append(chunk, static_cast<std::size_t>(got));
        else if (errno != EAGAIN && errno != EINTR)
            return false;
    }
}

}  // namespace kedo2::test
