// The words of the program's own messages: text from outside shown with
// its control characters escaped, and a listed name found whole in the
// driver's answer.
#include "console/change_words.h"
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
        EXPECT_EQ(find_held_name(c.answer, &list) != -1, c.found);
    }
}

struct ChangeCase {
    std::string command;
    bool changes;
    std::string words;
};

// What the system log says a command did: every change in plain words with
// its value, no words for a read, and a command of no known shape taken as
// one that may change the node.
TEST(ChangeWords, EachChangeInPlainWordsAndNoneForAReads)
{
    const ChangeCase cases[] = {
        {"kedo2 tune menu-support c500", true, "Rx voice level 500"},
        {"kedo2 tune menu-support c0", true, "Rx voice level 0"},
        {"kedo2 tune menu-support f480", true, "Tx A level 480"},
        {"kedo2 tune menu-support gK7", true, "Tx B level 7 with the test tone keyed"},
        {"kedo2 tune menu-support fK", true, "the test tone keyed on Tx A"},
        {"kedo2 tune menu-support gK", true, "the test tone keyed on Tx B"},
        {"kedo2 tune menu-support k1", true, "echo mode on"},
        {"kedo2 tune menu-support k0", true, "echo mode off"},
        {"kedo2 tune menu-support P", true, "COS keyed"},
        {"kedo2 tune menu-support p", true, "COS unkeyed"},
        {"kedo2 tune menu-support l", true, "flash"},
        {"kedo2 tune menu-support j", true, "values written"},
        {"kedo2 active usb1", true, "device usb1 made active"},
        {"kedo2 active us\rb1", true, "device us\\rb1 made active"},
        {"kedo2 active ", true, "device  made active"},
        {"kedo2 tune swap usb_spare", true, "swapped with device usb_spare"},
        // Reads.
        {"kedo2 tune menu-support 0", false, ""},
        {"kedo2 tune menu-support 1", false, ""},
        {"kedo2 tune menu-support 3", false, ""},
        {"kedo2 tune menu-support 2", false, ""},
        {"kedo2 tune menu-support b", false, ""},
        {"kedo2 tune menu-support c", false, ""},
        {"kedo2 tune menu-support f", false, ""},
        {"kedo2 tune menu-support g", false, ""},
        {"kedo2 active", false, ""},
        // No known shape: not a level, not a known letter.
        {"kedo2 tune menu-support c1000", true, "the command"},
        {"kedo2 tune menu-support fKK", true, "the command"},
        {"kedo2 tune menu-support k2", true, "the command"},
        {"kedo2 something else", true, "the command"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.command);
        char words[change_words_size];
        EXPECT_EQ(change_words(c.command.c_str(), words, sizeof words), c.changes);
        EXPECT_EQ(std::string(words), c.words);
    }
}

}  // namespace
}  // namespace kedo2::test
