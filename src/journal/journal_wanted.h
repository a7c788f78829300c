// Whether the program being built keeps the journal (journal.h): each
// program defines it, in journal_wanted.cc, from KEDO2_KEEPS_JOURNAL.
#pragma once

extern const bool journal_wanted;
