// Level entry: the receive voice level with its live display (choice 2),
// and the transmit levels of channels A and B (choices 3 and 4).
#pragma once

enum class Channel { a, b };

// Choice "2": the receive voice level, set while the level display runs.
// Cycles display, current setting and prompt until the operator gives an
// empty answer or a command fails.
void set_rx_voice_level();

// Choices "3" and "4": the transmit level of one channel, asked once. With
// test_tone_mode on, the transmitter is keyed with the test tone.
void set_tx_level(Channel channel, bool test_tone_mode);
