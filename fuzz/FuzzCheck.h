// The fuzz targets' assertion: a broken invariant names itself in the log, then stops the run, so
// that libFuzzer keeps the input as a finding. It holds in every build, NDEBUG or not.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (false)
