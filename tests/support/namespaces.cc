// Private mount namespaces through util-linux's unshare.
#include "support/namespaces.h"
#include "support/session.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace kedo2::test {

// A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
// quote and opens a new string: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text)
{
    std::string shell = "'";
    for (const char c : text) {
        if (c == '\'')
            shell += "'\\''";
        else
            shell += c;
    }
    return shell + "'";
}

std::optional<std::string> find_in_path(std::string_view name)
{
    // The default list serves only when PATH is unset; a PATH that is set but empty finds nothing.
    // An empty entry, as in "/bin::/usr/bin", is skipped rather than taken as the current
    // directory.
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + std::string(name);
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> mount_namespace_over(const std::string& target, std::string* reason)
{
    const std::optional<std::string> unshare = find_in_path("unshare");
    if (!unshare) {
        *reason = "unshare is not installed";
        return {};
    }
    TempDir cover;
    std::ofstream(cover.file("kedo2-probe")) << "seen through the mount\n";
    // The marker file shows that the mount can be seen at `target`, not just that mount returned
    // 0. The mount goes with the trial's own namespace, so the caller has to mount again under the
    // arguments returned.
    const std::string probe = "mount --bind " + shell_quoted(cover.path()) + " " +
                              shell_quoted(target) + " && test -e " +
                              shell_quoted(target + "/kedo2-probe");
    const std::vector<std::vector<std::string>> variants = {
        {*unshare, "--mount", "--propagation", "private"},
        {*unshare, "--user", "--map-root-user", "--mount", "--propagation", "private"},
    };
    for (const std::vector<std::string>& variant : variants) {
        std::vector<std::string> argv = variant;
        argv.insert(argv.end(), {std::string("sh"), std::string("-c"), probe});
        Session session({argv, {}, Input::pipe});
        if (session.wait_exit() == 0)
            return variant;
    }
    *reason = "cannot bind-mount over " + target + " in a private mount namespace here";
    return {};
}

std::string own_dev_log(const std::string& old_dev, const std::string& log_socket)
{
    const std::string old = shell_quoted(old_dev);
    // The real /dev has to be bound at `old_dev` first, since the tmpfs then hides it. A link that
    // fails exits the shell, so nothing starts on a half-filled /dev.
    std::string script = "mount --bind /dev " + old + " && mount -t tmpfs -o mode=755 kedo2-dev /dev"
                         " && for e in " + old + "/*; do ln -s \"$e\" /dev/ || exit; done && ";
    if (!log_socket.empty())
        script += "ln -s " + shell_quoted(log_socket) + " /dev/log && ";
    return script;
}

}  // namespace kedo2::test
