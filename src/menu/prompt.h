// The menu's prompts.
#pragma once

// Prints a prompt and makes sure it is on the terminal before the program
// waits for the operator's answer. Returns 0, or -1 when the terminal can
// no longer be written: this write or any earlier one failed (the reason
// is terminal_write_error()).
int prompt(const char* text);
