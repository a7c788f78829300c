// One fixture for each way a test starts the menu: on the scripted fake
// PBX, and as the demo on the simulator.
#pragma once

#include "support/fake.h"
#include "support/session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kedo2::test {

// What the simulator needs to keep its state in the file `state_path` and
// to answer at once (no pauses of a real driver).
Environment sim_environment(const std::string& state_path);

// The menu (kedo2-tune-fake) on a FakePbx of the test's own, which answers
// as fake.h says until the test sets its own rules.
class MenuOnFake : public ::testing::Test {
protected:
    // Starts the menu with `arguments` on `input`.
    SessionOptions menu(std::vector<std::string> arguments = {}, Input input = Input::pipe) const;

    // Waits until the fake has been sent `count` commands in all (at most
    // hang_guard); what it has been sent. The fake logs a command as it
    // starts, which may be after the menu has moved on.
    std::vector<std::string> wait_for_commands(std::size_t count) const;

    // From now on the program `pid` has room for one descriptor beside those
    // it keeps (0, 1, 2, and the node lock's where it holds one), once the
    // pipe of a console it reads now is closed: not enough for a pipe, so no
    // console command it starts next can start. (One, not none: a leak
    // checker at exit still needs to open a file.)
    static void exhaust_descriptors(pid_t pid);

    FakePbx fake;
};

// The demo (kedo2-tune-demo) on the simulator, its state in a directory of
// the test's own: the simulator's default state until the test writes
// state_path() (sim::write_state_file).
class DemoOnSim : public ::testing::Test {
protected:
    std::string state_path() const { return dir_.file("state"); }
    // Starts the demo with `arguments` on `input`.
    SessionOptions demo(std::vector<std::string> arguments = {}, Input input = Input::pipe) const;

    TempDir dir_;
};

}  // namespace kedo2::test
