// The lock file of the production program, compiled in with its own
// KEDO2_LOCK_FILE (the CMake setting of that name); nothing at run time
// can change it.
#include "node/lock.h"

#include <cstdio>

#ifndef KEDO2_LOCK_FILE
#error "KEDO2_LOCK_FILE must name the lock file"
#endif

bool find_lock_file(LockFileName* name, bool /*make_folder*/)
{
    (void)std::snprintf(name->path, sizeof name->path, "%s", KEDO2_LOCK_FILE);
    return true;
}

const char* const lock_file_advice = "";
