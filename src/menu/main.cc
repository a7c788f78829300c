// kedo2-tune: an interactive menu for tuning a USB radio interface through
// the PBX that drives it.
#include "menu/menu.h"

int main(int argc, char* argv[])
{
    return run_program(argc, argv);
}
