// Whole files read and written at once, for the fake PBX and the tests
// alike: free of GoogleTest, since the fake is a program of its own.
#pragma once

#include <string>

namespace kedo2::test {

// The file's bytes: all of them, what came before a read failed, or ""
// when it cannot be opened.
std::string read_file(const std::string& path);

// Replaces the file's bytes with `contents`, creating it with mode 0644.
// False when that fails; the failure is also reported (problems.h), so a
// test that ignores the result still fails.
bool write_file(const std::string& path, const std::string& contents);

}  // namespace kedo2::test
