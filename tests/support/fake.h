// The scripted fake PBX, for answers the simulator should never give.
//
// kedo2-fake-pbx is started as the menu starts the PBX (argv "asterisk",
// "-rx", command). It reads the script file named by $KEDO2_FAKE_SCRIPT afresh
// on every start, appends the command it got to $KEDO2_FAKE_LOG, then carries
// out the actions of the first rule whose command matches (exactly, or "*"
// for any). No matching rule: it prints nothing and exits 0.
//
// Script: one rule a line, fields separated by tabs:
//     COMMAND <TAB> ACTION <TAB> ACTION ...
// with COMMAND and every TEXT in C escapes (\n \r \t \\ \0 \xHH). Actions:
//     out:TEXT            write TEXT
//     err:TEXT            write TEXT on standard error
//     sleep:MS            sleep MS milliseconds
//     stream:MS:TEXT      write TEXT every MS ms until a write fails (at most 60 s)
//     repeat:COUNT:TEXT   write TEXT COUNT times
//     numbered:COUNT:W    write COUNT lines, each its number from 0 zero-padded to W
//                         digits: "000\n001\n..." for W 3
//     close-output        close standard output and standard error: the reader sees
//                         the end of the output while this start goes on
//     exec:PATH           replace this start with PATH, given the same arguments (a
//                         logged relay to another console, e.g. the simulator; the
//                         75 s limit below goes with it)
//     ignore-sigpipe      from now on, a write to a closed pipe fails instead of killing
//     ignore-sigterm      from now on, SIGTERM is ignored: only SIGKILL (or the limit
//                         below) ends this start
//     fds                 write "fds=0,1,2 stdin=/dev/null read-write\n": the open
//                         descriptors, what standard input is and how it is open
//                         (read-only, write-only, read-write or closed)
//     sigpipe             write "sigpipe=default unblocked\n": how SIGPIPE was handed
//                         to this start ("default", "ignored" or "caught"; "blocked"
//                         or "unblocked"), before any action of its own changes it
//     wait-for:PATH       wait until the file PATH exists (at most 60 s), so that what
//                         follows waits for the test's word
//     exit:N              exit with status N now
//     signal:N            kill itself with signal N now
//
// The log holds one line per start: the command in C escapes. A start with
// argv other than "asterisk" "-rx" COMMAND logs "BAD-ARGV" and the arguments
// (each after a tab) and exits 2 without output. No start lives longer than
// 75 s, whatever its script says.
#pragma once

#include "support/session.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kedo2::test {

// Action builders, for FakePbx::on. Each returns the action's text and does
// nothing else: sleep_for makes the fake sleep, it never pauses the test
// (pause.h's pause_ms does).
[[nodiscard]] std::string out(std::string_view text);
[[nodiscard]] std::string to_stderr(std::string_view text);
[[nodiscard]] std::string sleep_for(int ms);
[[nodiscard]] std::string stream(int every_ms, std::string_view text);
[[nodiscard]] std::string repeat(int count, std::string_view text);
[[nodiscard]] std::string exit_with(int status);
[[nodiscard]] std::string die_by(int signal_number);
[[nodiscard]] std::string numbered(int count, int width);
[[nodiscard]] std::string relay_to(std::string_view path);
[[nodiscard]] std::string wait_for(std::string_view path);
inline constexpr char close_output[] = "close-output";
inline constexpr char ignore_sigpipe[] = "ignore-sigpipe";
inline constexpr char ignore_sigterm[] = "ignore-sigterm";
inline constexpr char list_fds[] = "fds";
inline constexpr char sigpipe_state[] = "sigpipe";

// A fake in its own temporary directory. It starts with two rules: the
// parameter command answers parameters_answer and "kedo2 active"
// active_answer (texts.h).
class FakePbx {
public:
    FakePbx();
    // Sets the rule for `command` (replacing any earlier one for it) and
    // rewrites the script at once, atomically.
    void on(std::string_view command, std::vector<std::string> actions);
    void forget(std::string_view command);  // removes its rule
    // The parameter command answers `before` until `command` has been sent
    // (and has answered `answer`), and `after` from then on: a driver whose
    // echo mode or COS a command changes. Both rules relay to shell
    // scripts in this fake's directory; the log is kept as for any rule.
    // No text may hold a single quote.
    void parameters_change_on(std::string_view command, std::string_view answer,
                              std::string_view before, std::string_view after);
    // Every command received so far, in order, unescaped.
    std::vector<std::string> commands() const;
    void clear_log();
    // The environment a session needs to use this fake, with a node lock
    // file of this fake's own (session.h): programs on one fake lock one
    // another out, as on one node.
    Environment env() const;
    const TempDir& dir() const { return dir_; }

private:
    void write_script() const;
    TempDir dir_;
    std::vector<std::pair<std::string, std::vector<std::string>>> rules_;
};

// Kills and collects every child of this test program that is left: the
// runner leaves its children to a SIGCHLD handler, which most tests that
// call it in process do not install.
void end_leftover_children();

// For tests that start console commands from this test program itself:
// the runner's children inherit its environment, so the fake answers them
// for the test's life, and whatever they leave ends with the test.
class FakeInProcessTest : public ::testing::Test {
protected:
    FakeInProcessTest();
    ~FakeInProcessTest() override;

    FakePbx fake;
};

}  // namespace kedo2::test
