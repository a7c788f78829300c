// The operator's terminal: what its failed writes leave behind.
#include "console/console.h"

#include <cerrno>
#include <cstdio>

namespace {

int first_write_error = 0;

}  // namespace

void check_write(int result)
{
    // Kept at once: a later call may change errno, and a line-buffered
    // stream drops what it could not write, so a later flush succeeds.
    if ((result < 0 || std::ferror(stdout) != 0) && first_write_error == 0)
        first_write_error = errno != 0 ? errno : EIO;
}

int terminal_write_error()
{
    return first_write_error;
}
