// A typed number's kind by name, for the fuzz targets' messages.
#pragma once

#include "driver/levels.h"

inline const char* name(Typed kind)
{
    switch (kind) {
    case Typed::nothing_read:
        return "nothing_read";
    case Typed::empty:
        return "empty";
    case Typed::not_a_number:
        return "not_a_number";
    case Typed::number:
        return "number";
    }
    return "?";
}
