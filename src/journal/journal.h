// The journal: the record, in the system log, of every command sent to the
// PBX that can change the node, and of each menu's opening and end. The
// command line opens it with what only it knows (who, on which terminal,
// in which face); the menu's dispatch and the action run's send record
// each change just before its command goes out, so that a run killed
// outright still leaves its line, and a change that then fails adds a
// line saying how.
//
// Each line goes through syslog(3): tag kedo2-tune, facility user. A
// change is at priority notice, a change whose console failed at warning,
// a menu's opening and end at info. Logging never stops or changes the
// program: with no system log socket, or one that does not take the line
// at once, the line is dropped, and nothing of it reaches stdout or
// stderr. No console inherits the log's descriptor: it is open only while
// a line is sent.
#pragma once

#include "console/console.h"

#include <cstddef>

// Where the changes come from.
enum class JournalFace { menu, action_run };

// Whether this program keeps the journal: false for the demo, whose
// changes are the simulator's, and in a build made without it (the CMake
// setting KEDO2_SYSLOG). Decided when the program is built.
[[nodiscard]] bool journal_kept();

// Room for the path of a terminal.
inline constexpr std::size_t terminal_name_size = 128;

// Starts the record of this run: `user` in format_user's words (already
// escaped), `terminal` the path of the terminal or null for none. Until
// then, and always where journal_kept() is false, the functions below do
// nothing.
void open_journal(const char* user, const char* terminal, JournalFace face);

// `command` is about to go out to the PBX: a line at notice with its
// words (CommandText::change), when it can change the node; a read leaves
// none.
void journal_change(const CommandText& command);

// The change by `command`, sent, has failed: a line at warning that ends
// with "failed: " and `failure` (how, in describe_console_end's words, or
// the read-back's). Nothing for a read.
void journal_change_failed(const CommandText& command, const char* failure);

// A menu has opened, and has ended with exit status `status`: lines at
// info. A menu ended by a signal leaves no end.
void journal_menu_opened();
void journal_menu_ended(int status);
