// A file of /proc read record by record: the lines of /proc/locks, the
// NUL-ended entries of a process's environment.
#pragma once

#include <cstddef>

// Called with each record, NUL-terminated in the caller's buffer without
// its separator; `cut` when it was longer than the buffer holds (the
// record then holds its first bytes).
using TakeRecord = void (*)(const char* record, std::size_t length, bool cut, void* context);

// Reads the file at `path` to its end, record by record, each ended by
// `separator`, into `record` (room for `size` bytes), and hands each to
// `take` with `context`. A last record without its separator is dropped.
// Returns 0, or -1 when the file cannot be opened.
int read_records(const char* path, char separator, char* record, std::size_t size, TakeRecord take,
                 void* context);
