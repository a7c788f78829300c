// The command line of kedo2-tune: its options, its usage, and what runs
// before the menu.
#pragma once

// The program: reads the options (getopt_long), answers --help and
// --version on stdout, refuses bad usage with a line and the usage on
// stderr; with -n or an action, checks the parameters and makes the -n
// device active; then runs the menu (see run_menu) or, with actions,
// carries them out in order. Returns the exit status. The program's exits,
// besides those of the menu:
//   0    -h/--help or -V/--version: the usage or the version line on
//        stdout, and no console command;
//   0    actions: every action's command ran and its answer was written;
//   255  -h or -V when stdout cannot be written ("kedo2-tune: write error");
//   255  a bad command line (an unknown option, an operand, an option
//        without its value, a value an action does not take): what is
//        wrong and the usage on stderr, and no console command;
//   255  an action run that can change the node (-n, or an action but
//        --list and --print) cannot have the node lock: its file cannot
//        be had, or another session holds it past the time limit (see
//        take_node_lock); one line on stderr, and no console command;
//   255  with -n or an action, the parameter check fails (the menu's
//        messages, or "kedo2-tune: the PBX console gave no answer to ...");
//        nothing more is sent;
//   255  -n NAME when the driver does not list NAME, or its list cannot be
//        had: one line on stderr that names NAME, and nothing more is sent;
//   255  -n NAME when "kedo2 active NAME" cannot be run;
//   255  an action fails (see run_action), or an answer cannot be written
//        to stdout ("kedo2-tune: write error"): the actions after it are
//        not sent;
//   255  the signal handlers cannot be installed at start (after a message).
[[nodiscard]] int run_program(int argc, char* argv[]);
