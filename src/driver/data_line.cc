// The driver's data commands: one line of answer each.
#include "driver/data_line.h"

#include "console/console.h"

#include <cstdio>

namespace {

int start_data_command(const char* command_text)
{
    const int fd = run_console_command(command_text);
    if (fd == -1)
        std::perror("Error getting data from Asterisk");
    return fd;
}

}  // namespace

int fetch_data_line(const char* command_text, char* line, int* following)
{
    const int fd = start_data_command(command_text);
    if (fd == -1)
        return -1;
    bool answered = false;
    const int got = read_answer_line(fd, line, &answered);
    if (following != nullptr) {
        if (got == static_cast<int>(response_line_size) - 1)
            *following = read_byte_after_line(fd);
        else
            *following = answered ? line_ended : no_answer;
    }
    if (finish_console(fd) == -1)
        return -1;
    return got;
}

int fetch_console_words(const char* command_text, char* line, bool* first_line_empty)
{
    *first_line_empty = false;
    const int fd = start_data_command(command_text);
    if (fd == -1)
        return -1;
    bool answered = false;
    int got = read_answer_line(fd, line, &answered);
    bool skipped = false;
    // An empty line is an answer that says nothing: what follows it may.
    while (got == 0 && answered) {
        skipped = true;
        got = read_answer_line(fd, line, &answered);
    }
    if (got == 0)
        line[0] = '\0';  // also when waiting failed, which leaves it as it was
    *first_line_empty = skipped;
    if (finish_console(fd) == -1)
        return -1;
    return got;
}
