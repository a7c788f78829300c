// Level entry: menu choices 2, 3 and 4. The entry parser on its own, the
// dialogues against the scripted fake (exact commands, exact texts), and the
// whole thing on the simulator as an operator would use it.
#include "driver/levels.h"
#include "support/fake.h"
#include "support/fixtures.h"
#include "support/session.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

void PrintTo(Typed kind, std::ostream* os)
{
    switch (kind) {
    case Typed::nothing_read:
        *os << "nothing_read";
        return;
    case Typed::empty:
        *os << "empty";
        return;
    case Typed::not_a_number:
        *os << "not_a_number";
        return;
    case Typed::number:
        *os << "number";
        return;
    }
}

namespace kedo2::test {
namespace {

using Commands = std::vector<std::string>;

// What the fake answers, so that every byte on screen is known.
const std::string display_text = "LEVEL DISPLAY\n";
const std::string rx_setting_text = "Rx voice setting: 500\n";

// What follows the end of a dialogue: the next pass up to the menu's first line.
const std::string next_pass = std::string("\n") + active_answer + first_menu_line;

// The commands of one menu pass before its prompt.
Commands menu_pass()
{
    return {cmd::parameters, cmd::show_active};
}

Commands join(Commands head, const Commands& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

void expect_starts_with(const std::string& seen, const std::string& head)
{
    EXPECT_EQ(seen.substr(0, head.size()), head) << "all that was seen:\n" << seen;
}

// ---- The entry parser ----------------------------------------------------

struct ParseCase {
    std::string label;
    std::optional<std::string> line;  // as fgets left it; nullopt: nothing read
    Typed kind;
    int value = 0;  // looked at only for Typed::number
};

TEST(LevelEntryParse, JudgesEachEntryLine)
{
    const ParseCase cases[] = {
        {"nothing read", std::nullopt, Typed::nothing_read},
        {"empty string", "", Typed::empty},
        {"only a newline", "\n", Typed::empty},
        {"zero is a value", "0\n", Typed::number, 0},
        {"single digit", "5\n", Typed::number, 5},
        {"last line without newline", "7", Typed::number, 7},
        {"leading zeros are decimal", "00012\n", Typed::number, 12},
        {"leading zeros that look octal", "010\n", Typed::number, 10},
        {"highest level", "999\n", Typed::number, 999},
        {"one above the highest", "1000\n", Typed::not_a_number},
        {"far too large to hold", "99999999999999999999\n", Typed::not_a_number},
        {"wraps to 0 in 32 bits", "4294967296\n", Typed::not_a_number},
        {"wraps to 999 in 32 bits", "4294968295\n", Typed::not_a_number},
        {"98 digits of 9", std::string(98, '9'), Typed::not_a_number},
        {"98 digits with a small value", std::string(96, '0') + "12", Typed::number, 12},
        {"trailing letter", "12a\n", Typed::not_a_number},
        {"leading space", " 12\n", Typed::not_a_number},
        {"trailing space", "12 \n", Typed::not_a_number},
        {"plus sign", "+12\n", Typed::not_a_number},
        {"minus sign", "-1\n", Typed::not_a_number},
        {"carriage return before newline", "12\r\n", Typed::not_a_number},
        {"exponent", "1e2\n", Typed::not_a_number},
        {"hexadecimal", "0x10\n", Typed::not_a_number},
        {"byte above 127", "\xb2\n", Typed::not_a_number},
        {"two newlines, only one removed", "\n\n", Typed::not_a_number},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TypedNumber got = read_typed_number(c.line ? c.line->c_str() : nullptr, level_limit);
        EXPECT_EQ(got.kind, c.kind);
        if (c.kind == Typed::number && got.kind == Typed::number) {
            EXPECT_EQ(got.value, c.value);
        }
    }
}

// ---- Dialogues against the scripted fake ---------------------------------

class FakeLevelDialogue : public MenuOnFake {
protected:
    FakeLevelDialogue()
    {
        fake.on(cmd::rx_display, {out(display_text)});
        fake.on(cmd::rx_show, {out(rx_setting_text)});
        fake.on(cmd::tx_a_show, {out("TX A SHOWS 250\n")});
        fake.on(cmd::tx_b_show, {out("TX B SHOWS 310\n")});
        fake.on(cmd::tx_a_keyed, {out("TX A KEYED\n")});
        fake.on(cmd::tx_b_keyed, {out("TX B KEYED\n")});
    }

    // Starts the menu and waits for its first prompt; the log then starts
    // empty, so a test sees only the commands its own choices cause.
    void start(Input input = Input::pipe)
    {
        session = std::make_unique<Session>(menu({}, input));
        ASSERT_TRUE(session->expect(menu_prompt));
        fake.clear_log();
    }

    // What came before the next menu prompt; consumes the prompt.
    std::string to_menu() { return session->read_until(menu_prompt); }

    // End of input at the menu prompt ends the program with status 0.
    void finish()
    {
        session->send_eof();
        EXPECT_EQ(session->wait_exit(), 0);
    }

    std::unique_ptr<Session> session;
};

using RxLevelDialogue = FakeLevelDialogue;

TEST_F(RxLevelDialogue, ShowsDisplayThenSettingThenPrompt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    session->send_line("2");
    EXPECT_EQ(session->read_until(rx_prompt), display_text + rx_setting_text);
    EXPECT_EQ(fake.commands(), (Commands{cmd::rx_display, cmd::rx_show}));

    session->send_line("");
    expect_starts_with(to_menu(), rx_not_changed + next_pass);
    EXPECT_EQ(fake.commands(), join({cmd::rx_display, cmd::rx_show}, menu_pass()));
    finish();
}

// Every answer but an empty one brings the display, the setting and the
// prompt back; only values reach the driver.
TEST_F(RxLevelDialogue, EachAnswerIsSentOrRefusedAndTheCycleStartsAgain)
{
    struct Answer {
        const char* typed;
        const char* sent;  // the level as sent; null: an entry error, nothing sent
    };
    const Answer answers[] = {
        {"999", "999"},
        {"0", "0"},
        {"00012", "12"},
        {"5", "5"},
        {"1000", nullptr},
        {"99999999999999999999", nullptr},
        {"12a", nullptr},
        {" 12", nullptr},
        {"+12", nullptr},
        {"-1", nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    session->send_line("2");
    ASSERT_TRUE(session->expect(rx_prompt));

    for (const Answer& answer : answers) {
        SCOPED_TRACE(std::string("typed \"") + answer.typed + "\"");
        fake.clear_log();
        session->send_line(answer.typed);
        const std::string refused =
            answer.sent != nullptr ? "" : "Entry Error, Rx voice setting not changed\n";
        EXPECT_EQ(session->read_until(rx_prompt), refused + display_text + rx_setting_text);
        const Commands cycle{cmd::rx_display, cmd::rx_show};
        EXPECT_EQ(fake.commands(), answer.sent != nullptr
                                      ? join({cmd::with(cmd::rx_show, answer.sent)}, cycle)
                                      : cycle);
        if (HasFailure())
            return;  // later steps would only wait out their timeouts
    }

    fake.clear_log();
    session->send_line("");
    expect_starts_with(to_menu(), rx_not_changed + next_pass);
    EXPECT_EQ(fake.commands(), menu_pass());
    finish();
}

// Ctrl-D ends this read only; the menu reads on at its next prompt.
TEST_F(RxLevelDialogue, CtrlDAtThePromptOnATerminalLeavesSettingAndEndsAtMenu)
{
    ASSERT_NO_FATAL_FAILURE(start(Input::terminal));
    session->send_line("2");
    ASSERT_TRUE(session->expect(rx_prompt));
    session->send_eof();
    expect_starts_with(to_menu(), rx_not_changed + next_pass);
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(fake.commands(), join({cmd::rx_display, cmd::rx_show}, menu_pass()));
}

TEST_F(RxLevelDialogue, LastLineWithoutNewlineOnATerminalIsAValue)
{
    ASSERT_NO_FATAL_FAILURE(start(Input::terminal));
    session->send_line("2");
    ASSERT_TRUE(session->expect(rx_prompt));
    // "7" and end of input: the first end hands over the unfinished line,
    // the second is the end itself.
    session->send("7");
    session->send_eof();
    session->send_eof();
    EXPECT_EQ(session->read_until(rx_prompt), display_text + rx_setting_text);
    expect_starts_with(to_menu(), rx_not_changed + next_pass);
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(fake.commands(),
              join({cmd::rx_display, cmd::rx_show, cmd::with(cmd::rx_show, 7),
                    cmd::rx_display, cmd::rx_show},
                   menu_pass()));
}

// The display runs until the operator presses Enter; the line typed stops
// it and is gone, so it cannot be taken as the answer to the prompt.
TEST_F(RxLevelDialogue, EnterStopsTheRunningDisplayAndIsConsumed)
{
    fake.on(cmd::rx_display, {stream(50, "METER |||||     \r")});
    ASSERT_NO_FATAL_FAILURE(start());
    session->send_line("2");
    ASSERT_TRUE(session->expect("METER"));
    ASSERT_TRUE(session->expect("METER"));
    EXPECT_EQ(session->output().find(rx_prompt), std::string::npos)
        << "the prompt came while the display was still running";

    session->send_line("123");
    const std::string shown = session->read_until(rx_prompt);
    EXPECT_TRUE(shown.ends_with(rx_setting_text)) << shown;

    session->send_line("");
    expect_starts_with(to_menu(), rx_not_changed + next_pass);
    finish();
    EXPECT_EQ(fake.commands(), join({cmd::rx_display, cmd::rx_show}, menu_pass()));
}

struct TxSetup {
    const char* label;
    const char* choice;
    const char* show;     // the command that shows the level
    const char* keyed;    // the command that keys the transmitter
    const char* ask;      // the prompt
    const char* channel;  // in the texts
    bool test_tone;
    // What the dialogue shows, spelled out: the level before the prompt,
    // after an empty answer, and after an erroneous one.
    const char* shows;
    const char* after_empty;
    const char* after_error;
};

void PrintTo(const TxSetup& setup, std::ostream* os)
{
    *os << setup.label;
}

class TxLevelDialogue : public FakeLevelDialogue, public ::testing::WithParamInterface<TxSetup> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start());
        if (GetParam().test_tone) {
            session->send_line("T");
            expect_starts_with(to_menu(), test_tone_enabled);
            fake.clear_log();
        }
    }

    void end_input_at_the_prompt(Input input);
};

// Each answer asks once and returns to the menu; a value is sent with the
// keyed form when the test tone is on, an empty answer only keys, and an
// erroneous one never reaches the driver.
TEST_P(TxLevelDialogue, EachAnswerAsksOnceAndSendsTheMatchingCommand)
{
    const TxSetup& tx = GetParam();

    enum class Kind { value, none, error };
    struct Answer {
        const char* typed;
        Kind kind;
        const char* digits;  // as sent, for Kind::value
    };
    const Answer answers[] = {
        {"640", Kind::value, "640"}, {"0", Kind::value, "0"},   {"007", Kind::value, "7"},
        {"999", Kind::value, "999"}, {"", Kind::none, nullptr}, {"1000", Kind::error, nullptr},
        {"12a", Kind::error, nullptr}, {" 12", Kind::error, nullptr}, {"-1", Kind::error, nullptr},
    };

    for (const Answer& answer : answers) {
        SCOPED_TRACE(std::string("typed \"") + answer.typed + "\"");
        fake.clear_log();
        session->send_line(tx.choice);
        EXPECT_EQ(session->read_until(tx.ask), tx.shows);
        session->send_line(answer.typed);
        const std::string seen = to_menu();

        Commands sent{tx.show};
        switch (answer.kind) {
        case Kind::value:
            sent.push_back(cmd::with(tx.test_tone ? tx.keyed : tx.show, answer.digits));
            expect_starts_with(seen, next_pass);
            break;
        case Kind::none:
            if (tx.test_tone)
                sent.push_back(tx.keyed);
            expect_starts_with(seen, tx.after_empty + next_pass);
            break;
        case Kind::error:
            expect_starts_with(seen, tx.after_error + next_pass);
            break;
        }
        EXPECT_EQ(fake.commands(), join(sent, menu_pass()));
        if (HasFailure())
            return;  // later steps would only wait out their timeouts
    }
    finish();
}

// An operator who has gone (Ctrl-D on the terminal, the end of piped
// input) must not leave the transmitter keyed with the test tone: the
// prompt says nothing changed, nothing is sent, and the menu ends.
void TxLevelDialogue::end_input_at_the_prompt(Input input)
{
    const TxSetup& tx = GetParam();
    const std::string channel = tx.channel;
    // A session of its own: the one SetUp started is on pipes.
    ASSERT_NO_FATAL_FAILURE(start(input));
    if (tx.test_tone) {
        session->send_line("T");
        expect_starts_with(to_menu(), test_tone_enabled);
        fake.clear_log();
    }
    session->send_line(tx.choice);
    ASSERT_TRUE(session->expect(tx.ask));
    session->send_eof();
    EXPECT_EQ(session->wait_exit(), 0);
    // Piped input at its end is always readable, so the next pass may
    // cut its own commands short; only the transmit commands count.
    expect_starts_with(session->drain(), "Tx " + channel + " Level setting not changed\n\n");
    const std::string base = tx.show;
    Commands transmit;
    for (const std::string& command : fake.commands())
        if (command.starts_with(base))
            transmit.push_back(command);
    EXPECT_EQ(transmit, Commands{base});
}

TEST_P(TxLevelDialogue, EndOfInputAtThePromptKeysNothing) { end_input_at_the_prompt(Input::pipe); }

TEST_P(TxLevelDialogue, CtrlDAtThePromptOnATerminalKeysNothing)
{
    end_input_at_the_prompt(Input::terminal);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, TxLevelDialogue,
    ::testing::Values(TxSetup{.label = "ChannelA",
                              .choice = "3",
                              .show = cmd::tx_a_show,
                              .keyed = cmd::tx_a_keyed,
                              .ask = tx_a_prompt,
                              .channel = "A",
                              .test_tone = false,
                              .shows = "TX A SHOWS 250\n",
                              .after_empty = "Tx A Level setting not changed\n",
                              .after_error = "Entry Error, Tx A Level setting not changed\n"},
                      TxSetup{.label = "ChannelB",
                              .choice = "4",
                              .show = cmd::tx_b_show,
                              .keyed = cmd::tx_b_keyed,
                              .ask = tx_b_prompt,
                              .channel = "B",
                              .test_tone = false,
                              .shows = "TX B SHOWS 310\n",
                              .after_empty = "Tx B Level setting not changed\n",
                              .after_error = "Entry Error, Tx B Level setting not changed\n"},
                      TxSetup{.label = "ChannelAWithTestTone",
                              .choice = "3",
                              .show = cmd::tx_a_show,
                              .keyed = cmd::tx_a_keyed,
                              .ask = tx_a_prompt,
                              .channel = "A",
                              .test_tone = true,
                              .shows = "TX A SHOWS 250\n",
                              .after_empty = "Tx A Level setting not changed\nTX A KEYED\n",
                              .after_error = "Entry Error, Tx A Level setting not changed\n"},
                      TxSetup{.label = "ChannelBWithTestTone",
                              .choice = "4",
                              .show = cmd::tx_b_show,
                              .keyed = cmd::tx_b_keyed,
                              .ask = tx_b_prompt,
                              .channel = "B",
                              .test_tone = true,
                              .shows = "TX B SHOWS 310\n",
                              .after_empty = "Tx B Level setting not changed\nTX B KEYED\n",
                              .after_error = "Entry Error, Tx B Level setting not changed\n"}),
    [](const ::testing::TestParamInfo<TxSetup>& setup) { return std::string(setup.param.label); });

// An entry line holds at most 98 characters; the rest of a longer line is
// what the menu reads next as its choice.
TEST_F(FakeLevelDialogue, LongLineIsCutAfter98AndItsRestIsTheNextChoice)
{
    const std::string error_a = "Entry Error, Tx A Level setting not changed\n";
    struct Case {
        const char* label;
        std::string line;
        std::string answer_shows;  // before the next pass
        std::optional<std::string> sent;
        std::string rest_shows;  // what the rest of the line caused
    };
    const Case cases[] = {
        {"120 letters: error, then 22 letters as a choice", std::string(120, 'x'), error_a,
         std::nullopt, invalid_entry},
        {"98 letters then T", std::string(98, 'x') + "T", error_a, std::nullopt, test_tone_enabled},
        {"97 letters then T: T is in the entry", std::string(97, 'x') + "T", error_a,
         std::nullopt, invalid_entry},
        {"98 digits of value 5 then T", std::string(97, '0') + "5T", "", cmd::with(cmd::tx_a_show, 5),
         test_tone_enabled},
        {"98 zeros then 7: the 7 is not part of the entry", std::string(98, '0') + "7", "",
         cmd::with(cmd::tx_a_show, 0), invalid_entry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(start());
        session->send_line("3");
        ASSERT_TRUE(session->expect(tx_a_prompt));
        session->send_line(c.line);
        expect_starts_with(to_menu(), c.answer_shows + next_pass);
        expect_starts_with(to_menu(), c.rest_shows + next_pass);
        finish();

        Commands sent{cmd::tx_a_show};
        if (c.sent)
            sent.push_back(*c.sent);
        EXPECT_EQ(fake.commands(), join(join(sent, menu_pass()), menu_pass()));
        if (HasFailure())
            return;
        session.reset();
    }
}

// ---- The demo on the simulator -------------------------------------------

class DemoLevels : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionOptions options;
        options.argv = {demo_program()};
        options.env = sim_environment(state.file("sim-state"));
        session = std::make_unique<Session>(std::move(options));
        ASSERT_TRUE(session->expect(menu_prompt));
    }

    std::string to_menu() { return session->read_until(menu_prompt); }

    std::string print_values()
    {
        session->send_line("P");
        return to_menu();
    }

    void leave()
    {
        session->send_line("0");
        EXPECT_EQ(session->wait_exit(), 0);
    }

    static bool shows(const std::string& text, std::string_view number)
    {
        return text.find(number) != std::string::npos;
    }

    TempDir state;
    std::unique_ptr<Session> session;
};

TEST_F(DemoLevels, RxValueEnteredWhileMeterRunsIsKept)
{
    ASSERT_FALSE(shows(print_values(), "640")) << "the simulator starts at the test's value";

    session->send_line("2");
    // Two redraws: the meter is live, and the dialogue waits for Enter.
    ASSERT_TRUE(session->expect("\r"));
    ASSERT_TRUE(session->expect("\r"));
    session->send_line("");
    ASSERT_TRUE(session->expect(rx_prompt));

    // A value starts the cycle again, meter first.
    session->send_line("640");
    ASSERT_TRUE(session->expect("\r"));
    session->send_line("");
    ASSERT_TRUE(session->expect(rx_prompt));
    session->send_line("");
    EXPECT_TRUE(session->expect(rx_not_changed));
    ASSERT_TRUE(session->expect(menu_prompt));

    const std::string values = print_values();
    EXPECT_TRUE(shows(values, "640")) << values;
    leave();
}

TEST_F(DemoLevels, TxLevelsAreKeptPerChannel)
{
    const std::string before = print_values();
    ASSERT_FALSE(shows(before, "371") || shows(before, "829")) << before;

    session->send_line("3");
    ASSERT_TRUE(session->expect(tx_a_prompt));
    session->send_line("371");
    ASSERT_TRUE(session->expect(menu_prompt));
    session->send_line("4");
    ASSERT_TRUE(session->expect(tx_b_prompt));
    session->send_line("829");
    ASSERT_TRUE(session->expect(menu_prompt));

    const std::string values = print_values();
    EXPECT_TRUE(shows(values, "371") && shows(values, "829")) << values;

    session->send_line("3");
    const std::string a = session->read_until(tx_a_prompt);
    EXPECT_TRUE(shows(a, "371") && !shows(a, "829")) << a;
    session->send_line("");
    EXPECT_TRUE(session->expect("Tx A Level setting not changed\n"));
    ASSERT_TRUE(session->expect(menu_prompt));

    session->send_line("4");
    const std::string b = session->read_until(tx_b_prompt);
    EXPECT_TRUE(shows(b, "829") && !shows(b, "371")) << b;
    session->send_line("");
    EXPECT_TRUE(session->expect("Tx B Level setting not changed\n"));
    ASSERT_TRUE(session->expect(menu_prompt));
    leave();
}

TEST_F(DemoLevels, TestToneKeysWithNewLevelAndReturnsToMenu)
{
    ASSERT_FALSE(shows(print_values(), "555"));
    session->send_line("T");
    EXPECT_TRUE(shows(to_menu(), "3) Set Transmit A Level and send test tone\n"));

    session->send_line("3");
    ASSERT_TRUE(session->expect(tx_a_prompt));
    session->send_line("555");
    ASSERT_TRUE(session->expect(menu_prompt));

    session->send_line("4");
    ASSERT_TRUE(session->expect(tx_b_prompt));
    session->send_line("");
    EXPECT_TRUE(session->expect("Tx B Level setting not changed\n"));
    ASSERT_TRUE(session->expect(menu_prompt));

    const std::string values = print_values();
    EXPECT_TRUE(shows(values, "555")) << values;
    leave();
}

}  // namespace
}  // namespace kedo2::test
