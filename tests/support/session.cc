// Sessions with a program under test, each problem a test failure.
#include "support/session.h"
#include "support/escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace kedo2::test {

// Turns the results of a Program into GoogleTest failures and plain return values. A Session
// starts its program as it is built; its waits and sends then translate each Found, Sent or Exit
// result. They share one flag for the running case: fail_waiting records a failure containing
// program_hung, note_failure recognises those words and sets the flag, and refuse_after_hang then
// fails later calls at once. start_test_case has to run before each case, or the flag of an
// earlier hang would still hold.
const char* demo_program() { return KEDO2_DEMO; }
const char* production_program() { return KEDO2_PRODUCTION; }
const char* fake_menu_program() { return KEDO2_FAKE_MENU; }
const char* sim_program() { return KEDO2_SIM; }
const char* fake_pbx_program() { return KEDO2_FAKE_PBX; }

namespace {

using Clock = Program::Clock;

// Whether a wait of the running test case has given up.
bool gave_up_in_this_case = false;

// The folder of the running case's lock file; the one before is removed
// as the next case starts.
std::unique_ptr<TempDir> case_lock_folder;

// Why a wait gave up before its timeout.
std::string stall_words()
{
    return "the program waits reading its input, its console is idle, and nothing new came for " +
           std::to_string(stall_quiet.count()) + " ms";
}

}  // namespace

void start_test_case()
{
    gave_up_in_this_case = false;
    // Emptied first, so that the old folder goes before the new one is made; the assignment alone
    // would make the new one first.
    case_lock_folder.reset();
    case_lock_folder = std::make_unique<TempDir>();
    // The 1 overwrites the name left by the previous case, whose folder is gone by now. Programs
    // take their environment as they start, so this has to come before the case starts one.
    setenv(test_lock_variable, case_lock_folder->file("kedo2-tune.lock").c_str(), 1);
}

void note_failure(std::string_view message)
{
    // A search, not a comparison: fail_waiting puts more text after these words. It does not set
    // the flag itself, so a hang that a test intercepts does not stop the waits that follow.
    if (message.find(program_hung) != std::string_view::npos)
        gave_up_in_this_case = true;
}

Session::Session(SessionOptions options) : terminal_(options.input == Input::terminal)
{
    Launch launch;
    launch.argv = std::move(options.argv);
    launch.env = std::move(options.env);
    launch.terminal = terminal_;
    launch.in = std::move(options.in);
    launch.out = std::move(options.out);
    launch.err = std::move(options.err);
    program_.give_up_when_stalled(stall_quiet);
    // A failed start does not throw: the Session lives on without a program, which wait_exit tells
    // by its pid.
    if (!program_.start(launch))
        ADD_FAILURE() << "cannot start "
                      << (launch.argv.empty() ? std::string("a program") : launch.argv[0]) << ": "
                      << program_.problem();
}

void Session::fail_waiting(const std::string& what)
{
    bool lost = false;
    // Asked while the program still runs, which is why wait_exit kills it only after calling
    // fail_waiting.
    const std::string state = program_.diagnose(&lost);
    ADD_FAILURE() << program_hung << ": " << what << "; " << state
                  << (lost ? " (the pseudo-terminal lost data)" : "") << "\n"
                  << program_.describe();
}

bool Session::refuse_after_hang(const std::string& what)
{
    if (!gave_up_in_this_case)
        return false;
    ADD_FAILURE() << what << ": not waited for, since a wait of this case gave up before";
    return true;
}

bool Session::expect(std::string_view text, std::chrono::milliseconds timeout)
{
    (void)read_until(text, timeout);
    return !failed_last_wait_;
}

std::string Session::read_until(std::string_view text, std::chrono::milliseconds timeout)
{
    // Assumed failed until the text is found, as an empty result is ambiguous: with "ok" as the
    // first output, waiting for "ok" succeeds and returns "". expect goes by this flag instead.
    failed_last_wait_ = true;
    const std::string what = "expected " + quoted(text) + " on stdout";
    if (refuse_after_hang(what))
        return {};
    std::string before;
    switch (program_.read_until(text, Clock::now() + timeout, &before)) {
    case Program::Found::yes:
        failed_last_wait_ = false;
        return before;
    case Program::Found::ended:
        ADD_FAILURE() << what << " before it ended\n" << program_.describe();
        return {};
    case Program::Found::timed_out:
        fail_waiting("no " + quoted(text) + " on stdout within " + std::to_string(timeout.count()) +
                     " ms");
        return {};
    case Program::Found::stalled:
        fail_waiting("no " + quoted(text) + " on stdout, and none can come: " + stall_words());
        return {};
    }
    return {};
}

std::string Session::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    // Not refused after a hang and records no failure; the timeout alone bounds it.
    return program_.drain(quiet, Clock::now() + timeout);
}

bool Session::send(std::string_view bytes)
{
    if (refuse_after_hang("send " + quoted(bytes)))
        return false;
    switch (program_.send(bytes, Clock::now() + hang_guard)) {
    case Program::Sent::all:
        return true;
    case Program::Sent::dropped:
        return false;
    case Program::Sent::timed_out:
        // Sending has no early give-up, so this comes after the full guard: 90 s, shown as 90000
        // ms.
        fail_waiting("send " + quoted(bytes) + ": " + program_.problem() + " for " +
                     std::to_string(hang_guard.count()) + " ms");
        return false;
    case Program::Sent::closed:
    case Program::Sent::failed:
        ADD_FAILURE() << "send " << quoted(bytes) << ": " << program_.problem() << "\n"
                      << program_.describe();
        return false;
    }
    return false;
}

bool Session::send_line(std::string_view line)
{
    std::string bytes(line);
    bytes += '\n';
    return send(bytes);
}

void Session::send_eof()
{
    // The terminal stays open after this byte, whereas a send after the pipe is closed records a
    // failure.
    if (terminal_)
        send("\x04");
    else
        program_.close_input();
}

void Session::close_output() { program_.close_output(); }

int Session::wait_exit(std::chrono::milliseconds timeout)
{
    if (program_.pid() <= 0) {
        ADD_FAILURE() << "wait_exit: the program was never started";
        return -1;
    }
    // The failure was recorded and the program stopped by the earlier call, so a repeat adds
    // nothing.
    if (timed_out_)
        return -1;
    // A program that has already ended still gets its real status below, even after a hang.
    if (gave_up_in_this_case && !program_.ended()) {
        program_.stop();
        timed_out_ = true;
        refuse_after_hang("the end of the program");
        return -1;
    }
    Program::Exit exit = program_.wait_exit(Clock::now() + timeout);
    if (exit.how == Program::Exit::How::timed_out || exit.how == Program::Exit::How::stalled) {
        timed_out_ = true;
        fail_waiting(exit.how == Program::Exit::How::timed_out
                         ? "it did not end within " + std::to_string(timeout.count()) + " ms; killed"
                         : "it did not end, and will not by itself: " + stall_words() + "; killed");
        program_.stop();
        return -1;
    }
    switch (exit.how) {
    case Program::Exit::How::exited:
        return exit.code;
    case Program::Exit::How::signalled:
        ADD_FAILURE() << "the program was killed by signal " << exit.code << " ("
                      << strsignal(exit.code) << ")\n"
                      << program_.describe();
        return -1;
    default:
        ADD_FAILURE() << "wait_exit: " << program_.problem();
        return -1;
    }
}

const std::string& Session::output()
{
    // A deadline of now makes each pump take only what is pending. Nothing is consumed, so a later
    // expect can still match this text.
    while (program_.pump(Clock::now())) {
    }
    return program_.output();
}

const std::string& Session::errors()
{
    while (program_.pump(Clock::now())) {
    }
    return program_.errors();
}

}  // namespace kedo2::test
