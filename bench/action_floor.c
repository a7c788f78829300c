/*
 * kedo2-action-floor: the least a program can do for an action run. It runs
 * each COMMAND in turn in the PBX, through the command floor, and ends:
 * no options, no checks, no output of its own. The benchmark sets the cost
 * of `kedo2-tune --write` (the parameter check, then the action's command)
 * against it, started the same way.
 *
 * Usage: kedo2-action-floor PBX COMMAND...
 */
#include "command_floor.h"

#include <stdio.h>
#include <sys/wait.h>

int main(int argc, char **argv)
{
    volatile pid_t child = 0;
    int i;
    if (argc < 3) {
        fputs("usage: kedo2-action-floor PBX COMMAND...\n", stderr);
        return 2;
    }
    for (i = 2; i < argc; ++i) {
        const int status = floor_run_command(argv[1], argv[i], &child);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
