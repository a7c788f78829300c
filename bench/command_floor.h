/*
 * The command floor: what an operator's shell does for one console command
 * and nothing more. kedo2-floor and kedo2-bench both start commands through
 * it, so that every figure is set against the same floor.
 */
#ifndef KEDO2_BENCH_COMMAND_FLOOR_H
#define KEDO2_BENCH_COMMAND_FLOOR_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts "asterisk -rx COMMAND" from the executable PBX with its standard
 * output and standard error on one pipe. Returns the pipe's read end
 * (close-on-exec; non-blocking when NONBLOCKING is nonzero), or -1 with
 * errno set and nothing left open. The child's pid goes into *CHILD as soon
 * as it exists, so that a signal handler can end it. */
int floor_start_command(const char *pbx, const char *command, int nonblocking,
                        volatile pid_t *child);

/* Runs COMMAND to its end: starts it, reads its answer to end of file and
 * collects the child. Returns the child's wait status, or -1 with errno set
 * (the child, if one was started, is collected). */
int floor_run_command(const char *pbx, const char *command, volatile pid_t *child);

#ifdef __cplusplus
}
#endif

#endif
