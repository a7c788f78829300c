// kedo2-tune: a menu, and command-line actions, for tuning a USB radio
// interface through the PBX that drives it.
#include "cli/command_line.h"

#ifndef KEDO2_PROGRAM_NAME
#error "KEDO2_PROGRAM_NAME must be the name the program speaks with"
#endif

const char* const program_name = KEDO2_PROGRAM_NAME;

int main(int argc, char* argv[])
{
    return run_program(argc, argv);
}
