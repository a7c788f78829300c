// What the fuzz targets share: a check that stops the run with a message,
// which libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                \
    do {                                                                          \
        if (!(condition)) {                                                       \
            (void)std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__,     \
                               __LINE__, #condition);                             \
            (void)std::fprintf(stderr, __VA_ARGS__);                              \
            (void)std::fputc('\n', stderr);                                       \
            std::abort();                                                         \
        }                                                                         \
    } while (0)
