// kedo2-tune: an interactive menu for tuning a USB radio interface through
// the PBX that drives it. Takes no arguments.
#include "menu/menu.h"

int main()
{
    return run_menu();
}
