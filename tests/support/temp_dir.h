// A fresh directory for one test's files, removed with its contents.
#pragma once

#include <string>
#include <string_view>

namespace kedo2::test {

// Made under $TMPDIR (or /tmp). When it cannot be made, path() is empty
// and the failure is reported (problems.h).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const;  // path() + "/" + name

private:
    std::string path_;
};

}  // namespace kedo2::test
