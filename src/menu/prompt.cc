// The menu's prompts.
#include "menu/prompt.h"

#include "console/terminal.h"

#include <cstdio>

int prompt(const char* text)
{
    check_write(std::fputs(text, stdout));
    check_write(std::fflush(stdout));
    // check_write also looks at the stream's error flag: a write that failed
    // earlier, inside a puts, left nothing for this flush to fail on.
    return terminal_write_error() != 0 ? -1 : 0;
}

const char* ask(const char* question, char (&line)[entry_line_size])
{
    (void)prompt(question);
    return std::fgets(line, sizeof line, stdin);
}
