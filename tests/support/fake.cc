// The test's side of the fake PBX: builds its script and reads its log.
#include "support/fake.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kedo2::test {

namespace {

// Turns a test's rules into the script the fake PBX reads, and turns the fake's log back into
// commands. The builders make action strings, the rule list keeps them by command, and a change to
// that list through on or forget rewrites the whole script. Script and log lie in one temporary
// directory, whose paths reach the fake through the environment, so that environment must be in
// place before a console command starts. The in-process fixture sets it on the test program itself
// and ends the children left over.
std::string script_path(const TempDir& dir) { return dir.file("script"); }
std::string log_path(const TempDir& dir) { return dir.file("log"); }

}  // namespace

std::string out(std::string_view text) { return "out:" + escape(text); }
std::string to_stderr(std::string_view text) { return "err:" + escape(text); }
std::string sleep_for(int ms) { return "sleep:" + std::to_string(ms); }
std::string stream(int every_ms, std::string_view text)
{
    // The text comes last because the fake splits only at the first two colons: stream(5, "a:b")
    // gives stream:5:a:b, and the text stays a:b.
    return "stream:" + std::to_string(every_ms) + ":" + escape(text);
}
std::string repeat(int count, std::string_view text)
{
    return "repeat:" + std::to_string(count) + ":" + escape(text);
}
std::string numbered(int count, int width)
{
    return "numbered:" + std::to_string(count) + ":" + std::to_string(width);
}
std::string relay_to(std::string_view path) { return "exec:" + std::string(path); }
std::string wait_for(std::string_view path) { return "wait-for:" + std::string(path); }
std::string exit_with(int status) { return "exit:" + std::to_string(status); }
std::string die_by(int signal_number) { return "signal:" + std::to_string(signal_number); }

FakePbx::FakePbx()
    : rules_{{cmd::parameters, {out(parameters_answer)}},
             {cmd::show_active, {out(active_answer)}}}
{
    write_script();
}

void FakePbx::on(std::string_view command, std::vector<std::string> actions)
{
    // A replaced rule keeps its place and a new one goes last. The fake takes the first match, so
    // a "*" rule hides the rules added after it.
    const auto rule = std::find_if(rules_.begin(), rules_.end(),
                                   [&](const auto& r) { return r.first == command; });
    if (rule != rules_.end())
        rule->second = std::move(actions);
    else
        rules_.emplace_back(std::string(command), std::move(actions));
    write_script();
}

void FakePbx::forget(std::string_view command)
{
    std::erase_if(rules_, [&](const auto& r) { return r.first == command; });
    write_script();
}

void FakePbx::parameters_change_on(std::string_view command, std::string_view answer,
                                   std::string_view before, std::string_view after)
{
    for (const std::string_view text : {command, answer, before, after})
        EXPECT_EQ(text.find('\''), std::string_view::npos) << text;
    // Counts over all fakes of the program, so a second call on the same fake gets its own flag
    // file and does not find the flag already set.
    static int changes = 0;
    const std::string number = std::to_string(++changes);
    const std::string flag = dir_.file("sent-" + number);
    const std::string parameters = dir_.file("parameters-" + number + ".sh");
    const std::string changer = dir_.file("change-" + number + ".sh");
    EXPECT_TRUE(put_file(parameters, 0755,
                         "#!/bin/sh\nif [ -e '" + flag + "' ]; then printf '%s' '" + std::string(after) +
                             "'; else printf '%s' '" + std::string(before) + "'; fi\n"));
    // The flag is created before the answer is printed, so whoever has read the answer gets
    // `after` from the next parameter command.
    EXPECT_TRUE(put_file(changer, 0755,
                         "#!/bin/sh\n: >'" + flag + "'\nprintf '%s' '" + std::string(answer) + "'\n"));
    on(cmd::parameters, {relay_to(parameters)});
    on(command, {relay_to(changer)});
}

std::vector<std::string> FakePbx::commands() const
{
    std::vector<std::string> received;
    std::ifstream log(log_path(dir_), std::ios::binary);
    std::string line;
    while (std::getline(log, line))
        received.push_back(unescape(line));
    return received;
}

void FakePbx::clear_log()
{
    // Without O_CREAT, a log that no start has written yet gives ENOENT, which counts as already
    // clear.
    const int fd = open(log_path(dir_).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd == -1 && errno != ENOENT)
        ADD_FAILURE() << "cannot clear " << log_path(dir_) << ": " << std::strerror(errno);
    if (fd != -1)
        close(fd);
}

Environment FakePbx::env() const
{
    return {{"KEDO2_FAKE_SCRIPT", script_path(dir_)},
            {"KEDO2_FAKE_LOG", log_path(dir_)},
            {test_lock_variable, dir_.file("kedo2-tune.lock")}};
}

// A fake starting right now reads either the old script or the new one,
// never half of one: written aside, then renamed over it.
void FakePbx::write_script() const
{
    std::string script;
    for (const auto& [command, actions] : rules_) {
        script += escape(command);
        // Actions go in as they are, since the builders have escaped their texts: command x with
        // out("a\n") and exit_with(1) becomes x, tab, out:a\n, tab, exit:1.
        for (const std::string& action : actions)
            script += "\t" + action;
        script += "\n";
    }
    const std::string path = script_path(dir_);
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << script;
        // Closed before the check, so that a failed flush shows too and the old script stays in
        // place.
        file.close();
        if (!file) {
            ADD_FAILURE() << "cannot write " << temporary;
            return;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        ADD_FAILURE() << "cannot rename " << temporary << " to " << path << ": "
                      << std::strerror(errno);
}

void end_leftover_children()
{
    for (const pid_t pid : children_of(getpid()))
        kill(pid, SIGKILL);
    for (const pid_t pid : children_of(getpid())) {
        // Only an interrupted wait is repeated; any other error, such as ECHILD when a handler has
        // already collected the child, ends the loop.
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
}

FakeInProcessTest::FakeInProcessTest()
{
    for (const auto& [name, value] : fake.env())
        setenv(name.c_str(), value.c_str(), 1);
}

FakeInProcessTest::~FakeInProcessTest()
{
    // Runs before the fake member is destroyed, so the leftover children are dealt with while its
    // directory object still exists.
    end_leftover_children();
    for (const auto& [name, value] : fake.env())
        unsetenv(name.c_str());
}

}  // namespace kedo2::test
