// The command line of kedo2-tune: its options, its usage, and what runs
// before the menu.
#pragma once

// The program: reads the options (getopt_long), answers --help and
// --version on stdout, refuses bad usage with a line on stderr and a
// pointer to --help; with -n or an action, checks the parameters and makes
// the -n device active; then runs the menu (see run_menu), --check (see
// run_check) or, with actions, carries them out in order. Returns the exit
// status.
//
// The program's exits, besides those of the menu (menu_loop.h). Each has a
// name in brackets, which kedo2-tune(8) repeats beside its entry under EXIT
// STATUS; .ci/docs checks that the two lists agree.
//   0    [help] -h/--help or -V/--version: the usage or the version line on
//        stdout, and no console command;
//   0    [actions-done] actions: every console ended with status 0, echo
//        and COS read back as asked, and every answer was written;
//   0    [check-passed] --check: no line says FAIL;
//   255  [help-unwritable] -h or -V when stdout cannot be written
//        ("kedo2-tune: write error");
//   255  [usage] a bad command line (an unknown option, an operand, an
//        option without its value, a value an option does not take,
//        --timeout without an action or --check, --check with an action,
//        --dry-run without an action, --json without --show):
//        what is wrong and "Try 'PROGRAM --help' for more information." on
//        stderr, and no console command;
//   255  [handlers] the signal handlers cannot be installed at start (after
//        a message);
//   255  [check-failed] --check: a line says FAIL (a console that did not
//        end in time included), it is stopped by SIGINT, SIGTERM or SIGHUP,
//        or stdout cannot be written;
//   255  [lock] an action run that can change the node (not a dry run)
//        cannot have the lock: another session held it past the time
//        limit, or the lock file cannot be had; nothing is sent;
//   255  [parameter-check] with -n or an action, the parameter check fails
//        (the menu's messages, "kedo2-tune: the PBX console gave no answer
//        to ...", or how its console ended, with what it said); nothing
//        more is sent;
//   255  [device-not-listed] -n NAME when the driver does not list NAME, or
//        its list cannot be had: one line on stderr that names NAME, and
//        nothing more is sent;
//   255  [activation] -n NAME when "kedo2 active NAME" cannot be run;
//   255  [console-ended] in an action run, a console ends with a status
//        other than 0, is ended by a signal, or does not end within the
//        time limit (what to try said too), or cannot be run ("kedo2-tune:
//        cannot run the PBX console PATH: REASON; ..."): nothing after it
//        is sent;
//   255  [read-back] echo or COS does not read back as an action set it
//        ("kedo2-tune: the driver still reports ..."): nothing after it is
//        sent;
//   255  [action] an action fails (see run_action): the actions after it
//        are not sent;
//   255  [list-cut] --list or --show of a list longer than 255
//        characters: its whole names printed, then "kedo2-tune: the device
//        list is longer than 255 characters: ..."; the actions after it
//        are not sent;
//   255  [output-unwritable] in an action run, stdout cannot be written
//        ("kedo2-tune: write error"): in a run that changes the node the
//        commands still to come are sent, their answers dropped;
//   255  [reader-gone] a run of reads only (--print, --list, --show, a
//        dry run) whose stdout's reader has gone (EPIPE): it ends at
//        once, its console ended, with no line;
//   255  [stopped] SIGINT or SIGTERM stops an action run ("kedo2-tune:
//        stopped by ...").
[[nodiscard]] int run_program(int argc, char* argv[]);
