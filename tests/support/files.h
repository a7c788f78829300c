// A whole file read at once, for the fake PBX and the tests alike: free of
// GoogleTest, since the fake is a program of its own.
#pragma once

#include <string>

namespace kedo2::test {

// The file's bytes: all of them, what came before a read failed, or ""
// when it cannot be opened.
std::string read_file(const std::string& path);

}  // namespace kedo2::test
