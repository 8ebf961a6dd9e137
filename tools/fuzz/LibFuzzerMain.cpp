/*
 * Hands libFuzzer's inputs to FuzzOneInput and returns its result.
 */
#include "tools/fuzz/FuzzProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOneInput(data, size); }
