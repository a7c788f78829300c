// The test programs' main: GoogleTest's, with two additions.
//
// The harness's helpers report their problems as failures of the running
// test (problems.h).
//
// A test whose first failure is a loss of its pseudo-terminal (see
// terminal_lost_data) is run once more, in a fresh copy of this program
// started with the same arguments, so that a terminal of the machine's
// does not fail a test of the program. Only when every failed test failed
// that way, and only once: the copy's result is the result. A test that
// fails otherwise, or loses its terminal again, fails as ever.
#include "support/problems.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// Set in the copy, so that it does not run anything again.
constexpr char rerun_marker[] = "KEDO2_TEST_RERUN";

void fail_running_test(const std::string& message) { ADD_FAILURE() << message; }

class LostTerminalWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        first_failure_seen_ = false;
        first_failure_lost_ = false;
    }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed() || first_failure_seen_)
            return;
        first_failure_seen_ = true;
        first_failure_lost_ =
            std::string_view(result.message()).find(kedo2::test::terminal_lost_data) !=
            std::string_view::npos;
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (!info.result()->Failed())
            return;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (first_failure_lost_)
            lost_.push_back(name);
        else
            failed_otherwise_ = true;
    }

    // The tests to run again, or none.
    std::vector<std::string> rerun() const
    {
        return failed_otherwise_ ? std::vector<std::string>{} : lost_;
    }

private:
    bool first_failure_seen_ = false;
    bool first_failure_lost_ = false;
    bool failed_otherwise_ = false;
    std::vector<std::string> lost_;
};

}  // namespace

int main(int argc, char** argv)
{
    // InitGoogleTest takes its flags out of argv; the copy gets them all.
    std::vector<std::string> arguments(argv, argv + argc);
    const bool is_rerun = std::getenv(rerun_marker) != nullptr;
    unsetenv(rerun_marker);

    kedo2::test::set_problem_reporter(fail_running_test);
    ::testing::InitGoogleTest(&argc, argv);
    auto* watch = new LostTerminalWatch;  // the listener list owns it
    ::testing::UnitTest::GetInstance()->listeners().Append(watch);
    const int result = RUN_ALL_TESTS();

    const std::vector<std::string> again = watch->rerun();
    if (result == 0 || is_rerun || again.empty())
        return result;
    std::string filter = "--gtest_filter=";
    for (const std::string& name : again) {
        std::printf("kedo2 tests: %s: %s, which is no fault of the program under test; "
                    "running it once more\n",
                    name.c_str(), kedo2::test::terminal_lost_data);
        filter += name + ":";
    }
    filter.pop_back();
    arguments.push_back(filter);  // the last filter given is the one that counts
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    std::fflush(nullptr);
    setenv(rerun_marker, "1", 1);
    execv("/proc/self/exe", pointers.data());
    std::fprintf(stderr, "kedo2 tests: cannot run again: %s\n", std::strerror(errno));
    return result;
}
