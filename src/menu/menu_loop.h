// The tuning menu: the dialogue with the operator on stdin and stdout.
// It keeps no radio state: every pass asks the driver afresh, and every
// choice is one console command.
#pragma once

// The program's two exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 255;

// Runs the menu until the operator leaves, input ends, or the driver or the
// terminal can no longer be used, and returns the program's exit status.
// The caller has installed the SIGCHLD and SIGPIPE handlers.
// A command "cannot be run" when it cannot be started or its output cannot
// be waited for; the runner has printed its message then. Each exit has a
// name in brackets, as those of run_program (command_line.h) have.
//   0    [menu-left] the operator chooses 0 at the menu;
//   0    [menu-input-ends] input ends or cannot be read at the menu prompt
//        (at a level or device prompt it leaves that value, and the menu
//        prompt drawn next meets it);
//   255  [menu-parameters] at the top of a pass, the parameter command
//        cannot be started ("Error getting data from Asterisk"), gives no
//        answer (with no line of its own), or its answer does not hold four
//        numbers ("Error parsing device parameters");
//   255  [menu-active] at the top of a pass, "kedo2 active" cannot be run;
//   255  [menu-choice] the command of choice E, F, K, P or W cannot be run;
//   255  [menu-list] choice 1 or S cannot get the device list: the list
//        command cannot be started ("Error getting data from Asterisk") or
//        gives no answer (with no line of its own);
//   255  [menu-terminal] the terminal can no longer be written, in a line
//        of the menu's own or in a command's echoed output: at the next menu
//        prompt, "Error writing to the terminal".
// Everything else returns to the menu: a command of choice 2, 3 or 4, or a
// picker's display of the active device or the command it sends, that
// cannot be run; an empty device list; every entry that is refused.
[[nodiscard]] int run_menu();
