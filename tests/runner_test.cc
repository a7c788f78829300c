// The command runner against real children: the fake PBX stands in.
#include "console/console.h"
#include "support/fake.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace kedo2::test {
namespace {

TEST(SessionSmokeTest, FakeMenuExitsOnZero)
{
    FakePbx fake;
    Session session({{fake_menu_program()}, fake.env()});
    ASSERT_TRUE(session.expect("Please enter your selection now: "));
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(), (std::vector<std::string>{"kedo2 tune menu-support 0", "kedo2 active"}));
}

TEST(SessionSmokeTest, EndOfInputEndsMenu)
{
    for (Input input : {Input::terminal, Input::pipe}) {
        FakePbx fake;
        Session session({{fake_menu_program()}, fake.env(), input});
        ASSERT_TRUE(session.expect("Active USB device: usb0\n1) Select USB device\n"));
        session.send_eof();
        EXPECT_EQ(session.wait_exit(), 0);
    }
}

}  // namespace
}  // namespace kedo2::test
