// Whole files read and written at once, and a descriptor read to its end,
// for the fake PBX and the tests alike: free of GoogleTest, since the fake
// is a program of its own.
#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

namespace kedo2::test {

// The file's bytes: all of them, what came before a read failed, or ""
// when it cannot be opened.
std::string read_file(const std::string& path);

// Replaces the file's bytes with `contents`, creating it with mode 0644.
// False when that fails; the failure is also reported (problems.h), so a
// test that ignores the result still fails.
bool write_file(const std::string& path, const std::string& contents);

// Puts a file of `mode` with `contents` at `path` at once: written
// beside it under a name of this process's own, then renamed over it, so
// that no reader, nor another test putting the same file, sees half of it.
// Makes the folders above it. False when that fails, after a report.
bool put_file(const std::string& path, mode_t mode, const std::string& contents);

// Appends to `bytes` everything that `fd` (blocking or not) brings until
// its end. False when the end has not come within `timeout` (a hang
// guard) or a read failed; `bytes` then holds what came.
bool read_to_end(int fd, std::string* bytes, std::chrono::milliseconds timeout);

}  // namespace kedo2::test
