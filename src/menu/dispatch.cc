// How the menu sends a command whose answer the operator watches.
#include "menu/dispatch.h"

#include "journal/journal.h"

int dispatch(const CommandText& command)
{
    journal_change(command);
    const int result = run_and_echo(command.text);
    if (result != 0)
        journal_change_failed(command, "its console could not be run");
    return result;
}
