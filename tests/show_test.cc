// What an action run reads and what it leaves alone: --show's keys and
// --json's object (parsed back by a strict parser of the test's own, names
// of any bytes included), a console that fails under --show; echo and COS
// already held, which send nothing; and --dry-run, which sends no change
// but prints it, and refuses what a real run refuses.
#include "cli/show.h"
#include "support/case_name.h"
#include "support/fake.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;
using Rules = std::vector<std::pair<std::string, std::vector<std::string>>>;

class ShowTest : public MenuOnFake {
protected:
    void answer(const Rules& rules)
    {
        for (const auto& [command, actions] : rules)
            fake.on(command, actions);
    }
};

// ---- A strict JSON reader -------------------------------------------------

// A JSON value: null, a string (its characters in UTF-8), an array, or an
// object. Numbers and booleans never come from --show.
struct Json {
    struct Null {};
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;
    std::variant<Null, std::string, Array, Object> value;
};

// Reads JSON text as RFC 8259 has it, refusing what it does not allow:
// raw control characters or bad escapes in strings, text that is not valid
// UTF-8, anything after the value but blanks.
class JsonReader {
public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    std::optional<Json> read()
    {
        if (!valid_utf8(text_))
            return std::nullopt;
        std::optional<Json> value = read_value();
        skip_blanks();
        if (!value || at_ != text_.size())
            return std::nullopt;
        return value;
    }

    static bool valid_utf8(const std::string& text)
    {
        for (std::size_t i = 0; i < text.size();) {
            const auto byte = static_cast<unsigned char>(text[i]);
            std::size_t length = byte < 0x80 ? 1 : byte >= 0xc2 && byte <= 0xdf ? 2
                                 : byte >= 0xe0 && byte <= 0xef                 ? 3
                                 : byte >= 0xf0 && byte <= 0xf4                 ? 4
                                                                                : 0;
            if (length == 0 || i + length > text.size())
                return false;
            std::uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xc0) != 0x80)
                    return false;
                code = code << 6 | (next & 0x3f);
            }
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
            i += length;
        }
        return true;
    }

private:
    void skip_blanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool take(char c)
    {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::optional<Json> read_value()
    {
        skip_blanks();
        if (text_.compare(at_, 4, "null") == 0) {
            at_ += 4;
            return Json{Json::Null{}};
        }
        if (at_ < text_.size() && text_[at_] == '"') {
            std::optional<std::string> text = read_string();
            if (!text)
                return std::nullopt;
            return Json{*text};
        }
        if (take('['))
            return read_array();
        if (take('{'))
            return read_object();
        return std::nullopt;
    }

    std::optional<Json> read_array()
    {
        Json::Array items;
        if (take(']'))
            return Json{items};
        do {
            std::optional<Json> item = read_value();
            if (!item)
                return std::nullopt;
            items.push_back(*item);
        } while (take(','));
        if (!take(']'))
            return std::nullopt;
        return Json{items};
    }

    std::optional<Json> read_object()
    {
        Json::Object members;
        if (take('}'))
            return Json{members};
        do {
            skip_blanks();
            std::optional<std::string> key = read_string();
            if (!key || !take(':'))
                return std::nullopt;
            std::optional<Json> value = read_value();
            if (!value)
                return std::nullopt;
            members.emplace_back(*key, *value);
        } while (take(','));
        if (!take('}'))
            return std::nullopt;
        return Json{members};
    }

    std::optional<unsigned> read_hex4()
    {
        if (at_ + 4 > text_.size())
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    }

    static void append_utf8(std::uint32_t code, std::string* out)
    {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xc0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xe0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *out += static_cast<char>(0xf0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    std::optional<std::string> read_string()
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            return std::nullopt;
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char escaped = text_[at_++];
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = simple.find(escaped); k != std::string::npos) {
                out += meant[k];
                continue;
            }
            if (escaped != 'u')
                return std::nullopt;
            std::optional<unsigned> code = read_hex4();
            if (!code || (*code >= 0xdc00 && *code <= 0xdfff))
                return std::nullopt;
            if (*code >= 0xd800 && *code <= 0xdbff) {
                if (text_.compare(at_, 2, "\\u") != 0)
                    return std::nullopt;
                at_ += 2;
                std::optional<unsigned> low = read_hex4();
                if (!low || *low < 0xdc00 || *low > 0xdfff)
                    return std::nullopt;
                *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
            }
            append_utf8(*code, &out);
        }
        return std::nullopt;
    }

    std::string text_;
    std::size_t at_ = 0;
};

// What --show --json's object holds, once read: its keys in order, and
// the values; a device of null is nullopt.
struct Shown {
    std::vector<std::string> keys;
    std::optional<std::string> device;
    std::vector<std::string> devices;
    std::string echo;
    std::string cos;
};

// The object of one --json line; fails the test when the line is not that.
std::optional<Shown> read_shown(const std::string& line)
{
    std::optional<Json> json = JsonReader(line).read();
    if (!json) {
        ADD_FAILURE() << "not valid JSON: " << testing::PrintToString(line);
        return std::nullopt;
    }
    const auto* object = std::get_if<Json::Object>(&json->value);
    if (object == nullptr) {
        ADD_FAILURE() << "not an object: " << line;
        return std::nullopt;
    }
    Shown shown;
    for (const auto& [key, value] : *object) {
        shown.keys.push_back(key);
        const auto* text = std::get_if<std::string>(&value.value);
        if (key == "device" && text != nullptr) {
            shown.device = *text;
        } else if (key == "devices") {
            const auto* items = std::get_if<Json::Array>(&value.value);
            if (items == nullptr) {
                ADD_FAILURE() << "devices is no array: " << line;
                return std::nullopt;
            }
            for (const Json& item : *items) {
                const auto* name = std::get_if<std::string>(&item.value);
                if (name == nullptr) {
                    ADD_FAILURE() << "a device that is no string: " << line;
                    return std::nullopt;
                }
                shown.devices.push_back(*name);
            }
        } else if (key == "echo" && text != nullptr) {
            shown.echo = *text;
        } else if (key == "cos" && text != nullptr) {
            shown.cos = *text;
        } else if (!(key == "device" && std::holds_alternative<Json::Null>(value.value))) {
            ADD_FAILURE() << "unexpected member " << key << ": " << line;
            return std::nullopt;
        }
    }
    return shown;
}

// The reader itself, on what it must refuse and what it must take: a
// reader that took anything would pass every test below.
TEST(JsonReader, RefusesWhatJsonDoesNotAllow)
{
    const std::pair<std::string, bool> cases[] = {
        {R"({"a": ["b", null]})", true},
        {R"("\u00e9\ud83d\ude00")", true},
        {"\"\x01\"", false},                // a raw control character
        {"\"\xff\"", false},                // not UTF-8
        {"\"\xc0\xaf\"", false},            // an overlong form
        {"\"\xed\xa0\x80\"", false},        // a surrogate in UTF-8
        {R"("\x41")", false},               // no such escape
        {R"("\ud83d")", false},             // half a pair
        {R"({"a": "b"} x)", false},         // something after the value
        {R"({"a" "b"})", false},
        {R"(["a",])", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(JsonReader(text).read().has_value(), valid) << testing::PrintToString(text);
}

// ---- --show's keys, and the same as JSON ------------------------------------

struct ShowCase {
    const char* name;
    Rules rules;  // besides the fake's defaults
    std::string plain;
    std::string json;
    std::string errors = {};
    int status = 0;  // 255 for a list that is not all
};

class EachShow : public ShowTest, public ::testing::WithParamInterface<ShowCase> {};

// Reads the parameters (the run's check), the device list and the active
// device, each once, and nothing else; prints the same in both forms.
TEST_P(EachShow, PrintsEachKeyAndTheSameAsJson)
{
    const ShowCase& c = GetParam();
    answer(c.rules);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "KEY=VALUE");
        fake.clear_log();
        std::vector<std::string> arguments = {"--show"};
        if (json)
            arguments.push_back("--json");
        Session session(menu(arguments));
        EXPECT_EQ(session.wait_exit(), c.status);
        EXPECT_EQ(session.output(), json ? c.json : c.plain);
        EXPECT_EQ(session.errors(), c.errors);
        EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::device_list, cmd::show_active}));
        if (json)
            (void)read_shown(session.output());
    }
}

std::string plain(const std::string& device, const std::string& devices, const char* echo,
                  const char* cos)
{
    return "device=" + device + "\ndevices=" + devices + "\necho=" + echo + "\ncos=" + cos + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Show, EachShow,
    ::testing::Values(
        ShowCase{"ListedDeviceActive",
                 {{cmd::device_list, {out("usb1,usb0\n")}}, {cmd::show_active, {out("Active USB device: usb1\n")}}},
                 plain("usb1", "usb0,usb1", "off", "unkeyed"),
                 R"({"device": "usb1", "devices": ["usb0", "usb1"], "echo": "off", "cos": "unkeyed"})"
                 "\n"},
        // usb10 holds usb1, but not whole.
        ShowCase{"AnswerNamesNoListedDevice",
                 {{cmd::device_list, {out("usb1,usb0\n")}}, {cmd::show_active, {out("Active USB device: usb10\n")}}},
                 plain("", "usb0,usb1", "off", "unkeyed"),
                 R"({"device": null, "devices": ["usb0", "usb1"], "echo": "off", "cos": "unkeyed"})"
                 "\n"},
        ShowCase{"NoAnswerToActive",
                 {{cmd::device_list, {out("usb0\n")}}, {cmd::show_active, {}}},
                 plain("", "usb0", "off", "unkeyed"),
                 R"({"device": null, "devices": ["usb0"], "echo": "off", "cos": "unkeyed"})"
                 "\n"},
        // Of two listed names in the answer, the one it names first.
        ShowCase{"FirstOfTwoNamesInTheAnswer",
                 {{cmd::device_list, {out("usb0,usb1\n")}},
                  {cmd::show_active, {out("usb1 is active; usb0 may be swapped in\n")}}},
                 plain("usb1", "usb0,usb1", "off", "unkeyed"),
                 R"({"device": "usb1", "devices": ["usb0", "usb1"], "echo": "off", "cos": "unkeyed"})"
                 "\n"},
        ShowCase{"EchoOnCosKeyed",
                 {{cmd::parameters, {out("500,500,1,1\n")}}, {cmd::device_list, {out("usb0\n")}}},
                 plain("usb0", "usb0", "on", "keyed"),
                 R"({"device": "usb0", "devices": ["usb0"], "echo": "on", "cos": "keyed"})"
                 "\n"},
        // Any number but 0 is on, or keyed.
        ShowCase{"EchoOnCosUnkeyed",
                 {{cmd::parameters, {out("0,0,-1,0\n")}}, {cmd::device_list, {out("usb0\n")}}},
                 plain("usb0", "usb0", "on", "unkeyed"),
                 R"({"device": "usb0", "devices": ["usb0"], "echo": "on", "cos": "unkeyed"})"
                 "\n"},
        ShowCase{"EchoOffCosKeyed",
                 {{cmd::parameters, {out("0,0,0,7\n")}}, {cmd::device_list, {out("usb0\n")}}},
                 plain("usb0", "usb0", "off", "keyed"),
                 R"({"device": "usb0", "devices": ["usb0"], "echo": "off", "cos": "keyed"})"
                 "\n"},
        ShowCase{"EmptyList",
                 {{cmd::device_list, {out("\n")}}},
                 plain("", "", "off", "unkeyed"),
                 R"({"device": null, "devices": [], "echo": "off", "cos": "unkeyed"})"
                 "\n"},
        // Only whole names, the word that there are more, and 255: a script
        // must not take the names for all.
        ShowCase{"CutList",
                 {{cmd::device_list, {out("usb0," + std::string(295, 'y') + "\n")}}},
                 plain("usb0", "usb0", "off", "unkeyed"),
                 R"({"device": "usb0", "devices": ["usb0"], "echo": "off", "cos": "unkeyed"})"
                 "\n",
                 "kedo2-tune: the device list is longer than 255 characters: only the 1 whole name "
                 "within them is printed\n",
                 255},
        // Escaped as the messages escape names; as JSON escapes them.
        ShowCase{"NamesWithControlCharacters",
                 {{cmd::device_list, {out("us\tb1,usb\\0,q\"uote\n")}},
                  {cmd::show_active, {out("Active USB device: [us\tb1]\n")}}},
                 plain("us\\tb1", "q\"uote,us\\tb1,usb\\\\0", "off", "unkeyed"),
                 R"({"device": "us\u0009b1", "devices": ["q\"uote", "us\u0009b1", "usb\\0"], "echo": "off", "cos": "unkeyed"})"
                 "\n"}),
    CaseName{});

// ---- Names of any bytes, as JSON ---------------------------------------------

struct NameCase {
    const char* name;
    std::string bytes;   // as the driver lists it
    std::string quoted;  // as quote_json writes it
    std::string read;    // what a JSON reader makes of that, in UTF-8
};

// Valid UTF-8 as it is, control characters escaped, and each byte of what
// is not UTF-8 as the character of its own value, so that any name gives
// valid JSON.
std::vector<NameCase> name_cases()
{
    return {
        {"Plain", "usb0", R"("usb0")", "usb0"},
        {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
        {"Controls", "a\x01\x1f\x7f", R"("a\u0001\u001f\u007f")", "a\x01\x1f\x7f"},
        {"TwoByteCharacter", "caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        {"ThreeByteCharacter", "\xe2\x82\xac", "\"\xe2\x82\xac\"", "\xe2\x82\xac"},
        {"FourByteCharacter", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
        {"C1Control", "a\xc2\x85", R"("a\u0085")", "a\xc2\x85"},
        {"LatinByte", "caf\xe9", R"("caf\u00e9")", "caf\xc3\xa9"},
        {"StrayContinuation", "\x80x", R"("\u0080x")", "\xc2\x80x"},
        {"CutCharacter", "x\xe2\x82", R"("x\u00e2\u0082")", "x\xc3\xa2\xc2\x82"},
        {"Overlong", "\xc0\xaf", R"("\u00c0\u00af")", "\xc3\x80\xc2\xaf"},
        {"Surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"PastTheLastCharacter", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")",
         "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"NeverUtf8", "\xff\xfe", R"("\u00ff\u00fe")", "\xc3\xbf\xc3\xbe"},
    };
}

TEST(QuoteJson, EveryNameGivesAValidString)
{
    for (const NameCase& c : name_cases()) {
        SCOPED_TRACE(c.name);
        char quoted[json_string_size(256)];
        quote_json(c.bytes.c_str(), quoted, sizeof quoted);
        EXPECT_EQ(quoted, c.quoted);
        const std::optional<Json> json = JsonReader(quoted).read();
        ASSERT_TRUE(json.has_value()) << quoted;
        const auto* text = std::get_if<std::string>(&json->value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.read);
    }
}

// Cut to the room given, at a whole character or escape, and still a
// string.
TEST(QuoteJson, CutAtAWholePieceWithItsQuotes)
{
    const std::pair<std::size_t, std::string> cases[] = {
        {2, ""},  {3, R"("")"},         {4, R"("a")"},
        {9, R"("a")"}, {10, R"("a\u0001")"}, {11, R"("a\u0001")"},
        {12, "\"a\\u0001\xc3\xa9\""},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        char quoted[16];
        quote_json("a\x01\xc3\xa9", quoted, size);
        EXPECT_EQ(quoted, expected);
    }
}

// Every name of the list, through the program's --json and back: the
// same bytes where they are UTF-8, as JSON reads them.
TEST_F(ShowTest, JsonOfAnyNamesParsesBack)
{
    std::string list;
    std::vector<std::string> expected;
    std::map<std::string, std::string> read_of;
    for (const NameCase& c : name_cases()) {
        list += (list.empty() ? "" : ",") + c.bytes;
        read_of[c.bytes] = c.read;  // the map sorts as the program does, byte-wise
    }
    for (const auto& [bytes, read] : read_of)
        expected.push_back(read);
    fake.on(cmd::device_list, {out(list + "\n")});
    fake.on(cmd::show_active, {out("Active USB device: [\xff\xfe]\n")});
    Session session(menu({"--json", "--show"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.errors(), "");
    const std::string& output = session.output();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line";
    const std::optional<Shown> shown = read_shown(output);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->keys, (std::vector<std::string>{"device", "devices", "echo", "cos"}));
    EXPECT_EQ(shown->device, std::optional<std::string>("\xc3\xbf\xc3\xbe"));
    EXPECT_EQ(shown->devices, expected);
    EXPECT_EQ(shown->echo, "off");
    EXPECT_EQ(shown->cos, "unkeyed");
}

// ---- --show among other actions ------------------------------------------------

// After -n, the parameters are read again: those of the run's check told
// the device that was active before.
TEST_F(ShowTest, AfterTheActivationShowsTheDeviceMadeActive)
{
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    fake.on(cmd::show_active, {out("Active USB device: usb1\n")});
    fake.parameters_change_on(cmd::with(cmd::make_active, "usb1"), "usb1 made active\n", "0,0,0,0\n",
                              "0,0,1,1\n");
    Session session(menu({"--show", "-n", "usb1"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "usb1 made active\n" + plain("usb1", "usb0,usb1", "on", "keyed"));
    EXPECT_EQ(session.errors(), "");
    EXPECT_EQ(fake.commands(),
              (Commands{cmd::parameters, cmd::device_list, cmd::with(cmd::make_active, "usb1"),
                        cmd::parameters, cmd::device_list, cmd::show_active}));
}

// After a toggle, what it read back: echo mode as set, without a fetch of
// its own.
TEST_F(ShowTest, AfterAToggleShowsWhatWasReadBack)
{
    fake.on(cmd::device_list, {out("usb0\n")});
    fake.parameters_change_on(cmd::echo_on, "", "0,0,0,0\n", "0,0,1,0\n");
    Session session(menu({"--show", "--echo=on", "--show"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), plain("usb0", "usb0", "off", "unkeyed") + plain("usb0", "usb0", "on", "unkeyed"));
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::device_list, cmd::show_active, cmd::echo_on,
                                         cmd::parameters, cmd::device_list, cmd::show_active}));
}

// ---- A console that fails under --show --------------------------------------------

struct FailingCase {
    const char* name;
    Rules rules;
    std::string errors;
    Commands commands;
};

class ShowFails : public ShowTest, public ::testing::WithParamInterface<FailingCase> {};

// One line on stderr, 255, and nothing of --show on stdout, nor of the
// actions after it sent.
TEST_P(ShowFails, OneLineAndNothingAfter)
{
    const FailingCase& c = GetParam();
    fake.on(cmd::device_list, {out("usb0\n")});
    answer(c.rules);
    Session session(menu({"--show", "--write"}));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(session.errors(), c.errors);
    EXPECT_EQ(fake.commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Show, ShowFails,
    ::testing::Values(
        FailingCase{"ListConsoleEndsWithStatus1",
                    {{cmd::device_list, {out("usb0\n"), exit_with(1)}}},
                    "kedo2-tune: the PBX console ended with status 1 after \"kedo2 tune menu-support 1\", "
                    "saying (usb0)\n",
                    {cmd::parameters, cmd::device_list}},
        FailingCase{"ActiveConsoleKilled",
                    {{cmd::show_active, {die_by(9)}}},
                    "kedo2-tune: the PBX console was ended by signal SIGKILL (9) after \"kedo2 active\"\n",
                    {cmd::parameters, cmd::device_list, cmd::show_active}},
        FailingCase{"ListGivesNoAnswer",
                    {{cmd::device_list, {}}},
                    "kedo2-tune: the driver gives no device list\n",
                    {cmd::parameters, cmd::device_list}},
        FailingCase{"ParametersUnreadable",
                    {{cmd::parameters, {out("Unable to connect\n")}}},
                    "Error parsing device parameters: (Unable to connect)\n",
                    {cmd::parameters}}),
    CaseName{});

// ---- Settings already held ------------------------------------------------------

struct HeldCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string parameters;  // what the fake reports throughout
    std::string output;
    Commands commands;  // after the parameter check
};

class AlreadyHeld : public ShowTest, public ::testing::WithParamInterface<HeldCase> {};

// Nothing sent for what the node holds, nothing read back, one line that
// says so; what differs is still sent.
TEST_P(AlreadyHeld, SendsNothingAndSaysSo)
{
    const HeldCase& c = GetParam();
    fake.on(cmd::parameters, {out(c.parameters)});
    fake.on(cmd::with(cmd::rx_show, 5), {out("set\n")});
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    Session session(menu(c.arguments));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), c.output);
    EXPECT_EQ(session.errors(), "");
    Commands commands = {cmd::parameters};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(fake.commands(), commands);
}

INSTANTIATE_TEST_SUITE_P(
    Held, AlreadyHeld,
    ::testing::Values(
        HeldCase{"EchoOff", {"--echo=off"}, "0,0,0,1\n", "Echo mode already disabled\n", {}},
        HeldCase{"EchoOn", {"--echo=on"}, "0,0,1,0\n", "Echo mode already enabled\n", {}},
        HeldCase{"CosUnkeyed", {"--cos=unkeyed"}, "0,0,1,0\n", "COS already unkeyed\n", {}},
        HeldCase{"CosKeyed", {"--cos=keyed"}, "0,0,0,7\n", "COS already keyed\n", {}},
        HeldCase{"BothAndTwice", {"--echo=on", "--cos=keyed", "--echo=on"}, "500,500,1,1\n",
                 "Echo mode already enabled\nCOS already keyed\nEcho mode already enabled\n", {}},
        // A level is sent all the same: the program cannot know one.
        HeldCase{"BesideALevel", {"--echo=off", "--rx-voice-level=5", "--cos=unkeyed"}, "0,0,0,0\n",
                 "Echo mode already disabled\nset\nCOS already unkeyed\n", {cmd::with(cmd::rx_show, 5)}},
        // A device made active may hold another state: sent, and read back.
        HeldCase{"AfterTheActivation", {"-n", "usb1", "--echo=off"}, "0,0,0,0\n", "",
                 {cmd::device_list, cmd::with(cmd::make_active, "usb1"), cmd::echo_off, cmd::parameters}}),
    CaseName{});

// What the run read back after a change is what it holds from then on.
TEST_F(ShowTest, AfterAChangeWhatWasReadBackIsHeld)
{
    fake.parameters_change_on(cmd::echo_on, "on\n", "0,0,0,0\n", "0,0,1,0\n");
    Session session(menu({"--echo=on", "--echo=on", "--cos=unkeyed"}));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), "on\nEcho mode already enabled\nCOS already unkeyed\n");
    EXPECT_EQ(fake.commands(), (Commands{cmd::parameters, cmd::echo_on, cmd::parameters}));
}

// ---- --dry-run --------------------------------------------------------------------

struct DryRunCase {
    const char* name;
    std::vector<std::string> arguments;  // after --dry-run
    std::string output;
    Commands commands;  // after the parameter check: reads only
};

class DryRun : public ShowTest, public ::testing::WithParamInterface<DryRunCase> {
protected:
    void SetUp() override
    {
        fake.on(cmd::device_list, {out("usb0,usb1\n")});
        fake.on(cmd::swap_list, {out("usb1\n")});
        fake.on(cmd::print_values, {out("values\n")});
    }
};

// Each changing command printed, in order, and none sent: only what the
// run needs to decide is asked.
TEST_P(DryRun, PrintsEachChangeAndSendsNone)
{
    const DryRunCase& c = GetParam();
    std::vector<std::string> arguments = {"--dry-run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Session session(menu(arguments));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.output(), c.output);
    EXPECT_EQ(session.errors(), "");
    Commands commands = {cmd::parameters};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(fake.commands(), commands);
}

INSTANTIATE_TEST_SUITE_P(
    DryRuns, DryRun,
    ::testing::Values(
        DryRunCase{"Levels",
                   {"--rx-voice-level=612", "--tx-a-level=480", "--tx-b-level=007"},
                   "kedo2 tune menu-support c612\nkedo2 tune menu-support f480\nkedo2 tune menu-support g7\n",
                   {}},
        // The fake reports echo mode off and COS unkeyed.
        DryRunCase{"Toggles",
                   {"--echo=on", "--cos=unkeyed", "--cos=keyed", "--echo=on"},
                   "kedo2 tune menu-support k1\nCOS already unkeyed\nkedo2 tune menu-support P\n"
                   "Echo mode already enabled\n",
                   {}},
        DryRunCase{"DeviceAndWrite",
                   {"--write", "-n", "usb1"},
                   "kedo2 active usb1\nkedo2 tune menu-support j\n",
                   {cmd::device_list}},
        // The device it would make active may hold another state.
        DryRunCase{"ToggleAfterTheDevice",
                   {"-n", "usb1", "--echo=off"},
                   "kedo2 active usb1\nkedo2 tune menu-support k0\n",
                   {cmd::device_list}},
        DryRunCase{"Swap", {"--swap=usb1"}, "kedo2 tune swap usb1\n", {cmd::swap_list}},
        // Reads are carried out; --show shows the node as it is.
        DryRunCase{"ReadsBesideChanges",
                   {"--print", "--rx-voice-level=1", "--echo=on", "--show", "--list"},
                   "values\nkedo2 tune menu-support c1\nkedo2 tune menu-support k1\n" +
                       plain("usb0", "usb0,usb1", "off", "unkeyed") + "usb0\nusb1\n",
                   {cmd::print_values, cmd::device_list, cmd::show_active, cmd::device_list}}),
    CaseName{});

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string errors;
};

class DryRunRefuses : public ShowTest, public ::testing::WithParamInterface<RefusedCase> {};

// What a real run refuses, a dry run refuses with the same line and
// status, after the same reads; and prints nothing it would not send.
TEST_P(DryRunRefuses, AsTheRealRunDoes)
{
    const RefusedCase& c = GetParam();
    fake.on(cmd::device_list, {out("usb0,usb1\n")});
    fake.on(cmd::swap_list, {out("usb1\n")});
    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), c.arguments.begin(), c.arguments.end());
    Session real(menu(c.arguments));
    EXPECT_EQ(real.wait_exit(), 255);
    EXPECT_EQ(real.errors(), c.errors);
    const Commands real_commands = fake.commands();
    fake.clear_log();
    Session session(menu(dry));
    EXPECT_EQ(session.wait_exit(), 255);
    EXPECT_EQ(session.errors(), c.errors);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(fake.commands(), real_commands);
}

INSTANTIATE_TEST_SUITE_P(
    DryRuns, DryRunRefuses,
    ::testing::Values(
        RefusedCase{"DeviceNotListed",
                    {"-n", "usb9", "--write"},
                    "kedo2-tune: no USB device named [usb9]; the driver lists [usb0] [usb1]\n"},
        RefusedCase{"SwapPartnerNotListed",
                    {"--swap=usb9", "--write"},
                    "kedo2-tune: no USB device named [usb9]; the driver lists [usb1]\n"},
        RefusedCase{"SwapWithTheActiveDevice",
                    {"--swap=usb0"},
                    "kedo2-tune: [usb0] is the active USB device and cannot be swapped with itself\n"},
        RefusedCase{"LevelOutOfRange",
                    {"--write", "--tx-a-level=1000"},
                    "kedo2-tune: option '--tx-a-level' takes a level from 0 to 999, not '1000'\n"
                    "Try 'kedo2-tune --help' for more information.\n"}),
    CaseName{});

}  // namespace
}  // namespace kedo2::test
