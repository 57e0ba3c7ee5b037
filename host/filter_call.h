// One call of the filter plug-in, seen from the host: its seven inputs, its
// five outputs, and the step from one call to the next. Outputs 1-4 (the
// histories and positions) become inputs 3-6 of the next call, which then
// continues the filter exactly where this one stopped.
#pragma once

#include <array>
#include <cstdint>

#include "host/loader.h"
#include "host/zq_array.h"

namespace zq {

struct FilterOutputs;

// Inputs 0-6, in the order the plug-in takes them.
struct ZQ_API FilterInputs {
  ArrayPtr b;               // single, nb coefficients
  ArrayPtr a;               // single, na coefficients
  ArrayPtr signal;          // single, samples x channels
  ArrayPtr inputHistory;    // single, at least nb rows x channels
  ArrayPtr outputHistory;   // single, at least na - 1 rows x channels
  ArrayPtr inputPosition;   // double scalar
  ArrayPtr outputPosition;  // double scalar

  // b and a with zero histories for `channels` channels (real, nb and na - 1
  // rows) and both positions 0: the filter at rest. The signal is left empty
  // for the caller to give.
  static FilterInputs atRest(ArrayPtr b, ArrayPtr a, std::uint64_t channels);

  // The handles in input order; every input must be there.
  std::array<const zqArray_tag*, 7> handles() const;
  FilterInputs clone() const;

  // One call with five output slots, as a host makes it.
  CallResult call(const Plugin& plugin, const CallOptions& options = {}) const;
  // The same call, its outputs by name.
  FilterOutputs filter(const Plugin& plugin, const CallOptions& options = {}) const;
};

// Outputs 0-4 of one call, owned by the caller.
struct ZQ_API FilterOutputs {
  ArrayPtr signal;          // the filtered signal, the shape of input 2
  ArrayPtr inputHistory;    // the updated input history
  ArrayPtr outputHistory;   // the updated output history
  ArrayPtr inputPosition;   // the new input position, a double scalar
  ArrayPtr outputPosition;  // the new output position, a double scalar
  CallStats stats;

  // Takes a call's first five outputs; std::logic_error when the plug-in left
  // one of them empty.
  static FilterOutputs from(CallResult result);

  // Moves the histories and positions into inputs 3-6 of `next`, so that it
  // continues this call's filter. The filtered signal stays here.
  void carryInto(FilterInputs& next);
};

// The history row a position names, decoded by the rule the plug-in reads
// inputs 5 and 6 with (truncated toward zero, then its low 32 bits), from the
// real part of a double array's first element. std::invalid_argument for
// anything else.
ZQ_API std::uint32_t positionOf(const Array& position);

// How filter results compare: the same bit pattern, or both NaN (a NaN may
// stand for any NaN arithmetic produced).
ZQ_API bool sameBits(float expected, float actual);

}  // namespace zq
