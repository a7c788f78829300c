// The PBX executable of a program installed together with it, such as the
// installed demo and its simulator: found from the program's own
// executable, so that the pair works under whatever prefix (or DESTDIR) it
// was installed into. KEDO2_PBX_FROM_PROGRAM is the PBX's path relative to
// the program's directory; KEDO2_PBX_PATH, where the PBX was meant to be
// installed, serves only when the program cannot find itself (no /proc).
#include "console/console.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef KEDO2_PBX_FROM_PROGRAM
#error "KEDO2_PBX_FROM_PROGRAM must be the PBX's path relative to the program's directory"
#endif
#ifndef KEDO2_PBX_PATH
#error "KEDO2_PBX_PATH must name the PBX executable where it was meant to be installed"
#endif

namespace {

// The path outlives every caller, and the console child reads it between
// fork and exec: a fixed buffer that lasts as long as the program.
char located_pbx[PATH_MAX];

const char* locate_pbx() noexcept
{
    char joined[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", joined, sizeof joined);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof joined)
        return KEDO2_PBX_PATH;
    joined[length] = '\0';
    char* last_slash = std::strrchr(joined, '/');
    if (last_slash == nullptr)
        return KEDO2_PBX_PATH;
    const std::size_t directory_length = static_cast<std::size_t>(last_slash - joined) + 1;
    if (directory_length + sizeof KEDO2_PBX_FROM_PROGRAM > sizeof joined)
        return KEDO2_PBX_PATH;
    std::memcpy(last_slash + 1, KEDO2_PBX_FROM_PROGRAM, sizeof KEDO2_PBX_FROM_PROGRAM);
    // Without "..", for --version and the messages that name it; a PBX that
    // is not there keeps the joined path, and its start fails naming it.
    if (realpath(joined, located_pbx) == nullptr)
        std::memcpy(located_pbx, joined, directory_length + sizeof KEDO2_PBX_FROM_PROGRAM);
    return located_pbx;
}

}  // namespace

const char* const pbx_executable = locate_pbx();
