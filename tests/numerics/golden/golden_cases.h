// Golden cases of the five kernels: one call's operands and its results, as
// binary32 bit patterns, read from and written to a text file
// (tests/numerics/golden/kernel_cases.txt). A case is a block of lines:
//
//   case RRR label…              the kernel (coefficients, signal, histories)
//   shape nb na M N Rx Ry p q    sizes and start positions
//   b …, a …, x …                a[0] included: the front makes the scale
//   input-history …, output-history …
//   output …                     the results
//   input-history-after …, output-history-after …
//   positions-after p q
//   end
//
// Each value is its bit pattern in hex (3f800000 is 1.0); a complex value is
// re:im. Arrays are column-major, as the kernels take them.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "numerics/targets.h"

namespace golden {

struct Case {
  std::string kernel;  // "RRR", "RRC", "RCC", "CRC" or "CCC"
  std::string label;
  std::uint32_t nb = 0, na = 0, M = 0, N = 0, Rx = 0, Ry = 0, p = 0, q = 0;
  // Bit patterns, a complex value as two words (re, im).
  std::vector<std::uint32_t> b, a, x, inputHistory, outputHistory;
  std::vector<std::uint32_t> output, inputHistoryAfter, outputHistoryAfter;
  std::uint32_t pAfter = 0, qAfter = 0;
};

// The case with its results from these kernels: the front (realFront or
// complexFront) on a[0], then the case's kernel. Needs a host call scope
// (the fronts ask the host's NaN test).
Case run(const Case& inputs, const KernelTable& kernels);

// Throws std::runtime_error naming the line for anything malformed.
std::vector<Case> read(std::istream& in);
void write(std::ostream& out, const Case& c);

}  // namespace golden
