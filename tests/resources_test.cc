// One menu process over a long run: ten thousand console commands must
// leave it with the descriptors it had after its first pass, no zombie
// child, and no more memory than a few passes take.
#include "support/fake.h"
#include "support/proc.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace kedo2::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string describe(const std::map<int, std::string>& fds)
{
    std::string text;
    for (const auto& [fd, target] : fds)
        text += std::to_string(fd) + "->" + target + " ";
    return text;
}

// Passes of the T choice, two console commands each. A console built with
// the sanitizers takes some 15 ms to start instead of about one, so the
// sanitized run checks the same over a tenth of the passes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int passes_each_way = 250;
#else
constexpr int passes_each_way = 2500;
#endif

// The first half of the passes types each choice alone once the prompt is
// up, so every command runs to its end. The second half types an empty
// line after each choice: the next pass's active-device echo takes it as
// the operator's Enter and abandons its console at once, the path on which
// a descriptor is most easily forgotten. On a terminal each read takes one
// line, so the empty line is still waiting when that echo starts.
TEST(ResourcesOnATerminal, TenThousandCommandsLeaveDescriptorsChildrenAndMemoryAsAfterTheFirstPass)
{
    FakePbx fake;
    Session session({{fake_menu_program()}, fake.env(), Input::terminal});
    ASSERT_TRUE(session.expect(pass_prompt));
    const pid_t menu = session.pid();

    // The first pass's children may still be on their way out.
    ASSERT_TRUE(within(hang_guard, [&] { return children_of(menu).empty(); }));
    const std::map<int, std::string> first = open_descriptors(menu);
    ASSERT_FALSE(first.empty());

    bool test_tone = false;
    const auto pass = [&](const char* typed, bool active_shown) {
        session.send(typed);
        test_tone = !test_tone;
        std::string expected = test_tone ? test_tone_enabled : test_tone_disabled;
        expected += "\n";
        if (active_shown)
            expected += active_answer;
        expected += menu_text(false, false, test_tone);
        return session.read_until(pass_prompt) == expected;
    };

    // Memory after a few passes: stdio has set up its buffers by then.
    constexpr int warm_up = 10;
    for (int n = 0; n < warm_up; ++n)
        ASSERT_TRUE(pass("T\n", true)) << "pass " << n;
    const long data_early = proc_field(menu, ProcFile::status, "VmData");
    const long resident_early = proc_field(menu, ProcFile::status, "VmRSS");

    for (int n = warm_up; n < passes_each_way; ++n)
        ASSERT_TRUE(pass("T\n", true)) << "pass " << n;
    for (int n = 0; n < passes_each_way; ++n)
        ASSERT_TRUE(pass("T\n\n", false)) << "pass " << n << " with Enter typed ahead";

    // Every child has ended by itself and been collected: none left, not
    // even a zombie.
    EXPECT_TRUE(within(hang_guard, [&] { return children_of(menu).empty(); }))
        << children_of(menu).size() << " children left";
    const std::map<int, std::string> last = open_descriptors(menu);
    EXPECT_EQ(last, first) << "after the first pass: " << describe(first)
                           << "\nafter the last: " << describe(last);
    const long data_late = proc_field(menu, ProcFile::status, "VmData");
    const long resident_late = proc_field(menu, ProcFile::status, "VmRSS");
    // Room for allocator noise, yet a leak of 64 bytes a pass would
    // already exceed it.
    EXPECT_LT(data_late - data_early, 256) << "VmData " << data_early << " -> " << data_late << " kB";
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the resident set is mostly the runtime's own
    // shadow and bookkeeping, which grow as it goes; its leak check at the
    // menu's exit stands in for this bound there.
    EXPECT_LT(resident_late - resident_early, 256)
        << "VmRSS " << resident_early << " -> " << resident_late << " kB";
#endif

    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    const std::vector<std::string> commands = fake.commands();
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(4 * passes_each_way + 2));
    // The console of the cut-short echo may start after the next one.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::parameters), 2 * passes_each_way + 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::show_active),
              2 * passes_each_way + 1);

    std::printf("%zu console commands: %d passes echoed to the end, %d cut short; VmData %ld -> "
                "%ld kB, VmRSS %ld -> %ld kB, %zu descriptors\n",
                commands.size(), passes_each_way - warm_up, passes_each_way, data_early, data_late,
                resident_early, resident_late, last.size());
}

}  // namespace
}  // namespace kedo2::test
