/*
 * Builds the expected menu from its three toggle states, and the whole screen by putting an empty
 * line and the default active answer in front of it.
 */
#include "support/texts.h"

namespace kedo2::test {

std::string menu_text(bool echo_mode, bool cos_keyed, bool test_tone)
{
    std::string text = first_menu_line;
    text += "2) Set Rx Voice Level (using display)\n";
    // test_tone changes three lines: the wording of choices 3 and 4 here, and the state shown at
    // T.
    text +=
        test_tone ? "3) Set Transmit A Level and send test tone\n" : "3) Set Transmit A Level\n";
    text +=
        test_tone ? "4) Set Transmit B Level and send test tone\n" : "4) Set Transmit B Level\n";
    text += echo_mode ? "E) Toggle Echo Mode (currently Enabled)\n"
                      : "E) Toggle Echo Mode (currently Disabled)\n";
    text += "F) Flash (Toggle PTT and Tone output several times)\n";
    text += cos_keyed ? "K) Toggle COS (currently Keyed)\n" : "K) Toggle COS (currently Unkeyed)\n";
    text +=
        "P) Print Current Parameter Values\n"
        "S) Swap Current USB device with another USB device\n";
    text += test_tone ? "T) Toggle Transmit Test Tone/Keying (currently Enabled)\n"
                      : "T) Toggle Transmit Test Tone/Keying (currently Disabled)\n";
    text +=
        "W) Write (Save) Current Parameter Values\n"
        "0) Exit Menu\n";
    // The text stops after choice 0; the empty line that follows belongs to pass_prompt.
    return text;
}

std::string screen(bool echo_mode, bool cos_keyed, bool test_tone)
{
    // Without the conversion, the first + would have two character arrays as operands and not
    // compile.
    return "\n" + std::string(active_answer) + menu_text(echo_mode, cos_keyed, test_tone);
}

}  // namespace kedo2::test
