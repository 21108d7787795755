#pragma once
// What every fuzz target shares: a failed property ends the run with a
// message, so libFuzzer keeps the input and the replay test fails on it.
#include <cstdio>
#include <cstdlib>

#define ORVIK_FUZZ_CHECK(cond)                                                              \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);      \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
