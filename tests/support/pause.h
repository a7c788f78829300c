// A pause that signals do not cut short, for the fake PBX's scripted sleeps
// and for the children that tests fork: only nanosleep, so it is safe
// between fork and _exit.
#pragma once

#include <cerrno>
#include <ctime>

namespace kedo2::test {

inline void pause_ms(long ms)
{
    if (ms <= 0)
        return;
    timespec left{ms / 1000, (ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

}  // namespace kedo2::test
