/*
 * kedo2-min-line: the smallest interactive program, against which the
 * menu's memory and idle cost are measured: it waits for one line on
 * standard input with fgets and ends.
 */
#include <stdio.h>

int main(void)
{
    char line[256];
    return fgets(line, sizeof line, stdin) == NULL;
}
