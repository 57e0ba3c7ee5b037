// The sections of a cascade pipelined across lanes (numerics/pipelined_sections.h)
// on one target's registers, for real values or complex ones (each lane's
// real and imaginary parts in two registers, the ring's rows in two
// parts). Lane j = c·S + k holds section k of channel c;
// lanes beyond N·S carry zero coefficients and feed nothing back.
//
// The block in three parts, every section's samples in order:
//   fill   section k alone filters its samples 0 … d·(S−1−k) − 1, one
//          section after another (the last section none);
//   steady at steps t = d·(S−1) … M−1 every lane filters its section's
//          sample t − d·k at once;
//   drain  section k alone filters its samples M − d·k … M − 1.
// In the steady part every lane's position is one shared position: lane k's
// history slot r is kept at index r + d·k of the lane copies, so that the
// one slot walk of DirectFormI is each lane's own walk. A step's outputs go
// to a ring of d rows, one float to the right, and the channels' inputs of
// d steps later over their heads: that row is the input of the step d
// later, written long enough before it that the load waits for no store
// in flight.
#pragma once

#include <cstdint>

#include "numerics/direct_form_i.h"
#include "numerics/lanes/float_lanes.h"
#include "numerics/pipelined_sections.h"

namespace pipelined {

// Section k of channel c through samples in[0 … count−1] into out[…], alone,
// from positions p and q, which it leaves where it ends: the RRR or RCC
// kernel's recursion on the scalar target, compiled once for every target
// (numerics/pipelined_sections.cpp).
void runAlone(const SectionsCall& call, std::uint32_t k, std::uint32_t c, const float* in,
              float* out, std::uint32_t count, std::uint32_t& p, std::uint32_t& q);
void runAlone(const ComplexSectionsCall& call, std::uint32_t k, std::uint32_t c,
              const ComplexSingle* in, ComplexSingle* out, std::uint32_t count, std::uint32_t& p,
              std::uint32_t& q);

// Lanes from W values by part, and back: re[j] (and im[j]) is lane j.
template <class L>
[[gnu::always_inline]] inline L lanesOfParts(const float* re, const float* im) {
  if constexpr (ComplexPair<L>) {
    return L{decltype(L::re)::load(re), decltype(L::re)::load(im)};
  } else {
    static_cast<void>(im);
    return L::load(re);
  }
}
template <class L>
[[gnu::always_inline]] inline void partsOfLanes(const L& v, float* re, float* im) {
  if constexpr (ComplexPair<L>) {
    v.re.store(re);
    v.im.store(im);
  } else {
    static_cast<void>(im);
    v.store(re);
  }
}
// One value into, or out of, place j of the parts.
template <class Value>
[[gnu::always_inline]] inline void put(float* re, float* im, std::uint32_t j, const Value& v) {
  if constexpr (ComplexPair<Value>) {
    re[j] = v.re;
    im[j] = v.im;
  } else {
    static_cast<void>(im);
    re[j] = v;
  }
}
template <class Value>
[[gnu::always_inline]] inline Value got(const float* re, const float* im, std::uint32_t j) {
  if constexpr (ComplexPair<Value>) {
    return {re[j], im[j]};
  } else {
    static_cast<void>(im);
    return re[j];
  }
}

// Position `from` moved `by` slots along a column of `length` used slots
// (by may be negative); a column that has none stays where it is.
[[gnu::always_inline]] static inline std::uint32_t moved(std::uint32_t from, std::int64_t by, std::uint32_t length) {
  if (length == 0) return from;
  const std::int64_t n = static_cast<std::int64_t>(length);
  return static_cast<std::uint32_t>(((static_cast<std::int64_t>(from) + by) % n + n) % n);
}

// Nb and Na, when not 0, are the call's nb and na known to the compiler,
// which then unrolls each step's walk over the slots.
template <class Isa, unsigned Registers, class Value, std::uint32_t Nb = 0, std::uint32_t Na = 0>
void runPipelined(SectionsCallOf<Value>& call) {
  using Part = FloatLanes<Isa, Registers>;
  using L = Lanes<Isa, Registers, Value>;
  constexpr std::uint32_t W = L::width;
  constexpr std::uint32_t d = kSectionSkew;
  const std::uint32_t S = call.S, N = call.N, M = call.M;
  const std::uint32_t nb = Nb != 0 ? Nb : call.nb, na = Na != 0 ? Na : call.na;
  const std::uint32_t used = N * S;
  const std::uint32_t outputLength = na - 1;
  const std::uint32_t t0 = d * (S - 1);
  const std::uint32_t p0 = call.inputPosition, q0 = call.outputPosition;
  auto lane = [S](std::uint32_t c, std::uint32_t k) { return c * S + k; };

  // Fill: section k's samples 0 … d·(S−1−k) − 1, kept per lane for the
  // next section and for the ring.
  Value early[W][d * W];
  for (std::uint32_t c = 0; c < N; ++c) {
    for (std::uint32_t k = 0; k + 1 < S; ++k) {
      std::uint32_t p = p0, q = q0;
      const Value* in = k == 0 ? call.x + c * M : early[lane(c, k - 1)];
      runAlone(call, k, c, in, early[lane(c, k)], d * (S - 1 - k), p, q);
    }
  }

  // The lanes: coefficients, scale, and the history slots rotated by d·k.
  alignas(64) float column[W];
  alignas(64) float columnIm[W];
  auto partOf = [&](auto valueOf) {
    for (std::uint32_t j = 0; j < W; ++j) column[j] = j < used ? valueOf(j / S, j % S) : 0.0f;
    return Part::load(column);
  };
  auto lanesOf = [&](auto valueOf) {
    for (std::uint32_t j = 0; j < W; ++j) {
      put(column, columnIm, j, j < used ? valueOf(j / S, j % S) : Value{});
    }
    return lanesOfParts<L>(column, columnIm);
  };
  Part b[kPipelinedSlots], a[kPipelinedSlots];
  for (std::uint32_t i = 0; i < nb; ++i) {
    b[i] = partOf([&](std::uint32_t, std::uint32_t k) { return call.sections[k].b[i]; });
  }
  for (std::uint32_t i = 0; i < na; ++i) {
    a[i] = partOf([&](std::uint32_t, std::uint32_t k) { return call.sections[k].a[i]; });
  }
  const Part scale = partOf([&](std::uint32_t, std::uint32_t k) { return call.sections[k].scale; });
  L xh[kPipelinedSlots], yh[kPipelinedSlots];
  for (std::uint32_t i = 0; i < nb; ++i) {
    xh[i] = lanesOf([&](std::uint32_t c, std::uint32_t k) {
      const PipelinedSectionOf<Value>& s = call.sections[k];
      return s.inputHistory[c * s.Rx + moved(i, -std::int64_t{d} * k, nb)];
    });
  }
  for (std::uint32_t i = 0; i < outputLength; ++i) {
    yh[i] = lanesOf([&](std::uint32_t c, std::uint32_t k) {
      const PipelinedSectionOf<Value>& s = call.sections[k];
      return s.outputHistory[c * s.Ry + moved(i, -std::int64_t{d} * k, outputLength)];
    });
  }
  DirectFormI lanes(b, a, scale, call.applyScale, nb, na, xh, yh, moved(p0, t0, nb),
                    moved(q0, t0, outputLength));

  // The ring, as the d steps before the first steady one left it: section
  // k's output at step s is its sample s − d·k, from the fill, and each
  // channel's head holds its input of step s + d, where the block has one.
  constexpr std::uint32_t row = W + 1;
  alignas(64) float ring[d][row] = {};
  alignas(64) float ringIm[ComplexPair<Value> ? d : 1][row] = {};
  auto imagRow = [&ringIm](std::uint32_t s) { return ringIm[ComplexPair<Value> ? s % d : 0]; };
  for (std::uint32_t s = t0 - d; s < t0; ++s) {
    for (std::uint32_t c = 0; c < N; ++c) {
      for (std::uint32_t k = 0; k + 1 < S; ++k) {
        put(ring[s % d], imagRow(s), 1 + lane(c, k), early[lane(c, k)][s - d * k]);
      }
      if (s + d < M) put(ring[s % d], imagRow(s), lane(c, 0), call.x[c * M + s + d]);
    }
  }

  // Steady: a step's last sections give the outputs of sample t − d·(S−1);
  // its row then takes the heads of step t + d, so that the row is written
  // d steps before it is read back whole. On a copy of the lanes that no
  // store of the loop can alias, so that the held outputs stay in
  // registers.
  {
    auto local = lanes;
    for (std::uint32_t t = t0; t < M; ++t) {
      float* const r = ring[t % d];
      float* const ri = imagRow(t);
      const L y = local.feedback(local.feedForward(lanesOfParts<L>(r, ri)));
      partsOfLanes(y, r + 1, ri + 1);
      for (std::uint32_t c = 0; c < N; ++c) {
        call.output[c * M + t - t0] = got<Value>(r, ri, lane(c, S));
      }
      if (t + d < M) {
        for (std::uint32_t c = 0; c < N; ++c) put(r, ri, lane(c, 0), call.x[c * M + t + d]);
      }
    }
    lanes = local;
  }

  // The histories back in their columns, each in its own slots.
  for (std::uint32_t i = 0; i < nb; ++i) {
    partsOfLanes(xh[i], column, columnIm);
    for (std::uint32_t j = 0; j < used; ++j) {
      const std::uint32_t c = j / S, k = j % S;
      const PipelinedSectionOf<Value>& s = call.sections[k];
      s.inputHistory[c * s.Rx + moved(i, -std::int64_t{d} * k, nb)] = got<Value>(column, columnIm, j);
    }
  }
  for (std::uint32_t i = 0; i < outputLength; ++i) {
    partsOfLanes(yh[i], column, columnIm);
    for (std::uint32_t j = 0; j < used; ++j) {
      const std::uint32_t c = j / S, k = j % S;
      const PipelinedSectionOf<Value>& s = call.sections[k];
      s.outputHistory[c * s.Ry + moved(i, -std::int64_t{d} * k, outputLength)] =
          got<Value>(column, columnIm, j);
    }
  }

  // Drain: section k's last d·k samples, from the ring's last d outputs of
  // section k − 1 and that section's own drain.
  const std::uint32_t pEnd = lanes.inputPosition(), qEnd = lanes.outputPosition();
  Value late[2][d * W];
  for (std::uint32_t c = 0; c < N; ++c) {
    for (std::uint32_t k = 1; k < S; ++k) {
      Value* const in = late[k % 2];
      const Value* const before = late[(k - 1) % 2];
      for (std::uint32_t n = 0; n < d; ++n) {
        in[n] = got<Value>(ring[(M - d + n) % d], imagRow(M - d + n), 1 + lane(c, k - 1));
      }
      for (std::uint32_t n = d; n < d * k; ++n) in[n] = before[n - d];
      std::uint32_t p = moved(pEnd, -std::int64_t{d} * k, nb);
      std::uint32_t q = moved(qEnd, -std::int64_t{d} * k, outputLength);
      Value* const out = k + 1 == S ? call.output + c * M + M - d * k : in;
      runAlone(call, k, c, in, out, d * k, p, q);
    }
  }
  call.inputPosition = pEnd;
  call.outputPosition = qEnd;
}

template <class Isa, unsigned Registers, class Value>
void runPipelinedOrders(SectionsCallOf<Value>& call) {
  if (call.nb == 3 && call.na == 3) {
    runPipelined<Isa, Registers, Value, 3, 3>(call);  // biquads
  } else if (call.nb == 2 && call.na == 2) {
    runPipelined<Isa, Registers, Value, 2, 2>(call);  // first-order sections
  } else {
    runPipelined<Isa, Registers, Value>(call);
  }
}

// The entries a target's lane table publishes: one register of lanes (a
// register per part for complex values), or two.
template <class Isa, class Value>
void runPipelinedOn(SectionsCallOf<Value>& call) {
  if (call.N * call.S <= Isa::width) {
    runPipelinedOrders<Isa, 1>(call);
  } else {
    runPipelinedOrders<Isa, 2>(call);
  }
}

}  // namespace pipelined
