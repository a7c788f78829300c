// The driver's data commands: one line of answer each.
#include "driver/data_line.h"

#include <cstdio>

ConsoleEnd fetch_data_answer(const char* command_text, EmptyLines empty_lines, DataAnswer* answer)
{
    *answer = DataAnswer{};
    // Zero is a byte that can follow a cut, so -1 stands for none.
    answer->after_cut = -1;
    ConsoleEnd failure{};
    const int fd = start_console(command_text, &failure);
    if (fd == -1) {
        if (!console_statuses_taken())
            std::perror("Error getting data from Asterisk");
        return failure;
    }
    bool answered = false;
    int got = read_answer_line(fd, answer->line, &answered);
    // Taken from the first read, because the loop below reuses the local flag and its last read
    // may change it.
    answer->answered = answered;
    if (got == 0 && answered) {
        answer->after_empty_line = true;
        while (empty_lines == EmptyLines::skipped && got == 0 && answered)
            got = read_answer_line(fd, answer->line, &answered);
    }
    if (got == 0)
        answer->line[0] = '\0';  // also when waiting failed, which leaves it as it was
    answer->length = got;
    // Only a full buffer can hide more: 255 characters and a newline are whole, while 255 and then
    // a comma set cut and leave 44 in after_cut.
    if (got == static_cast<int>(response_line_size) - 1) {
        const int following = read_byte_after_line(fd);
        answer->cut = following != line_ended;
        answer->after_cut = following >= 0 ? following : -1;
    }
    return finish_console(fd);
}
