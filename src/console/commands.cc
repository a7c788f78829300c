// Console commands as they are sent.
#include "console/console.h"

#include <cstdio>

// Copies a command's text and change words verbatim, cut to fit; a % in them is not expanded.
CommandText fixed_command(const ConsoleCommand& command)
{
    CommandText built{};
    (void)std::snprintf(built.text, sizeof built.text, "%s", command.text);
    // A read has null here, which %s must not get.
    if (command.change != nullptr)
        (void)std::snprintf(built.change, sizeof built.change, "%s", command.change);
    return built;
}
