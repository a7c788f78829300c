// The device pickers (menu choices 1 and S): the list handling in-process,
// the dialogue against the scripted fake PBX, and the effect on the
// simulated driver.
#include "console/console.h"
#include "driver/device_list.h"
#include "driver/levels.h"
#include "menu/device_picker.h"
#include "sim/state.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kedo2::test {
namespace {

using namespace std::string_view_literals;

// ---- Splitting and sorting the list line --------------------------------

// What split_device_list leaves of `line`, in list order.
std::vector<std::string> split(const std::string& line)
{
    char buffer[response_line_size] = {};
    EXPECT_LT(line.size(), sizeof buffer);
    line.copy(buffer, sizeof buffer - 1);
    char* entries[max_device_entries];
    const int count = split_device_list(buffer, entries);
    EXPECT_EQ(entries[0], buffer);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        EXPECT_GE(entries[i], buffer);
        EXPECT_LT(entries[i], buffer + sizeof buffer);
        names.emplace_back(entries[i]);
    }
    return names;
}

// The names in the order the picker shows them.
std::vector<std::string> split_and_sort(const std::string& line)
{
    char buffer[response_line_size] = {};
    line.copy(buffer, sizeof buffer - 1);
    char* entries[max_device_entries];
    const int count = split_device_list(buffer, entries);
    std::qsort(entries, static_cast<std::size_t>(count), sizeof entries[0], compare_device_names);
    return {entries, entries + count};
}

TEST(DeviceList, SplitsAtCommasAndSortsByteWise)
{
    const struct {
        std::string line;
        std::vector<std::string> shown;
    } cases[] = {
        {"b,a,c", {"a", "b", "c"}},
        {"usb0", {"usb0"}},
        {",a", {"", "a"}},
        {"a,,b", {"", "a", "b"}},
        {"a,", {"", "a"}},
        {",", {"", ""}},
        {"usb0, usb1", {" usb1", "usb0"}},
        {"usb1,usb0\r", {"usb0\r", "usb1"}},
        {"usb0,usb", {"usb", "usb0"}},
        {"b,a,B,A", {"A", "B", "a", "b"}},
        {"z,\xe9t\xe9,~,Z", {"Z", "z", "~", "\xe9t\xe9"}},
        {"usb_spare,usb1,usb0", {"usb0", "usb1", "usb_spare"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("list line \"" + c.line + "\"");
        EXPECT_EQ(split_and_sort(c.line), c.shown);
    }
}

// n one-character names, none of them a comma, joined by commas.
std::vector<std::string> short_names(int n)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(1, alphabet[static_cast<std::size_t>(i) % alphabet.size()]);
    return names;
}

std::string join(const std::vector<std::string>& names, std::size_t from = 0)
{
    std::string line;
    for (std::size_t i = from; i < names.size(); ++i) {
        if (i > from)
            line += ',';
        line += names[i];
    }
    return line;
}

TEST(DeviceList, TakesAtMostOneHundredCommas)
{
    for (const int names : {100, 101, 102, 120}) {
        SCOPED_TRACE(std::to_string(names) + " names");
        const std::vector<std::string> all = short_names(names);
        const std::vector<std::string> entries = split(join(all));
        if (names <= max_device_entries) {
            EXPECT_EQ(entries, all);
            continue;
        }
        ASSERT_EQ(entries.size(), 101u);
        EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.end() - 1),
                  std::vector<std::string>(all.begin(), all.begin() + 100));
        EXPECT_EQ(entries.back(), join(all, 100));
    }
}

TEST(DeviceList, LineOfCommasKeepsTheCommasPastTheHundredth)
{
    const std::vector<std::string> entries = split(std::string(103, ','));
    ASSERT_EQ(entries.size(), 101u);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ(entries[i], "") << "entry " << i;
    EXPECT_EQ(entries.back(), ",,,");
}

// The exact-name match that -n and --swap rest on: byte for byte, the
// first of equal names, and nothing that merely looks like the name.
TEST(DeviceList, FindsANameOnlyByteForByte)
{
    const std::string long_name(250, 'L');
    const struct {
        const char* label;
        std::string line;  // the list line, split as the driver's answer is
        std::string name;
        int index;         // where find_device_name finds it, or -1
    } cases[] = {
        {"exact", "usb0,usb1", "usb1", 1},
        {"first of equal names", "usb1,usb0,usb1", "usb1", 0},
        {"a prefix of a listed name", "usb0,usb10", "usb1", -1},
        {"a listed name is its prefix", "usb0,usb1", "usb10", -1},
        {"a blank before the listed name", "usb0, usb1", "usb1", -1},
        {"the blank is part of the name", "usb0, usb1", " usb1", 1},
        {"a blank after the name asked", "usb0,usb1", "usb1 ", -1},
        {"a carriage return after the listed name", "usb0,usb1\r", "usb1", -1},
        {"another case", "usb0,usb1", "USB1", -1},
        {"the long name whole", "usb0," + long_name, long_name, 1},
        {"the long name cut", "usb0," + long_name, long_name.substr(0, 249), -1},
        {"the long name and more", "usb0," + long_name, long_name + "L", -1},
        {"an empty name is listed", ",usb0", "", 0},
        {"an empty name is not", "usb0,usb1", "", -1},
        {"nothing listed but the name's start", "usb", "usb0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char line[response_line_size] = {};
        ASSERT_LT(c.line.size(), sizeof line);
        c.line.copy(line, sizeof line - 1);
        DeviceList list{};
        list.count = split_device_list(line, list.names);
        EXPECT_EQ(find_device_name(&list, c.name.c_str()), c.index);
    }
}

// Names past the list's count are not in it, whatever the array still holds.
TEST(DeviceList, FindsNoNamePastTheCount)
{
    char line[] = "usb0,usb1";
    DeviceList list{};
    ASSERT_EQ(split_device_list(line, list.names), 2);
    list.count = 1;
    EXPECT_EQ(find_device_name(&list, "usb0"), 0);
    EXPECT_EQ(find_device_name(&list, "usb1"), -1);
    list.count = 0;
    EXPECT_EQ(find_device_name(&list, "usb0"), -1);
}

// ---- Judging the selection line -----------------------------------------

// The picker reads its answer as a number below the number of entries and
// one: 0 is "Exit Selection", 1 to the count a device.
TEST(Selection, JudgesTheLineAgainstTheNumberOfEntries)
{
    const struct {
        const char* line;  // as fgets left it; null: nothing could be read
        int entries;
        Typed kind;
        int number;
    } cases[] = {
        {nullptr, 3, Typed::nothing_read, 0},
        {"\n", 3, Typed::empty, 0},
        {"", 3, Typed::empty, 0},
        {"0\n", 3, Typed::number, 0},
        {"00\n", 3, Typed::number, 0},
        {"1\n", 1, Typed::number, 1},
        {"2\n", 1, Typed::not_a_number, 0},
        {"3\n", 3, Typed::number, 3},
        {"4\n", 3, Typed::not_a_number, 0},
        {"007\n", 7, Typed::number, 7},
        {"101\n", 101, Typed::number, 101},
        {"0101\n", 101, Typed::number, 101},
        {"102\n", 101, Typed::not_a_number, 0},
        {"1010\n", 101, Typed::not_a_number, 0},
        {"-1\n", 3, Typed::not_a_number, 0},
        {"-0\n", 3, Typed::not_a_number, 0},
        {"+1\n", 3, Typed::not_a_number, 0},
        {" 1\n", 3, Typed::not_a_number, 0},
        {"1 \n", 3, Typed::not_a_number, 0},
        {"1a\n", 3, Typed::not_a_number, 0},
        {"1\r\n", 3, Typed::not_a_number, 0},
        {"1\n\n", 3, Typed::not_a_number, 0},
        {"2", 3, Typed::number, 2},
        {"0", 3, Typed::number, 0},
        // Beyond INT_MAX: 2^31 + 1 and 2^32 + 2 wrap to small numbers in
        // 32-bit arithmetic.
        {"2147483649\n", 3, Typed::not_a_number, 0},
        {"4294967298\n", 3, Typed::not_a_number, 0},
        {"99999999999999999999999999999999999999\n", 101, Typed::not_a_number, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line == nullptr ? std::string("no line") : "line \"" + std::string(c.line) + "\"");
        const TypedNumber got = read_typed_number(c.line, c.entries + 1);
        EXPECT_EQ(got.kind, c.kind);
        if (c.kind == Typed::number) {
            EXPECT_EQ(got.value, c.number);
        }
    }
}

// ---- The dialogue, against the fake PBX ---------------------------------

// The texts in which the two pickers differ.
struct Variant {
    const char* name;
    const char* choice;
    const char* list_command;
    const char* command_prefix;  // the command sent, without the name
    const char* not_changed;
    const char* entry_error;
    const char* empty_answer_error;  // on stderr
    // A list that begins with a comma: the swap picker reads it as "no
    // other device", the select picker lists an empty first name.
    bool leading_comma_means_none;
};

const Variant select_variant{
    .name = "Select",
    .choice = "1",
    .list_command = cmd::device_list,
    .command_prefix = cmd::make_active,
    .not_changed = "USB device not changed",
    .entry_error = "Entry Error, USB device not changed",
    .empty_answer_error = "Error parsing USB device information\n",
    .leading_comma_means_none = false,
};

const Variant swap_variant{
    .name = "Swap",
    .choice = "S",
    .list_command = cmd::swap_list,
    .command_prefix = cmd::swap_with,
    .not_changed = "USB device not swapped",
    .entry_error = "Entry Error, USB device not swapped",
    .empty_answer_error = "No additional USB devices found\n",
    .leading_comma_means_none = true,
};

std::string list_screen(const std::vector<std::string>& names)
{
    std::string screen = std::string("\n") + active_answer +
                         "Please select from the following USB devices:\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        screen += std::to_string(i + 1) + ") Device [" + names[i] + "]\n";
    return screen + "0) Exit Selection\n";
}

// The menu on the fake PBX, waiting at its first prompt; each round opens
// the picker of `variant_` with a list answer of its own.
class Dialogue : public MenuOnFake {
protected:
    explicit Dialogue(const Variant& variant) : variant_(variant) {}

    Session& start(Input input = Input::pipe)
    {
        session_.emplace(menu({}, input));
        session_->expect(pass_prompt);
        return *session_;
    }

    // Chooses the picker with `list_answer` as the driver's list and
    // returns what it showed before its prompt.
    std::string open_picker(std::string_view list_answer)
    {
        fake.on(variant_.list_command, {out(list_answer)});
        fake.clear_log();
        session_->send_line(variant_.choice);
        return session_->read_until(selection_prompt);
    }

    // Answers the selection prompt and returns what the picker printed
    // before the menu's next pass began.
    std::string answer(std::string_view selection)
    {
        session_->send_line(selection);
        return read_to_next_pass();
    }

    std::string read_to_next_pass()
    {
        std::string said =
            session_->read_until(std::string("\n") + active_answer + first_menu_line);
        session_->expect(pass_prompt);
        return said;
    }

    // Every command of one round, up to the next menu prompt: the active
    // device, the list, what the picker sent, then the next pass.
    std::vector<std::string> round_commands(const std::vector<std::string>& sent) const
    {
        std::vector<std::string> commands{cmd::show_active, variant_.list_command};
        commands.insert(commands.end(), sent.begin(), sent.end());
        commands.insert(commands.end(), {cmd::parameters, cmd::show_active});
        return commands;
    }

    std::vector<std::string> round_sending(const std::string& name) const
    {
        return round_commands({variant_.command_prefix + name});
    }

    static std::string line(const char* text) { return std::string(text) + "\n"; }

    const Variant& variant_;
    std::optional<Session> session_;
};

void PrintTo(const Variant& variant, std::ostream* os)
{
    *os << variant.name;
}

class PickerDialogue : public Dialogue, public ::testing::WithParamInterface<Variant> {
protected:
    PickerDialogue() : Dialogue(GetParam()) {}
};

TEST_P(PickerDialogue, ShowsTheSortedNumberedListAndSendsTheChosenName)
{
    start();
    EXPECT_EQ(open_picker("b,a,c\n"), list_screen({"a", "b", "c"}));
    EXPECT_EQ(answer("2"), "");
    EXPECT_EQ(fake.commands(), round_sending("b"));
}

TEST_P(PickerDialogue, SendsTheNameOfTheNumberChosen)
{
    const struct {
        const char* list;
        const char* selection;
        const char* name;
    } cases[] = {
        {"b,a,c\n", "3", "c"},
        {"b,a,c\n", "1", "a"},
        {"usb0\n", "1", "usb0"},
        {"g,f,e,d,c,b,a\n", "007", "g"},
        {"usb2,,usb1\n", "1", ""},
        {"usb2,,usb1\n", "3", "usb2"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list \"") + c.list + "\", selection " + c.selection);
        open_picker(c.list);
        EXPECT_EQ(answer(c.selection), "");
        EXPECT_EQ(fake.commands(), round_sending(c.name));
    }
}

TEST_P(PickerDialogue, ZeroLeavesTheDeviceAlone)
{
    start();
    for (const char* selection : {"0", "00"}) {
        SCOPED_TRACE(std::string("selection ") + selection);
        open_picker("b,a,c\n");
        EXPECT_EQ(answer(selection), line(variant_.not_changed));
        EXPECT_EQ(fake.commands(), round_commands({}));
    }
}

TEST_P(PickerDialogue, BadEntriesSendNothing)
{
    const char* const selections[] = {
        "", "4", "-1", "+1", " 1", "1a", "1 ", "2147483649", "4294967298", "99999999999999999999",
    };
    start();
    for (const char* selection : selections) {
        SCOPED_TRACE(std::string("selection \"") + selection + "\"");
        open_picker("b,a,c\n");
        EXPECT_EQ(answer(selection), line(variant_.entry_error));
        EXPECT_EQ(fake.commands(), round_commands({}));
    }
}

// Ctrl-D ends this read only; the menu reads on at its next prompt.
TEST_P(PickerDialogue, CtrlDAtTheSelectionPromptOnATerminalChangesNothing)
{
    Session& session = start(Input::terminal);
    open_picker("b,a,c\n");
    session.send_eof();
    EXPECT_EQ(read_to_next_pass(), line(variant_.not_changed));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(fake.commands(), round_commands({}));
}

TEST_P(PickerDialogue, NoListLineEndsTheProgram)
{
    for (const std::string_view list_answer : {std::string_view(""), std::string_view("\n")}) {
        SCOPED_TRACE("list answer of " + std::to_string(list_answer.size()) + " bytes");
        Session& session = start();
        fake.on(variant_.list_command, {out(list_answer)});
        fake.clear_log();
        session.send_line(variant_.choice);
        EXPECT_EQ(session.wait_exit(), 255);
        EXPECT_EQ(session.drain(), std::string("\n") + active_answer);
        EXPECT_EQ(session.errors(), "");
        EXPECT_EQ(fake.commands(),
                  (std::vector<std::string>{cmd::show_active, variant_.list_command}));
    }
}

TEST_P(PickerDialogue, AnswerBeginningWithNulShowsNoList)
{
    Session& session = start();
    fake.on(variant_.list_command, {out("\0usb0,usb1\n"sv)});
    fake.clear_log();
    session.send_line(variant_.choice);
    EXPECT_EQ(read_to_next_pass(), std::string("\n") + active_answer);
    EXPECT_EQ(session.errors(), variant_.empty_answer_error);
    EXPECT_EQ(fake.commands(), round_commands({}));
}

TEST_P(PickerDialogue, NamesAreShownAndSentExactlyAsListed)
{
    start();
    EXPECT_EQ(open_picker("usb1\r, usb0\n"), list_screen({" usb0", "usb1\r"}));
    EXPECT_EQ(answer("1"), "");
    EXPECT_EQ(fake.commands(), round_sending(" usb0"));

    open_picker("usb1\r, usb0\n");
    EXPECT_EQ(answer("2"), "");
    EXPECT_EQ(fake.commands(), round_sending("usb1\r"));
}

// A name cut short would have the driver use a device the operator did not
// choose, so the whole name goes out, up to the longest a list line holds.
TEST_P(PickerDialogue, LongNamesAreSentWhole)
{
    const std::string long_name = "radio_" + std::string(194, 'x');
    const std::string longest = "z" + std::string(254, 'y');
    const struct {
        std::string list;
        std::string selection;
        std::string name;
    } cases[] = {
        {"a," + long_name + ",zz\n", "2", long_name},
        {longest + "\n", "1", longest},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.name.size()) + " characters");
        open_picker(c.list);
        EXPECT_EQ(answer(c.selection), "");
        EXPECT_EQ(fake.commands(), round_sending(c.name));
    }
}

// ---- Lists longer than the 255 characters of a list line ------------------

constexpr char cut_message[] =
    "The device list is longer than 255 characters; the rest is not shown\n";

// Nine names of 32 characters, as a driver names interfaces by their USB
// path: 296 characters with their commas, so the cut falls inside the
// eighth name and the ninth is not seen at all.
std::vector<std::string> usb_path_names()
{
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n)
        names.push_back("usb-pci-0000:00:14.0-usb-0:" + std::to_string(n) + ":1.0");
    return names;
}

struct LongListCase {
    const char* what;
    std::string answer;               // the list command's whole answer
    std::vector<std::string> shown;   // in the order listed
    bool cut;                         // the one line on stderr
};

std::vector<LongListCase> long_list_cases()
{
    const std::vector<std::string> paths = usb_path_names();
    // "usb1" cut from "usb10": the cut ends exactly after the prefix.
    const std::string padding = "a" + std::string(249, 'x');  // 250 characters
    // 255 characters in all.
    const std::string exactly = std::string(125, 'b') + "," + std::string(129, 'a');
    return {
        {"cut inside a name", join(paths) + "\n",
         std::vector<std::string>(paths.begin(), paths.begin() + 7), true},
        {"cut after a prefix that names another device", padding + ",usb10,usb2\n",
         {padding}, true},
        {"cut right after a whole name", exactly + ",c\n",
         {std::string(129, 'a'), std::string(125, 'b')}, true},
        {"cut right after a comma", std::string(254, 'a') + ",usb1\n", {std::string(254, 'a')},
         true},
        {"one name longer than the line", std::string(300, 'n') + "\n", {}, true},
        {"exactly 255 characters and the newline", exactly + "\n",
         {std::string(129, 'a'), std::string(125, 'b')}, false},
        {"exactly 255 characters and the end of the output", exactly,
         {std::string(129, 'a'), std::string(125, 'b')}, false},
        {"254 characters", std::string(254, 'z') + "\n", {std::string(254, 'z')}, false},
    };
}

TEST_P(PickerDialogue, NameCutShortIsNeitherListedNorSent)
{
    for (const LongListCase& c : long_list_cases()) {
        SCOPED_TRACE(c.what);
        Session& session = start();
        fake.on(variant_.list_command, {out(c.answer)});
        fake.clear_log();
        session.send_line(variant_.choice);
        if (c.shown.empty()) {
            // Nothing left to choose from: straight back to the menu.
            EXPECT_EQ(read_to_next_pass(), std::string("\n") + active_answer);
            EXPECT_EQ(fake.commands(), round_commands({}));
        } else {
            EXPECT_EQ(session.read_until(selection_prompt), list_screen(c.shown));
            // The last number listed is a real name, and out it goes whole;
            // one past it is a bad entry, not the cut piece.
            const std::string last = std::to_string(c.shown.size());
            EXPECT_EQ(answer(last), "");
            EXPECT_EQ(fake.commands(), round_sending(c.shown.back()));
            open_picker(c.answer);
            EXPECT_EQ(answer(std::to_string(c.shown.size() + 1)), line(variant_.entry_error));
            EXPECT_EQ(fake.commands(), round_commands({}));
        }
        // One line on stderr each time the picker opened on a cut list.
        std::string expected_errors;
        for (int opened = c.shown.empty() ? 1 : 2; c.cut && opened > 0; --opened)
            expected_errors += cut_message;
        EXPECT_EQ(session.errors(), expected_errors);
        session_.reset();
    }
}

// The selection line holds 98 characters; the menu reads the rest as its
// next choice, here "T", whose message shows where the cut fell.
TEST_P(PickerDialogue, SelectionLineIsJudgedOnItsFirst98Characters)
{
    Session& session = start();
    const std::vector<std::string> next_pass{cmd::parameters, cmd::show_active};

    open_picker("b,a,c\n");
    session.send_line(std::string(97, '0') + "2" + "T");
    EXPECT_EQ(read_to_next_pass(), "");
    EXPECT_EQ(read_to_next_pass(), test_tone_enabled);
    std::vector<std::string> expected = round_sending("b");
    expected.insert(expected.end(), next_pass.begin(), next_pass.end());
    EXPECT_EQ(fake.commands(), expected);

    open_picker("b,a,c\n");
    session.send_line(std::string(98, '0') + "T");
    EXPECT_EQ(read_to_next_pass(), line(variant_.not_changed));
    EXPECT_EQ(read_to_next_pass(), test_tone_disabled);
    expected = round_commands({});
    expected.insert(expected.end(), next_pass.begin(), next_pass.end());
    EXPECT_EQ(fake.commands(), expected);
}

TEST_P(PickerDialogue, LeadingCommaMeansNoOtherDeviceOrAnEmptyFirstName)
{
    Session& session = start();
    if (variant_.leading_comma_means_none) {
        fake.on(variant_.list_command, {out(",usb1\n")});
        fake.clear_log();
        session.send_line(variant_.choice);
        EXPECT_EQ(read_to_next_pass(), std::string("\n") + active_answer);
        EXPECT_EQ(session.errors(), variant_.empty_answer_error);
        EXPECT_EQ(fake.commands(), round_commands({}));
    } else {
        EXPECT_EQ(open_picker(",usb1\n"), list_screen({"", "usb1"}));
        EXPECT_EQ(answer("1"), "");
        EXPECT_EQ(fake.commands(), round_sending(""));
        EXPECT_EQ(session.errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(BothPickers, PickerDialogue,
                         ::testing::Values(select_variant, swap_variant), CaseName{});

// ---- On the simulated driver --------------------------------------------

// The demo program on a simulator state of the test's own.
class PickerOnSimulator : public ::testing::Test {
protected:
    Session& start(const sim::State& state)
    {
        const std::string path = dir_.file("state");
        EXPECT_TRUE(sim::write_state_file(path, state));
        session_.emplace(SessionOptions{
            {demo_program()}, sim_environment(path)});
        return *session_;
    }

    sim::State saved_state() const
    {
        std::string error;
        const std::optional<sim::State> state = sim::read_state_file(dir_.file("state"), &error);
        EXPECT_TRUE(state.has_value()) << error;
        return state.value_or(sim::State{});
    }

    TempDir dir_;
    std::optional<Session> session_;
};

TEST_F(PickerOnSimulator, SelectMakesTheChosenDeviceActive)
{
    sim::State state = sim::default_state();
    ASSERT_GE(state.devices.size(), 2u);
    ASSERT_EQ(state.devices[1].name, "usb1");
    state.devices[1].current.echo = true;
    state.devices[1].current.cos = true;
    Session& session = start(state);

    session.expect(sim_active_answer);
    session.expect("E) Toggle Echo Mode (currently Disabled)\n");
    session.expect("K) Toggle COS (currently Unkeyed)\n");
    session.expect(pass_prompt);
    session.send_line("1");
    session.expect("1) Device [usb0]\n2) Device [usb1]\n");
    session.expect(selection_prompt);
    session.send_line("2");

    session.expect("Active USB Radio device is [usb1]");
    session.expect("E) Toggle Echo Mode (currently Enabled)\n");
    session.expect("K) Toggle COS (currently Keyed)\n");
    session.expect(pass_prompt);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);

    const sim::State after = saved_state();
    ASSERT_LT(after.active, after.devices.size());
    EXPECT_EQ(after.devices[after.active].name, "usb1");
}

// Waits for the print of the active device's levels, in their order.
void expect_levels(Session& session, const char* device, int rx, int tx_a, int tx_b)
{
    session.expect(std::string("USB Radio device [") + device + "]:\n");
    session.expect("Rx voice level: " + std::to_string(rx));
    session.expect("Tx A level: " + std::to_string(tx_a));
    session.expect("Tx B level: " + std::to_string(tx_b));
}

TEST_F(PickerOnSimulator, SwapMovesTheLevelsToTheOtherDevice)
{
    sim::State state = sim::default_state();
    ASSERT_GE(state.devices.size(), 2u);
    state.devices.resize(2);
    state.active = 0;
    state.devices[0].current.rx_voice = 111;
    state.devices[0].current.tx_a = 222;
    state.devices[0].current.tx_b = 333;
    state.devices[1].current.rx_voice = 444;
    state.devices[1].current.tx_a = 555;
    state.devices[1].current.tx_b = 666;
    Session& session = start(state);

    session.expect(pass_prompt);
    session.send_line("P");
    expect_levels(session, "usb0", 111, 222, 333);
    session.expect(pass_prompt);

    session.send_line("S");
    session.expect("Please select from the following USB devices:\n"
                   "1) Device [usb1]\n"
                   "0) Exit Selection\n");
    session.expect(selection_prompt);
    session.send_line("1");
    session.expect(sim_active_answer);
    session.expect(pass_prompt);

    session.send_line("P");
    expect_levels(session, "usb0", 444, 555, 666);
    session.expect(pass_prompt);
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);

    const sim::State after = saved_state();
    ASSERT_EQ(after.devices.size(), 2u);
    EXPECT_EQ(after.devices[1].name, "usb1");
    EXPECT_EQ(after.devices[1].current.rx_voice, 111);
    EXPECT_EQ(after.devices[1].current.tx_a, 222);
    EXPECT_EQ(after.devices[1].current.tx_b, 333);
}

TEST_F(PickerOnSimulator, SwapWithoutAnotherDeviceSaysSo)
{
    sim::State state = sim::default_state();
    state.devices.resize(1);
    state.active = 0;
    Session& session = start(state);

    session.expect(pass_prompt);
    session.send_line("S");
    const std::string shown = session.read_until(pass_prompt);
    EXPECT_EQ(shown.find("Please select"), std::string::npos) << shown;
    EXPECT_EQ(session.errors(), "No additional USB devices found\n");
    session.send_line("0");
    EXPECT_EQ(session.wait_exit(), 0);
}

}  // namespace
}  // namespace kedo2::test
