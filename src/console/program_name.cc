// The name this program speaks with. Each program built from these sources
// compiles this file with its own KEDO2_PROGRAM_NAME.
#include "console/messages.h"

#ifndef KEDO2_PROGRAM_NAME
#error "KEDO2_PROGRAM_NAME must be the name the program speaks with"
#endif

const char* const program_name = KEDO2_PROGRAM_NAME;
