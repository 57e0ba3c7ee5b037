// The direct-form I recursion, written once for all five kernels:
//
//   y[n] = s · (b[0]·x[n] + … + b[nb−1]·x[n−nb+1] − a[1]·y[n−1] − … − a[na−1]·y[n−na+1])
//
// Every channel starts from the caller's positions; each sum is built term by
// term in increasing k, one rounded operation at a time, in exactly this
// order. Histories are circular: slot p of the input history receives the
// current sample, slot q of the output history holds the oldest output and
// receives the new one. Must be compiled with -ffp-contract=off.
#pragma once

#include <cstdint>

#include "numerics/kernel_terms.h"

template <class Coefficient, class Sample, class History, class Scale>
void directFormI(History* output, History* inputHistory, History* outputHistory,
                 const Coefficient* b, const Coefficient* a, const Sample* x, Scale scale,
                 bool applyScale, std::uint32_t& inputPosition, std::uint32_t& outputPosition,
                 std::uint32_t nb, std::uint32_t na, std::uint32_t M, std::uint32_t N,
                 std::uint32_t Rx, std::uint32_t Ry) {
  if (N == 0) {
    inputPosition = 0;
    outputPosition = 0;
    return;
  }
  std::uint32_t p = inputPosition;
  std::uint32_t q = outputPosition;
  for (std::uint32_t c = 0; c < N; ++c) {
    p = inputPosition;
    q = outputPosition;
    History* xh = inputHistory + c * Rx;
    History* yh = outputHistory + c * Ry;
    for (std::uint32_t n = 0; n < M; ++n) {
      const std::uint32_t j = c * M + n;
      store(xh[p], x[j]);
      History sum = term(b[0], xh[p]);
      for (std::uint32_t k = 1, r = p; k < nb; ++k) {
        r = (r == 0) ? nb - 1 : r - 1;
        sum = add(sum, term(b[k], xh[r]));
      }
      p = (p + 1 > nb - 1) ? 0 : p + 1;
      for (std::uint32_t k = 1, r = q; k < na; ++k) {
        r = (r == 0) ? na - 2 : r - 1;
        sum = subtract(sum, term(a[k], yh[r]));
      }
      output[j] = applyScale ? scaled(scale, sum) : sum;
      if (na != 1) {
        yh[q] = output[j];
        q = (q + 1 > na - 2) ? 0 : q + 1;
      }
    }
  }
  inputPosition = p;
  outputPosition = q;
}
