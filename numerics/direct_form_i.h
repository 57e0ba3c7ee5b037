// The direct-form I recursion, written once for all five kernels:
//
//   y[n] = s · (b[0]·x[n] + … + b[nb−1]·x[n−nb+1] − a[1]·y[n−1] − … − a[na−1]·y[n−na+1])
//
// Every channel starts from the caller's positions; each sum is built term by
// term in increasing k, one rounded operation at a time, in exactly this
// order. Histories are circular: slot p of the input history receives the
// current sample, slot q of the output history holds the oldest output and
// receives the new one. Must be compiled with -ffp-contract=off.
//
// The values may be single channels, lanes holding a group of channels
// (numerics/lanes/channel_group.h) or a few channels side by side
// (numerics/lanes/side_by_side.h); the numerator walk also runs on lanes of
// consecutive samples (numerics/lanes/sample_lanes.h). Either way each lane
// gets exactly the operations written here, in this order.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "numerics/kernel_terms.h"

// A kernel's operands as the caller passed them (numerics/kernels.h), but
// for the positions.
template <class Coefficient, class Sample, class History, class Scale>
struct KernelCall {
  using CoefficientType = Coefficient;
  using SampleType = Sample;
  using HistoryType = History;
  using ScaleType = Scale;

  History* output;
  History* inputHistory;
  History* outputHistory;
  const Coefficient* b;
  const Coefficient* a;
  const Sample* x;
  Scale scale;
  bool applyScale;
  std::uint32_t nb, na, M, N, Rx, Ry;
};

using CallRRR = KernelCall<float, float, float, float>;
using CallRRC = KernelCall<float, float, ComplexSingle, float>;
using CallRCC = KernelCall<float, ComplexSingle, ComplexSingle, float>;
using CallCRC = KernelCall<ComplexSingle, float, ComplexSingle, ComplexSingle>;
using CallCCC = KernelCall<ComplexSingle, ComplexSingle, ComplexSingle, ComplexSingle>;

// --- The slot rules ---------------------------------------------------------
// Each history column is circular over its used slots 0 … length−1 (nb for
// the input history, na−1 for the output history). The walk down wraps from
// 0 to the last slot; the step up goes from the last slot, or from a start
// position beyond it, to 0. A start beyond the used slots is itself written
// once, by the first sample, which reads the slots below it.
constexpr std::uint32_t slotBefore(std::uint32_t r, std::uint32_t length) {
  return (r == 0) ? length - 1 : r - 1;
}
constexpr std::uint32_t slotAfter(std::uint32_t p, std::uint32_t length) {
  return (p + 1 > length - 1) ? 0 : p + 1;
}
// The slots of each column a call reads or writes: the used ones, and a
// start position beyond them.
constexpr std::uint32_t inputSlotsUsed(std::uint32_t nb, std::uint32_t p) {
  return p + 1 > nb ? p + 1 : nb;
}
constexpr std::uint32_t outputSlotsUsed(std::uint32_t na, std::uint32_t q) {
  if (na == 1) return 0;
  return q + 1 > na - 1 ? q + 1 : na - 1;
}

// Whether the recursion holds a value type's two newest outputs in
// registers (see DirectFormI): single values always; lanes as their target
// says (numerics/lanes/float_lanes.h).
template <class History>
constexpr bool holdsNewestOutputs() {
  if constexpr (requires { History::holdsNewestOutputs; }) {
    return History::holdsNewestOutputs;
  } else {
    return true;
  }
}

// b[0]·(slot p) + b[1]·(the slot before) + … + b[nb−1]·(…), in increasing k:
// the numerator of the sample just stored at slot p.
template <class Coefficient, class Slots>
[[gnu::always_inline]] inline auto feedForwardSum(const Coefficient* b, const Slots& slots,
                                                  std::uint32_t p, std::uint32_t nb) {
  auto sum = term(b[0], slots[p]);
  for (std::uint32_t k = 1, r = p; k < nb; ++k) {
    r = slotBefore(r, nb);
    sum = add(sum, term(b[k], slots[r]));
  }
  return sum;
}

template <class Sum, class Scale>
[[gnu::always_inline]] inline Sum outputOf(const Sum& sum, const Scale& scale, bool applyScale) {
  return applyScale ? scaled(scale, sum) : sum;
}

// One channel, or one group of channels in lanes, through a call: the slots
// of its two histories and the positions in them. Where the value type
// allows (holdsNewestOutputs), the two newest outputs (slots q−1 and q−2)
// are also held, with a[1] and a[2], so that the next sample's first
// feedback terms, a[1]·y[n−1] and a[2]·y[n−2], do not wait for a store and a
// load. The per-sample steps are always inlined, so that lane values stay in
// registers.
template <class Coefficient, class Scale, class InputSlots, class OutputSlots>
class DirectFormI {
 public:
  using History = std::remove_cvref_t<decltype(std::declval<InputSlots&>()[0])>;

  DirectFormI(const Coefficient* b, const Coefficient* a, Scale scale, bool applyScale,
              std::uint32_t nb, std::uint32_t na, InputSlots inputSlots, OutputSlots outputSlots,
              std::uint32_t p, std::uint32_t q)
      : b_(b),
        a_(a),
        scale_(scale),
        applyScale_(applyScale),
        nb_(nb),
        na_(na),
        inputSlots_(inputSlots),
        outputSlots_(outputSlots),
        p_(p),
        q_(q) {
    if (holdsNewest && na_ != 1) {
      heldCoefficients_[0] = a_[1];
      if (na_ > 2) heldCoefficients_[1] = a_[2];
      loadNewest();
    }
  }

  std::uint32_t inputPosition() const { return p_; }
  std::uint32_t outputPosition() const { return q_; }

  static constexpr bool holdsNewest = holdsNewestOutputs<History>();

  // Samples x[0 … count−1] into output[0 … count−1].
  template <class Signal, class Output>
  void run(const Signal& x, const Output& output, std::uint32_t count) {
    runSums([&x](DirectFormI& f, std::uint32_t n)
                __attribute__((always_inline)) { return f.feedForward(x[n]); },
            output, count);
  }

  // Samples whose numerators were formed apart (sums[n]), their inputs
  // accepted apart.
  template <class Sums, class Output>
  void runFeedback(const Sums& sums, const Output& output, std::uint32_t count) {
    runSums([&sums](DirectFormI&, std::uint32_t n) __attribute__((always_inline)) { return sums[n]; },
            output, count);
  }

  // Stores a sample at the input position and moves the position on.
  // Returns the slot it used.
  template <class Sample>
  [[gnu::always_inline]] std::uint32_t accept(const Sample& x) {
    const std::uint32_t slot = p_;
    store(inputSlots_[slot], x);
    p_ = slotAfter(p_, nb_);
    return slot;
  }

  // The nb−1 inputs before the next sample, oldest first: put(i, value) for
  // i = 0 … nb−2.
  template <class Put>
  void pastInputs(const Put& put) const {
    for (std::uint32_t k = 1, r = p_; k < nb_; ++k) {
      r = slotBefore(r, nb_);
      put(nb_ - 1 - k, inputSlots_[r]);
    }
  }

  // From an input position inside the used slots: accepts x[0 … count−1]
  // into the input history as run() would, storing only the last nb of them
  // (no later sample reads the others).
  template <class Signal>
  void acceptAll(const Signal& x, std::uint32_t count) {
    const std::uint32_t kept = count < nb_ ? count : nb_;
    p_ = (p_ + (count - kept) % nb_) % nb_;
    for (std::uint32_t n = count - kept; n < count; ++n) accept(x[n]);
  }

  template <class Sample>
  [[gnu::always_inline]] History feedForward(const Sample& x) {
    return feedForwardSum(b_, inputSlots_, accept(x), nb_);
  }

  // sum − a[1]·y[n−1] − … − a[na−1]·y[n−na+1], walking down from slot q,
  // then the scale: the output, which then takes slot q.
  [[gnu::always_inline]] History feedback(History sum) {
    if (na_ == 1) return outputOf(sum, scale_, applyScale_);
    const std::uint32_t length = na_ - 1;
    if constexpr (!holdsNewest) {
      for (std::uint32_t k = 1, r = q_; k < na_; ++k) {
        r = slotBefore(r, length);
        sum = subtract(sum, term(a_[k], outputSlots_[r]));
      }
      const History y = outputOf(sum, scale_, applyScale_);
      outputSlots_[q_] = y;
      q_ = slotAfter(q_, length);
      return y;
    }
    sum = subtract(sum, term(heldCoefficients_[0], newest_[0]));
    if (na_ > 2) sum = subtract(sum, term(heldCoefficients_[1], newest_[1]));
    for (std::uint32_t k = 3, r = slotBefore(slotBefore(q_, length), length); k < na_; ++k) {
      r = slotBefore(r, length);
      sum = subtract(sum, term(a_[k], outputSlots_[r]));
    }
    const History y = outputOf(sum, scale_, applyScale_);
    outputSlots_[q_] = y;
    const bool beyondUsedSlots = q_ > length - 1;
    q_ = slotAfter(q_, length);
    if (beyondUsedSlots) {
      // The next sample reads the last used slots, not this output.
      loadNewest();
    } else {
      newest_[1] = newest_[0];
      newest_[0] = y;
    }
    return y;
  }

 private:
  // output[n] = feedback(sumOf(*this, n)) for n < count, on a copy that
  // nothing the loop stores can alias.
  template <class SumOf, class Output>
  void runSums(const SumOf& sumOf, const Output& output, std::uint32_t count) {
    DirectFormI local = *this;
    if constexpr (holdsNewest) {
      // Orders of one and two (first-order sections, biquads) inside their
      // used slots: the two held outputs are the whole output history.
      if ((na_ == 2 || na_ == 3) && q_ < na_ - 1) {
        if (na_ == 2) {
          applyScale_ ? local.template runHeld<false, true>(sumOf, output, count)
                      : local.template runHeld<false, false>(sumOf, output, count);
        } else {
          applyScale_ ? local.template runHeld<true, true>(sumOf, output, count)
                      : local.template runHeld<true, false>(sumOf, output, count);
        }
        *this = local;
        return;
      }
    }
    for (std::uint32_t n = 0; n < count; ++n) output[n] = local.feedback(sumOf(local, n));
    *this = local;
  }

  // feedback() for na = 2 (TwoTerms false) or 3 from a position inside the
  // used slots: the same operations in the same order on the held outputs,
  // with the slots written once at the end, as the walk would have left
  // them. Without a store and a slot walk per sample, nothing but the
  // recursion itself stands between one output and the next.
  template <bool TwoTerms, bool Scaled, class SumOf, class Output>
  void runHeld(const SumOf& sumOf, const Output& output, std::uint32_t count) {
    if (count == 0) return;
    const Coefficient a1 = heldCoefficients_[0], a2 = heldCoefficients_[1];
    const Scale scale = scale_;
    History newest = newest_[0], before = newest_[1];
    for (std::uint32_t n = 0; n < count; ++n) {
      History sum = subtract(sumOf(*this, n), term(a1, newest));
      if constexpr (TwoTerms) sum = subtract(sum, term(a2, before));
      const History y = outputOf(sum, scale, Scaled);
      output[n] = y;
      before = newest;
      newest = y;
    }
    const std::uint32_t length = na_ - 1;
    q_ = (q_ + count % length) % length;
    const std::uint32_t last = slotBefore(q_, length);
    outputSlots_[last] = newest;
    if (TwoTerms && count > 1) outputSlots_[slotBefore(last, length)] = before;
    newest_[0] = newest;
    newest_[1] = before;
  }

  void loadNewest() {
    const std::uint32_t length = na_ - 1;
    newest_[0] = outputSlots_[slotBefore(q_, length)];
    newest_[1] = outputSlots_[slotBefore(slotBefore(q_, length), length)];
  }

  const Coefficient* b_;
  const Coefficient* a_;
  Scale scale_;
  bool applyScale_;
  std::uint32_t nb_, na_;
  InputSlots inputSlots_;
  OutputSlots outputSlots_;
  std::uint32_t p_, q_;
  History newest_[2]{};  // slots q−1 and q−2, when na ≥ 2
  // a[1] and a[2], held too: reloading them after each output is stored
  // can make the processor wait for that store.
  Coefficient heldCoefficients_[2]{};
};

// The channel loop. Every channel starts from the caller's positions, and
// the positions are left where the last channel ends (all end alike); with
// no channels both become 0. filterChannels(call, c, p, q) filters channel
// c and possibly more after it from p and q, leaves in p and q where they
// end, and returns how many channels it took.
template <class Call, class FilterChannels>
void directFormI(const Call& call, std::uint32_t& inputPosition, std::uint32_t& outputPosition,
                 FilterChannels&& filterChannels) {
  if (call.N == 0) {
    inputPosition = 0;
    outputPosition = 0;
    return;
  }
  // No samples: the positions stay as passed and no buffer is touched, not
  // even the history slots a channel would start from.
  if (call.M == 0) return;
  std::uint32_t p = inputPosition;
  std::uint32_t q = outputPosition;
  for (std::uint32_t c = 0; c < call.N;) {
    p = inputPosition;
    q = outputPosition;
    c += filterChannels(call, c, p, q);
  }
  inputPosition = p;
  outputPosition = q;
}

// The recursion on channel c alone, on the caller's buffers.
template <class Call>
std::uint32_t filterChannel(const Call& call, std::uint32_t c, std::uint32_t& p, std::uint32_t& q) {
  DirectFormI channel(call.b, call.a, call.scale, call.applyScale, call.nb, call.na,
                      call.inputHistory + c * call.Rx, call.outputHistory + c * call.Ry, p, q);
  channel.run(call.x + c * call.M, call.output + c * call.M, call.M);
  p = channel.inputPosition();
  q = channel.outputPosition();
  return 1;
}
