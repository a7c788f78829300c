// The test programs' main: GoogleTest's, with the harness's helpers
// reporting their problems as failures of the running test (problems.h),
// and each case's waits counted apart (session.h).
#include "support/problems.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void fail_running_test(const std::string& message) { ADD_FAILURE() << message; }

class CaseWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { kedo2::test::start_test_case(); }
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed())
            kedo2::test::note_failure(result.message());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    kedo2::test::set_problem_reporter(fail_running_test);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatch);  // the list owns it
    return RUN_ALL_TESTS();
}
