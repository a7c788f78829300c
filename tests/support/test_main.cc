// The test programs' main: GoogleTest's, with the harness's helpers
// reporting their problems as failures of the running test (problems.h),
// each case's waits counted apart (session.h), and each case held to the
// half of the suite that its name puts it in (tests/CMakeLists.txt).
#include "support/problems.h"
#include "support/program.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void fail_running_test(const std::string& message) { ADD_FAILURE() << message; }

// Which half of the suite CTest runs this case in: "pipes" or "terminal"
// (KEDO2_CASE_RUNS_ON); none when the program is run by hand.
std::string_view half_of_the_suite()
{
    const char* half = std::getenv("KEDO2_CASE_RUNS_ON");
    return half != nullptr ? half : "";
}

// The cases that ran in the wrong half, and why.
std::vector<std::string> misplaced;

class CaseWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        kedo2::test::start_test_case();
        terminals_before_ = kedo2::test::Program::terminals_started();
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed())
            kedo2::test::note_failure(result.message());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const bool on_a_terminal = kedo2::test::Program::terminals_started() > terminals_before_;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (half_of_the_suite() == "pipes" && on_a_terminal)
            misplaced.push_back(name + " starts a program on a terminal, yet its name does not "
                                       "say OnATerminal: rename it, or run it on pipes");
        if (half_of_the_suite() == "terminal" && !on_a_terminal && !info.result()->Skipped())
            misplaced.push_back(name + " is named OnATerminal, yet it starts no program on a "
                                       "terminal: run it on one, or rename it");
    }

private:
    int terminals_before_ = 0;
};

// Reports the misplaced cases once they have run: a failure of the program
// (each case is a program run of its own under CTest).
class MisplacedCases : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (const std::string& message : misplaced)
            ADD_FAILURE() << message;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    kedo2::test::set_problem_reporter(fail_running_test);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatch);  // the list owns it
    ::testing::AddGlobalTestEnvironment(new MisplacedCases);  // GoogleTest owns it
    return RUN_ALL_TESTS();
}
