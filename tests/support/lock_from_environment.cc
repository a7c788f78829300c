// The lock file of every program built for the tests (kedo2-tune-fake,
// kedo2-tune-nopbx, kedo2-tune-noexec, the benchmark's menu and the test
// programs themselves): the file that KEDO2_TEST_LOCK_FILE names, so that
// no test ever locks the machine's own, and cases that run at once lock
// apart. The harness sets it: the test programs' main gives each case a
// lock file of its own, and a FakePbx gives the programs on it its own
// (fake.h). Unset or empty, there is no lock file: a menu says so and goes
// on, an action run that changes the node ends with 255.
#include "node/lock.h"

#include <cstdio>
#include <cstdlib>

bool find_lock_file(LockFileName* name, bool /*make_folder*/)
{
    name->problem[0] = '\0';
    const char* path = std::getenv("KEDO2_TEST_LOCK_FILE");
    if (path == nullptr || path[0] == '\0') {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "no lock file: KEDO2_TEST_LOCK_FILE is not set");
        return false;
    }
    const int length = std::snprintf(name->path, sizeof name->path, "%s", path);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name->path) {
        (void)std::snprintf(name->problem, sizeof name->problem,
                            "no lock file: KEDO2_TEST_LOCK_FILE is too long");
        return false;
    }
    return true;
}

const char* const lock_file_advice = "";
