// The words of the program's own messages: text from outside shown with
// its control characters escaped, and a listed name found whole in the
// driver's answer.
#include "console/messages.h"
#include "driver/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kedo2::test {
namespace {

struct EscapeCase {
    std::string text;
    std::size_t size;  // of the buffer
    std::string shown;
};

TEST(EscapeText, ControlCharactersCannotMoveTheCursor)
{
    const EscapeCase cases[] = {
        {"usb1", 64, "usb1"},
        {"us\rb1", 64, "us\\rb1"},
        {"a\nb\tc", 64, "a\\nb\\tc"},
        {"back\\slash", 64, "back\\\\slash"},
        {"\x01\x1b[2J\x7f", 64, "\\x01\\x1b[2J\\x7f"},
        // Bytes above 127 are text in some encoding: left as they are.
        {"usb\xc3\xa9", 64, "usb\xc3\xa9"},
        {"", 64, ""},
        // Cut to fit, never inside an escape: in 4 bytes "ab" and the NUL,
        // as "\r" takes two; in 5 it fits.
        {"ab\rcd", 4, "ab"},
        {"ab\rcd", 5, "ab\\r"},
        {"abcdef", 4, "abc"},
        {"\x01", 4, ""},
        {"\x01", 5, "\\x01"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.size));
        std::vector<char> out(c.size, 'X');
        escape_text(c.text.c_str(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data()), c.shown);
    }
}

TEST(EscapeText, RoomForTheWorstCase)
{
    const std::string text(255, '\x01');
    char out[escaped_size(256)];
    escape_text(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out).size(), 255u * 4);
}

struct WholeNameCase {
    const char* answer;
    std::vector<std::string> names;
    bool found;
};

TEST(HoldsListedName, OnlyAWholeNameCounts)
{
    const WholeNameCase cases[] = {
        {"Active USB Radio device is [usb1]", {"usb0", "usb1"}, true},
        {"usb1", {"usb1"}, true},
        {"active: usb1.", {"usb1"}, true},
        // Inside a longer name, on either side.
        {"Active USB Radio device is [usb10]", {"usb1"}, false},
        {"Active is xusb1", {"usb1"}, false},
        {"Active is usb_1", {"usb"}, false},
        {"Active is usb-2", {"usb"}, false},
        // Found further on when its first place is inside a longer name.
        {"usb10 then usb1", {"usb1"}, true},
        {"No USB Radio devices are configured", {"usb0"}, false},
        // Case counts, and an empty name is never found.
        {"Active is USB1", {"usb1"}, false},
        {"Active is []", {""}, false},
        {"Active is [usb1]", {}, false},
    };
    for (const WholeNameCase& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<std::string> names = c.names;
        DeviceList list{};
        list.state = names.empty() ? ListState::empty : ListState::names;
        list.count = static_cast<int>(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            list.names[i] = names[i].data();
        EXPECT_EQ(holds_listed_name(c.answer, &list), c.found);
    }
}

}  // namespace
}  // namespace kedo2::test
