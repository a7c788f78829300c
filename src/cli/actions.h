// What the command line asks of the driver: the parameter check, the
// device that -n makes active, and the actions, each the console command
// of one menu choice (or, for --show, what the program reads of the node).
// Every command's answer is copied to stdout to its end; stdin is never
// read.
#pragma once

#include "console/console.h"
#include "driver/parameters.h"

#include <cstddef>

enum class ActionKind {
    activate,  // -n NAME
    list,
    print,
    show,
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

// What an action run holds the active device's echo mode or COS to be.
enum class Held { unknown, off, on };

// An action run as it goes: how its changes go out, and what it knows of
// the node. check_parameters fills in what it knows.
struct ActionRun {
    bool dry_run;  // print each changing command instead of sending it
    bool json;     // --show prints one JSON object
    // Echo mode and COS of the active device once the changes so far have
    // taken effect: what the run fetched or read back, and in a dry run
    // what it would have set. Unknown after a device is made active or
    // swapped, until it is read again.
    Held echo;
    Held cos;
    // The parameters last read from the driver, while they still tell the
    // active device (no device has been made active or swapped since).
    DeviceParameters read;
    bool read_current;
};

// Whether the action can change the node: all but --list, --print and
// --show.
[[nodiscard]] bool changes_node(const Action& action);

// Room for an action as the command line gives it, with a whole name.
inline constexpr std::size_t action_text_size = 300;

// The action as the command line gives it: "-n usb1", "--rx-voice-level=321",
// "--echo=on", a name with its control characters escaped (and cut to fit).
void describe_action(const Action& action, char* text, std::size_t size);

// How an action, or the parameter check, ended.
enum class ActionOutcome {
    done,     // every command it sent ended well
    failed,   // after its line on stderr
    stopped,  // a stop signal came: it says nothing of its own
};

struct ActionEnd {
    ActionOutcome outcome;
    bool sent;       // the console of its changing command was started
    bool under_way;  // stopped while that console ran: the PBX may still carry it out
    int signal;      // stopped: the stop signal
};

// Fetches and parses the parameters, as the top of a menu pass does, to
// see that the PBX console works and the driver answers, and keeps what
// they say in `run`. Fails after a message: "Error parsing device
// parameters: (LINE)"; "kedo2-tune: the PBX console gave no answer to
// "kedo2 tune menu-support 0"" when it said nothing at all, or what it
// said instead of the numbers after an empty line; or how its console
// ended (describe_console_end, with what it said). Once a stop signal has
// come it starts nothing and is stopped.
[[nodiscard]] ActionEnd check_parameters(ActionRun* run);

// Carries out one action, -n's activation included, in `run`. Every
// command that can change the node goes out through one place: in a dry
// run it is printed on stdout, one a line, instead of being sent (its
// device list is still fetched, and a name it lacks refused as in a real
// run; echo and COS are not read back). --echo= and --cos= that `run`
// holds already send nothing and say so on stdout ("Echo mode already
// disabled", "COS already keyed"). It counts as sent once the console of
// its command that can change the node has been started (the swap, not
// its list; echo and COS their command, not the read-back); never in a
// dry run. Done when every command it sent ended well (what the driver
// made of a level, a swap or a write is in its answer; echo and COS are
// read back and must hold what was asked). Failed after a message on
// stderr: a console that could not be started or did not end well (a
// data command's with what it said, one past its time limit with what to
// try), a device the driver does not list, a device list that the console
// did not give or that was cut (--list and --show, after its whole
// names), echo or COS that did not take. Stopped, saying nothing, by a
// stop signal. Each change is in the journal before its command goes out,
// and a change that then fails adds a warning saying how. `unwritable` is
// what --print does once stdout has failed.
[[nodiscard]] ActionEnd run_action(const Action& action, ActionRun* run, Unwritable unwritable);
