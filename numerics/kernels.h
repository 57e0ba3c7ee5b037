// The five filter kernels, named by the type of the coefficients, the signal
// and the histories (R real, C complex), and their fronts. Every kernel takes
// the same sixteen parameters:
//
//   output      [M·N]   written; channel c at c·M
//   inputHist   [Rx·N]  read and written; column c at c·Rx, slots 0…nb−1 used
//   outputHist  [Ry·N]  read and written; column c at c·Ry, slots 0…na−2 used
//   b [nb], a [na]      read (a[0] only by the front)
//   x           [M·N]   read
//   scale, applyScale   from the front
//   inputPosition, outputPosition   read at each channel start, written once
//   nb, na, M, N, Rx, Ry
//
// Limits the caller guarantees: nb ≥ 1, na ≥ 1; Rx ≥ nb and p < Rx;
// Ry ≥ na−1 and q < Ry when na ≥ 2; every buffer count below 2^31.
#pragma once

#include <cstdint>

#include "numerics/complex_single.h"

struct RealScale {
  float scale;
  bool applyScale;
};
struct ComplexScale {
  ComplexSingle scale;
  bool applyScale;
};

// s = 1/a0 in binary32; applied unless it is exactly 1. Asks the host's NaN
// test once.
RealScale realFront(float a0);
// The same scale and the same choice, for work done outside a plug-in call
// (numerics/pipelined_sections.h), where the host's NaN test is not open.
RealScale realFrontOutsideCall(float a0);
// s = (1, +0)/a0 by the scaled division; applied unless it is (1, ±0). Asks
// the host's NaN test only when s.im is zero.
ComplexScale complexFront(ComplexSingle a0);

void kernelRRR(float* output, float* inputHistory, float* outputHistory, const float* b,
               const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry);
void kernelRRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry);
void kernelRCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const ComplexSingle* x, float scale,
               bool applyScale, std::uint32_t& inputPosition, std::uint32_t& outputPosition,
               std::uint32_t nb, std::uint32_t na, std::uint32_t M, std::uint32_t N,
               std::uint32_t Rx, std::uint32_t Ry);
void kernelCRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const float* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry);
void kernelCCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const ComplexSingle* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry);
