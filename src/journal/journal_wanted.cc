// Whether this program keeps the journal, fixed when it is built: the demo
// and the test programs do not.
#include "journal/journal_wanted.h"

#ifndef KEDO2_KEEPS_JOURNAL
#error "KEDO2_KEEPS_JOURNAL must be 1 or 0"
#endif

extern const bool journal_wanted = KEDO2_KEEPS_JOURNAL != 0;
