// What the command line asks of the driver: the parameter check, the
// device that -n makes active, and the actions, each the console command
// of one menu choice. Every command's answer is copied to stdout to its
// end; stdin is never read.
#pragma once

enum class ActionKind { list, print, rx_voice_level, tx_a_level, tx_b_level, echo, cos, swap, write };

struct Action {
    ActionKind kind;
    int level;         // the level actions: 0 to 999
    bool on;           // echo: on; cos: keyed
    const char* name;  // swap: the device to swap the active one with
};

// Fetches and parses the parameters, as the top of a menu pass does, to
// see that the PBX console works and the driver answers. Returns 0, or -1
// after a message: the menu's, or for a console that answers nothing,
// "kedo2-tune: the PBX console gave no answer to "kedo2 tune menu-support 0"".
[[nodiscard]] int check_parameters();

// The device named on the command line: made active with "kedo2 active
// NAME" when the driver's list holds exactly that name, byte for byte, its
// answer read to the end. Returns 0 when it was made active, or -1 when it
// is not listed, no list can be had (a line naming it is then on stderr),
// or the command could not be run.
[[nodiscard]] int activate_listed_device(const char* name);

// Carries out one action. Returns 0 when its command ran (what the driver
// made of it is in its answer), or -1 after a message on stderr: a command
// that could not be run, a swap partner that is not listed, a device list
// that the console did not give.
[[nodiscard]] int run_action(const Action& action);
