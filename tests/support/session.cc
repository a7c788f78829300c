// Sessions with a program under test, each problem a test failure.
#include "support/session.h"
#include "support/escape.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kedo2::test {

const char* demo_program() { return KEDO2_DEMO; }
const char* production_program() { return KEDO2_PRODUCTION; }
const char* fake_menu_program() { return KEDO2_FAKE_MENU; }
const char* sim_program() { return KEDO2_SIM; }
const char* fake_pbx_program() { return KEDO2_FAKE_PBX; }

namespace {

using Clock = Program::Clock;

// Shorter waits are a test's own "nothing comes" checks; bytes still on
// their way through a busy machine's terminal are no loss there.
constexpr std::chrono::milliseconds long_enough_for_a_loss = std::chrono::seconds(5);

}  // namespace

Session::Session(SessionOptions options) : terminal_(options.input == Input::terminal)
{
    Launch launch;
    launch.argv = std::move(options.argv);
    launch.env = std::move(options.env);
    launch.terminal = terminal_;
    if (!program_.start(launch))
        ADD_FAILURE() << "cannot start "
                      << (launch.argv.empty() ? std::string("a program") : launch.argv[0]) << ": "
                      << program_.problem();
}

void Session::fail_waiting(const std::string& what, std::chrono::milliseconds timeout)
{
    bool lost = false;
    const std::string state = program_.diagnose(&lost);
    if (lost && timeout >= long_enough_for_a_loss) {
        lost_ = true;
        ADD_FAILURE() << terminal_lost_data << " (no fault of the program): " << what << "; "
                      << state << "\n"
                      << program_.describe();
        return;
    }
    ADD_FAILURE() << "the program hung: " << what << "; " << state << "\n"
                  << program_.describe();
}

// Once the terminal has lost data, nothing more can be expected of the
// session; failing at once keeps the test from waiting out every guard.
bool Session::refuse_after_loss(const std::string& what)
{
    if (!lost_)
        return false;
    ADD_FAILURE() << what << ": not waited for, since " << terminal_lost_data
                  << " earlier in this session";
    return true;
}

bool Session::expect(std::string_view text, std::chrono::milliseconds timeout)
{
    (void)read_until(text, timeout);
    return !failed_last_wait_;
}

std::string Session::read_until(std::string_view text, std::chrono::milliseconds timeout)
{
    failed_last_wait_ = true;
    const std::string what = "expected " + quoted(text) + " on stdout";
    if (refuse_after_loss(what))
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
                         " ms",
                     timeout);
        return {};
    }
    return {};
}

std::string Session::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    return program_.drain(quiet, Clock::now() + timeout);
}

void Session::send(std::string_view bytes)
{
    switch (program_.send(bytes, Clock::now() + hang_guard)) {
    case Program::Sent::all:
    case Program::Sent::dropped:
        return;
    case Program::Sent::timed_out:
        fail_waiting("send " + quoted(bytes) + ": " + program_.problem() + " for " +
                         std::to_string(hang_guard.count()) + " ms",
                     hang_guard);
        return;
    case Program::Sent::closed:
    case Program::Sent::failed:
        ADD_FAILURE() << "send " << quoted(bytes) << ": " << program_.problem() << "\n"
                      << program_.describe();
        return;
    }
}

void Session::send_line(std::string_view line)
{
    std::string bytes(line);
    bytes += '\n';
    send(bytes);
}

void Session::send_eof()
{
    if (terminal_)
        send("\x04");
    else
        program_.close_input();
}

int Session::wait_exit(std::chrono::milliseconds timeout)
{
    if (program_.pid() <= 0) {
        ADD_FAILURE() << "wait_exit: the program was never started";
        return -1;
    }
    if (timed_out_)
        return -1;
    if (lost_) {
        program_.stop();
        timed_out_ = true;
        refuse_after_loss("the end of the program");
        return -1;
    }
    Program::Exit exit = program_.wait_exit(Clock::now() + timeout);
    if (exit.how == Program::Exit::How::timed_out) {
        timed_out_ = true;
        fail_waiting("it did not end within " + std::to_string(timeout.count()) + " ms; killed",
                     timeout);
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
