// Level entry: the receive voice level with its live display (choice 2),
// and the transmit levels of channels A and B (choices 3 and 4).
#pragma once

enum class Channel { a, b };

enum class LevelEntryKind { nothing_read, empty, bad_entry, value };

struct LevelEntry {
    LevelEntryKind kind;
    int value;  // 0 to 999 when kind is value
};

// Judges one entry line as fgets left it: nothing_read for null (end of
// input before the line's first character, or a read error), empty for an
// empty line, bad_entry unless it is all decimal digits with a value below
// 1000, else the value. The two ways of giving no value differ for the
// transmitter: only an operator who pressed Enter wants it keyed.
[[nodiscard]] LevelEntry parse_level_entry(const char* line);

// Choice "2": the receive voice level, set while the level display runs.
// Cycles display, current setting and prompt until the operator gives an
// empty answer or a command fails.
void set_rx_voice_level();

// Choices "3" and "4": the transmit level of one channel, asked once. With
// test_tone_mode on, the transmitter is keyed with the test tone.
void set_tx_level(Channel channel, bool test_tone_mode);
