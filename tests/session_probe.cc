// Tests for SessionTest to run, not CTest: each notes its run in the file
// $KEDO2_PROBE_RUNS and fails as its name says, so that the suite's main
// can be seen to run once more exactly the tests whose terminal lost data.
#include "support/files.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kedo2::test {
namespace {

// How often this probe ran before, this run included.
std::size_t note_run()
{
    const char* path = std::getenv("KEDO2_PROBE_RUNS");
    if (path == nullptr) {
        ADD_FAILURE() << "KEDO2_PROBE_RUNS is not set";
        return 0;
    }
    const std::string runs = read_file(path) + "x";
    EXPECT_TRUE(write_file(path, runs));
    return runs.size();
}

void lose_terminal() { ADD_FAILURE() << terminal_lost_data << " (as this probe says)"; }

TEST(Probe, Passes) { note_run(); }

TEST(Probe, LosesItsTerminalOnce)
{
    if (note_run() == 1)
        lose_terminal();
}

TEST(Probe, LosesItsTerminalEveryTime)
{
    note_run();
    lose_terminal();
}

TEST(Probe, FailsOfItself)
{
    note_run();
    ADD_FAILURE() << "a fault of the program";
}

TEST(Probe, FailsOfItselfThenLosesItsTerminal)
{
    note_run();
    ADD_FAILURE() << "a fault of the program";
    lose_terminal();
}

}  // namespace
}  // namespace kedo2::test
