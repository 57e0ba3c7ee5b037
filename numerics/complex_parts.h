// Complex binary32 values between the interleaved layout of ComplexSingle
// arrays (re, im, re, im, ...) and separate real and imaginary parts. The
// values are moved, never computed: every bit pattern (signalling NaNs with
// their payloads, -0.0, subnormals) arrives unchanged.
#pragma once

#include <cstddef>

// count values from re and im into 2·count floats of pairs. A null im gives
// +0.0 imaginary parts.
void interleaveParts(const float* re, const float* im, std::size_t count, float* pairs);

// count values from 2·count floats of pairs into re and im.
void splitParts(const float* pairs, std::size_t count, float* re, float* im);
