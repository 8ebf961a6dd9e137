#pragma once

#include <cstddef>
#include <cstdint>

// Runs one fuzz input against the engine's client-facing parsers; aborts when
// an invariant breaks. Used by the libFuzzer driver and by the regression test
// that replays the inputs kept in tests/ftp/fuzz-regressions.
int FuzzOneInput(const uint8_t* data, size_t size);
