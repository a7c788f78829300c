/*
 * Sends each report through one process-wide function pointer, which starts as the standard error
 * printer and is never null, so report_problem calls it unchecked.
 */
#include "support/problems.h"

#include <cstdio>

namespace kedo2::test {

namespace {

void to_standard_error(const std::string& message)
{
    (void)std::fprintf(stderr, "kedo2 harness: %s\n", message.c_str());
}

ProblemReporter current = to_standard_error;

}  // namespace

void set_problem_reporter(ProblemReporter reporter)
{
    current = reporter != nullptr ? reporter : to_standard_error;
}

void report_problem(const std::string& message) { current(message); }

}  // namespace kedo2::test
