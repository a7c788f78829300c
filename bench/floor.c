/*
 * kedo2-floor: the echo floor the menu is measured against, on a terminal
 * as the menu is. For each command line read on standard input it runs the
 * command in the benchmark's PBX and copies the answer to standard output
 * the way the menu must, so that each byte reaches the terminal as it
 * comes: one select on the terminal and the pipe, one one-byte read, one
 * putchar and one fflush per byte. Enter stops the copy, as in the menu.
 * Prints "> " when it waits for the next command; an empty line or end of
 * input ends it. Nothing else: no menu, no parsing.
 *
 * Usage: kedo2-floor PBX
 */
#include "command_floor.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

static void copy_bytewise(int fd)
{
    for (;;) {
        fd_set ready;
        struct timeval timeout = {0, 100000};
        char byte;
        int waited;
        FD_ZERO(&ready);
        FD_SET(STDIN_FILENO, &ready);
        FD_SET(fd, &ready);
        waited = select(fd + 1, &ready, NULL, NULL, &timeout);
        if (waited == -1 && errno == EINTR)
            continue;
        if (waited == -1)
            return;
        if (waited == 0)
            continue;
        if (FD_ISSET(STDIN_FILENO, &ready)) {
            char scratch[256];
            (void)!read(STDIN_FILENO, scratch, sizeof scratch);
            return;
        }
        if (FD_ISSET(fd, &ready)) {
            if (read(fd, &byte, 1) != 1)
                return;
            putchar(byte);
            fflush(stdout);
        }
    }
}

int main(int argc, char **argv)
{
    char command[256];
    if (argc != 2) {
        fputs("usage: kedo2-floor PBX\n", stderr);
        return 2;
    }
    /* Ended children are collected by the system; the copy never waits
     * for one. */
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        size_t length;
        int fd;
        pid_t child;
        fputs("> ", stdout);
        fflush(stdout);
        if (fgets(command, sizeof command, stdin) == NULL)
            return 0;
        length = strlen(command);
        if (length > 0 && command[length - 1] == '\n')
            command[--length] = '\0';
        if (length == 0)
            return 0;
        fd = floor_start_command(argv[1], command, 1, &child);
        if (fd == -1) {
            perror("kedo2-floor: cannot start the command");
            return 1;
        }
        copy_bytewise(fd);
        close(fd);
    }
}
