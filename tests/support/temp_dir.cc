/*
 * Creates a uniquely named directory and deletes it with its contents on destruction; an empty
 * path_ marks that there is nothing to delete.
 */
#include "support/temp_dir.h"
#include "support/problems.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace kedo2::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/kedo2-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        report_problem("mkdtemp(" + pattern + "): " + std::strerror(errno));
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    // Given an error_code, remove_all does not throw on filesystem errors, which would terminate
    // the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

}  // namespace kedo2::test
