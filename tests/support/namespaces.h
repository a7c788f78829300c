// Private mount namespaces for tests that must show a program a different
// file tree: a directory of the test's own bind-mounted over a system
// directory, or over the build tree to put it out of reach. Nothing outside
// the namespace sees the mounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kedo2::test {

// `text` in single quotes for sh, quotes inside it escaped.
std::string shell_quoted(std::string_view text);

// The first executable `name` on $PATH (or /usr/bin:/bin), if any.
std::optional<std::string> find_in_path(std::string_view name);

// The unshare arguments (unshare and its options, a command to follow) that
// give a private mount namespace in which a directory may be bind-mounted
// over `target`: as root a mount namespace is enough, otherwise a user
// namespace mapping us to root comes with it. Empty, with the reason, when
// neither works here.
std::vector<std::string> mount_namespace_over(const std::string& target, std::string* reason);

// Shell commands, for a private mount namespace (mount_namespace_over
// "/dev"), that give the programs started after them a /dev of the test's
// own: a tmpfs whose entries lead to the machine's devices (bind-mounted
// first at `old_dev`, an empty directory of the test's), and a /dev/log
// that leads to `log_socket`, or no /dev/log at all when it is empty. The
// machine's own /dev/log, if it has one, is out of reach. Ends with "&& ".
std::string own_dev_log(const std::string& old_dev, const std::string& log_socket);

}  // namespace kedo2::test
