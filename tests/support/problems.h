// Where the harness's helpers report what goes wrong around a program
// under test when they have no result to carry it (TempDir, write_file).
// By default a report goes to standard error; the test suite's main sends
// each one to GoogleTest as a failure of the running test.
#pragma once

#include <string>

namespace kedo2::test {

using ProblemReporter = void (*)(const std::string& message);

// Replaces the reporter; null puts the default back.
void set_problem_reporter(ProblemReporter reporter);

// Hands `message` (one line or more, no trailing newline) to the reporter.
void report_problem(const std::string& message);

}  // namespace kedo2::test
