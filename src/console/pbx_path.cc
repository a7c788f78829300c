// The PBX executable this binary talks to. Each program built from these
// sources compiles this file with its own KEDO2_PBX_PATH; nothing at run
// time can change it.
#include "console/console.h"

#ifndef KEDO2_PBX_PATH
#error "KEDO2_PBX_PATH must name the PBX executable"
#endif

const char* const pbx_executable = KEDO2_PBX_PATH;
