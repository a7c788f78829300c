// kedo2-tune: a menu, and command-line actions, for tuning a USB radio
// interface through the PBX that drives it.
#include "cli/command_line.h"

int main(int argc, char* argv[])
{
    return run_program(argc, argv);
}
