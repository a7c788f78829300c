/*
 * kedo2-floor: floors the menu is measured against, on a terminal as the
 * menu is. Nothing but the work named: no menu, no parsing.
 *
 * Usage: kedo2-floor byte|block|pass PBX
 *
 * byte and block: for each command line read on standard input, run the
 * command in the benchmark's PBX and copy its answer to standard output,
 * either the way the menu must (byte: one select wait on the terminal and
 * the pipe, one one-byte read, one putchar and one fflush per byte; Enter
 * stops it) or as a plain block copy (block, like cat). Prints "> " when it
 * waits for the next command; an empty line or end of input ends it.
 *
 * pass: for each line read on standard input, run the parameter command and
 * "kedo2 active" back to back, each read to end of file and collected, and
 * print the menu's prompt; "0" or end of input ends it. That is the
 * command floor plus one round trip through the terminal.
 */
#define _GNU_SOURCE /* pipe2 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

/* Starts the command with its output on a pipe; returns the read end, and
   the child in *child when it is not NULL. */
static int start_command(const char *pbx, const char *command, int nonblocking, pid_t *child)
{
    int ends[2];
    pid_t pid;
    if (pipe2(ends, O_CLOEXEC) == -1)
        return -1;
    if (nonblocking && fcntl(ends[0], F_SETFL, O_NONBLOCK) == -1)
        return -1;
    pid = fork();
    if (pid == -1)
        return -1;
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execl(pbx, "asterisk", "-rx", command, (char *)NULL);
        _exit(127);
    }
    close(ends[1]);
    if (child != NULL)
        *child = pid;
    return ends[0];
}

/* Like an operator's shell: read to end of file, then collect the child. */
static int run_to_end(const char *pbx, const char *command)
{
    char block[4096];
    pid_t pid;
    ssize_t got;
    const int fd = start_command(pbx, command, 0, &pid);
    if (fd == -1)
        return -1;
    while ((got = read(fd, block, sizeof block)) != 0)
        if (got == -1 && errno != EINTR)
            break;
    close(fd);
    while (waitpid(pid, NULL, 0) == -1 && errno == EINTR) {
    }
    return 0;
}

static int passes(const char *pbx)
{
    static const char menu_prompt[] = "Please enter your selection now: ";
    char line[256];
    fputs(menu_prompt, stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL && line[0] != '0') {
        if (run_to_end(pbx, "kedo2 tune menu-support 0") == -1 ||
            run_to_end(pbx, "kedo2 active") == -1) {
            perror("kedo2-floor: cannot run a command");
            return 1;
        }
        fputs(menu_prompt, stdout);
        fflush(stdout);
    }
    return 0;
}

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

static void copy_blocks(int fd)
{
    static char block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) {
        const char *next = block;
        while (got > 0) {
            ssize_t written = write(STDOUT_FILENO, next, (size_t)got);
            if (written <= 0)
                return;
            next += written;
            got -= written;
        }
    }
}

int main(int argc, char **argv)
{
    char command[256];
    int bytewise;
    if (argc != 3 || (strcmp(argv[1], "byte") != 0 && strcmp(argv[1], "block") != 0 &&
                      strcmp(argv[1], "pass") != 0)) {
        fputs("usage: kedo2-floor byte|block|pass PBX\n", stderr);
        return 2;
    }
    if (strcmp(argv[1], "pass") == 0)
        return passes(argv[2]);
    bytewise = strcmp(argv[1], "byte") == 0;
    /* Ended children are collected by the system; the copy never waits
     * for one. */
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        size_t length;
        int fd;
        fputs("> ", stdout);
        fflush(stdout);
        if (fgets(command, sizeof command, stdin) == NULL)
            return 0;
        length = strlen(command);
        if (length > 0 && command[length - 1] == '\n')
            command[--length] = '\0';
        if (length == 0)
            return 0;
        fd = start_command(argv[2], command, bytewise, NULL);
        if (fd == -1) {
            perror("kedo2-floor: cannot start the command");
            return 1;
        }
        if (bytewise)
            copy_bytewise(fd);
        else
            copy_blocks(fd);
        close(fd);
    }
}
