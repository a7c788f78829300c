// What the command line asks of the driver: the parameter check, the
// device that -n makes active, and the actions, each the console command
// of one menu choice. Every command's answer is copied to stdout to its
// end; stdin is never read.
#pragma once

#include <cstddef>

enum class ActionKind {
    activate,  // -n NAME
    list,
    print,
    rx_voice_level,
    tx_a_level,
    tx_b_level,
    echo,
    cos,
    swap,
    write,
};

struct Action {
    ActionKind kind;
    int level;         // the level actions: 0 to 999
    bool on;           // echo: on; cos: keyed
    const char* name;  // activate, swap: the device, as given
};

// Whether the action can change the node: all but --list and --print.
[[nodiscard]] bool changes_node(const Action& action);

// Room for an action as the command line gives it, with a whole name.
inline constexpr std::size_t action_text_size = 300;

// The action as the command line gives it: "-n usb1", "--rx-voice-level=321",
// "--echo=on", a name with its control characters escaped (and cut to fit).
void describe_action(const Action& action, char* text, std::size_t size);

// Fetches and parses the parameters, as the top of a menu pass does, to
// see that the PBX console works and the driver answers. Returns 0, or -1
// after a message: the menu's "Error getting data from Asterisk" or
// "Error parsing device parameters: (LINE)"; "kedo2-tune: the PBX console
// gave no answer to "kedo2 tune menu-support 0"" when it said nothing at
// all, or what it said instead of the numbers after an empty line; or -1
// with console_fault() or stop_signal() telling why, for the caller to say.
[[nodiscard]] int check_parameters();

// Carries out one action, -n's activation included. Sets *sent once the
// command that can change the node has gone out (the swap, not its list;
// echo and COS their command, not the read-back). Returns 0 when every
// command it sent ended well (what the driver made of a level, a swap or
// a write is in its answer; echo and COS are read back and must hold what
// was asked), or -1: after a message on stderr (a command that could not
// be started, a device the driver does not list, a device list that the
// console did not give, echo or COS that did not take), or with
// console_fault() or stop_signal() telling why, for the caller to say.
[[nodiscard]] int run_action(const Action& action, bool* sent);
