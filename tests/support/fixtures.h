// One fixture for each way a test starts the menu: on the scripted fake
// PBX, and as the demo on the simulator.
#pragma once

#include "support/fake.h"
#include "support/session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
