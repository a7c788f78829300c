/*
 * kedo2-bench-pbx: the benchmark's stand-in for the PBX console. Started as
 * the menu starts the PBX, "asterisk -rx COMMAND", it prints a fixed answer
 * and ends. It is plain C and does as little as it can, so that the floor
 * every figure is measured against is as low as a real console could go.
 *
 * Environment (set by kedo2-bench, passed on by the menu):
 *   KEDO2_BENCH_ECHO_BYTES      size of the answer to the print command
 *   KEDO2_BENCH_STREAM_SECONDS  how long the level display streams
 *   KEDO2_BENCH_HOLD            a FIFO: after its answer, the write command
 *                               waits until a writer has opened and closed
 *                               it, so that the program that ran it can be
 *                               looked at while it waits for the end
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The last bytes of the large answer: the benchmark stops its clock when it
 * sees them, so the lines before it never contain it. */
#define END_OF_ANSWER "<<end of bench answer>>\n"

static int write_all(const char *data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written <= 0)
            return -1;
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

static long env_number(const char *name, long fallback)
{
    const char *text = getenv(name);
    char *end;
    long value;
    if (text == NULL || *text == '\0')
        return fallback;
    value = strtol(text, &end, 10);
    return *end == '\0' && value >= 0 ? value : fallback;
}

static int print_large_answer(void)
{
    static char block[65536];
    const size_t marker = sizeof END_OF_ANSWER - 1;
    size_t total = (size_t)env_number("KEDO2_BENCH_ECHO_BYTES", 1048576);
    size_t body = total > marker ? total - marker : 0;
    size_t i;

    /* Text lines of 64 bytes, like a long parameter dump. */
    for (i = 0; i < sizeof block; ++i)
        block[i] = (i % 64 == 63) ? '\n' : (char)('a' + (i % 64) % 26);
    while (body > 0) {
        size_t chunk = body < sizeof block ? body : sizeof block;
        if (write_all(block, chunk) == -1)
            return 1;
        body -= chunk;
    }
    return write_all(END_OF_ANSWER, marker) == -1;
}

/* One byte a second, the first at once, like a slow level meter. Ends by
 * itself; a reader that goes away ends it sooner through SIGPIPE. */
static int stream_slowly(void)
{
    long seconds = env_number("KEDO2_BENCH_STREAM_SECONDS", 10);
    long i;
    for (i = 0; i <= seconds; ++i) {
        struct timespec pause = {1, 0};
        if (i > 0)
            while (nanosleep(&pause, &pause) == -1) {
            }
        if (write_all("*", 1) == -1)
            return 1;
    }
    return write_all("\n", 1) == -1;
}

/* The answer to the write command, then the hold, if one is asked for. */
static int write_values(void)
{
    static const char answer[] = "bench: values written\n";
    const char *hold = getenv("KEDO2_BENCH_HOLD");
    char scratch[64];
    int fd;
    if (write_all(answer, sizeof answer - 1) == -1)
        return 1;
    if (hold == NULL || *hold == '\0')
        return 0;
    fd = open(hold, O_RDONLY);
    if (fd == -1)
        return 1;
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
    close(fd);
    return 0;
}

int main(int argc, char **argv)
{
    const char *command;
    /* A reader that has gone must end us, whatever the benchmark's own
     * parent had set. */
    signal(SIGPIPE, SIG_DFL);
    if (argc != 3 || strcmp(argv[1], "-rx") != 0)
        return 1;
    command = argv[2];
    if (strcmp(command, "kedo2 tune menu-support 0") == 0)
        return write_all("512,512,0,0\n", 12) == -1;
    if (strcmp(command, "kedo2 active") == 0)
        return write_all("Active USB device is [usb0]\n", 28) == -1;
    if (strcmp(command, "kedo2 tune menu-support 2") == 0)
        return print_large_answer();
    if (strcmp(command, "kedo2 tune menu-support b") == 0)
        return stream_slowly();
    if (strcmp(command, "kedo2 tune menu-support c") == 0)
        return write_all("Current Rx voice setting: 512\n", 30) == -1;
    if (strcmp(command, "kedo2 tune menu-support j") == 0)
        return write_values();
    return 0;
}
