// The words of the program's own messages: text from outside shown with
// its control characters escaped, and a listed name found whole in the
// driver's answer.
#include "console/commands.h"
#include "console/console.h"
#include "console/messages.h"
#include "driver/device_list.h"
#include "driver/levels.h"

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
        EXPECT_EQ(find_held_name(c.answer, &list) != -1, c.found);
    }
}

struct ChangeCase {
    CommandText built;
    std::string text;
    std::string words;  // "" for a read
};

// What the system log says a command did comes with the command as it is
// built: every change in plain words with its value, a device name
// escaped, and no words for a read.
TEST(ChangeWords, EachChangeInPlainWordsAndNoneForAReads)
{
    const ChangeCase cases[] = {
        {level_command(command::rx_set, 500), "kedo2 tune menu-support c500", "Rx voice level 500"},
        {level_command(command::rx_set, 0), "kedo2 tune menu-support c0", "Rx voice level 0"},
        {level_command(command::tx_a_set, 480), "kedo2 tune menu-support f480", "Tx A level 480"},
        {level_command(command::tx_b_set, 12), "kedo2 tune menu-support g12", "Tx B level 12"},
        {level_command(command::tx_a_set_keyed, 999), "kedo2 tune menu-support fK999",
         "Tx A level 999 with the test tone keyed"},
        {level_command(command::tx_b_set_keyed, 7), "kedo2 tune menu-support gK7",
         "Tx B level 7 with the test tone keyed"},
        {fixed_command(command::tx_a_keyed), "kedo2 tune menu-support fK", "the test tone keyed on Tx A"},
        {fixed_command(command::tx_b_keyed), "kedo2 tune menu-support gK", "the test tone keyed on Tx B"},
        {fixed_command(command::echo_on), "kedo2 tune menu-support k1", "echo mode on"},
        {fixed_command(command::echo_off), "kedo2 tune menu-support k0", "echo mode off"},
        {fixed_command(command::cos_key), "kedo2 tune menu-support P", "COS keyed"},
        {fixed_command(command::cos_unkey), "kedo2 tune menu-support p", "COS unkeyed"},
        {fixed_command(command::flash), "kedo2 tune menu-support l", "flash"},
        {fixed_command(command::write_values), "kedo2 tune menu-support j", "values written"},
        {device_command(DeviceListKind::devices, "usb1"), "kedo2 active usb1", "device usb1 made active"},
        {device_command(DeviceListKind::devices, "us\rb1"), "kedo2 active us\rb1",
         "device us\\rb1 made active"},
        {device_command(DeviceListKind::devices, ""), "kedo2 active ", "device  made active"},
        {device_command(DeviceListKind::swap_partners, "usb_spare"), "kedo2 tune swap usb_spare",
         "swapped with device usb_spare"},
        // Reads.
        {fixed_command(command::parameters), "kedo2 tune menu-support 0", ""},
        {fixed_command(command::device_list), "kedo2 tune menu-support 1", ""},
        {fixed_command(command::swap_list), "kedo2 tune menu-support 3", ""},
        {fixed_command(command::print_values), "kedo2 tune menu-support 2", ""},
        {fixed_command(command::rx_display), "kedo2 tune menu-support b", ""},
        {fixed_command(command::rx_show), "kedo2 tune menu-support c", ""},
        {fixed_command(command::tx_a_show), "kedo2 tune menu-support f", ""},
        {fixed_command(command::tx_b_show), "kedo2 tune menu-support g", ""},
        {fixed_command(command::show_active), "kedo2 active", ""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(c.built.text), c.text);
        EXPECT_EQ(std::string(c.built.change), c.words);
    }
}

}  // namespace
}  // namespace kedo2::test
