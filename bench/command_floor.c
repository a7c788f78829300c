/*
 * Runs one console command in a forked child whose output goes into a pipe; the second function
 * builds on the first, discarding the output up to end of file and then reaping the child.
 */
#define _GNU_SOURCE /* pipe2 */
#include "command_floor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int floor_start_command(const char *pbx, const char *command, int nonblocking,
                        volatile pid_t *child)
{
    int ends[2];
    pid_t pid;
    if (pipe2(ends, O_CLOEXEC) == -1)
        return -1;
    if (nonblocking && fcntl(ends[0], F_SETFL, O_NONBLOCK) == -1) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    pid = fork();
    if (pid == -1) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    if (pid == 0) {
        /* The copies made by dup2 lack close-on-exec, so they survive execl while both original
           pipe ends close. */
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execl(pbx, "asterisk", "-rx", command, (char *)NULL);
        _exit(127);
    }
    *child = pid;
    /* While the parent held this write end, reading would never reach end of file. */
    close(ends[1]);
    return ends[0];
}

int floor_run_command(const char *pbx, const char *command, volatile pid_t *child)
{
    char block[4096];
    ssize_t got;
    int status = 0;
    int error = 0;
    pid_t pid;
    const int fd = floor_start_command(pbx, command, 0, child);
    if (fd == -1)
        return -1;
    pid = *child;
    while ((got = read(fd, block, sizeof block)) != 0) {
        if (got == -1 && errno != EINTR) {
            error = errno;
            break;
        }
    }
    /* Closed before the wait, so that after a read error a child still writing cannot block
       forever on a full pipe. */
    close(fd);
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return status;
}
