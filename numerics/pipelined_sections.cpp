/*
 * Runs a cascade of sections over a block, either through the target's pipelined routine or one
 * section and one channel at a time. Both runSections overloads pick their own routine pointer,
 * null without lanes, and share one template that makes the choice. The sequential path hands each
 * channel to runAlone, which carries the history positions in and out by reference.
 */
#include "numerics/pipelined_sections.h"

#include "numerics/lanes/lane_table.h"
#include "numerics/lanes/pipelined_lanes.h"
#include "numerics/targets.h"

namespace pipelined {
namespace {

template <class Value>
void runOne(const SectionsCallOf<Value>& call, std::uint32_t k, std::uint32_t c, const Value* in,
            Value* out, std::uint32_t count, std::uint32_t& p, std::uint32_t& q) {
  const PipelinedSectionOf<Value>& s = call.sections[k];
  DirectFormI section(s.b, s.a, s.scale, call.applyScale, call.nb, call.na,
                      s.inputHistory + c * s.Rx, s.outputHistory + c * s.Ry, p, q);
  section.run(in, out, count);
  p = section.inputPosition();
  q = section.outputPosition();
}

}  // namespace

void runAlone(const SectionsCall& call, std::uint32_t k, std::uint32_t c, const float* in,
              float* out, std::uint32_t count, std::uint32_t& p, std::uint32_t& q) {
  runOne(call, k, c, in, out, count, p, q);
}
void runAlone(const ComplexSectionsCall& call, std::uint32_t k, std::uint32_t c,
              const ComplexSingle* in, ComplexSingle* out, std::uint32_t count, std::uint32_t& p,
              std::uint32_t& q) {
  runOne(call, k, c, in, out, count, p, q);
}

}  // namespace pipelined

namespace {

template <class Value>
void runAny(const Target& target, SectionsCallOf<Value>& call,
            void (*pipelined)(SectionsCallOf<Value>&)) {
  if (call.N == 0 || call.M == 0 || call.S == 0) return;
  // The slot limits are tested here because pipelinesSections is not given nb or na.
  if (pipelined != nullptr && call.nb <= kPipelinedSlots && call.na <= kPipelinedSlots &&
      pipelinesSections(target, call.N, call.S, call.M)) {
    pipelined(call);
    return;
  }
  std::uint32_t p = call.inputPosition, q = call.outputPosition;
  for (std::uint32_t k = 0; k < call.S; ++k) {
    // Section 0 reads the input; later ones filter the output in place, so sections must run in
    // order.
    const Value* in = k == 0 ? call.x : call.output;
    for (std::uint32_t c = 0; c < call.N; ++c) {
      // Each run advances p and q, so every channel restarts from the call's positions, which stay
      // unchanged until the loops end.
      p = call.inputPosition;
      q = call.outputPosition;
      pipelined::runAlone(call, k, c, in + c * call.M, call.output + c * call.M, call.M, p, q);
    }
  }
  call.inputPosition = p;
  call.outputPosition = q;
}

}  // namespace

// For S = 4 and N = 2 this needs 8 lanes and M of at least 25, since 8·(4 − 1) = 24.
bool pipelinesSections(const Target& target, std::uint32_t N, std::uint32_t S, std::uint32_t M) {
  if (target.lanes == nullptr || target.lanes->pipelined == nullptr) return false;
  // Every steady step after the fill, and one at least.
  return S >= 2 && N >= 1 && N * S <= target.lanes->pipelinedLanes && M > kSectionSkew * (S - 1);
}

void runSections(const Target& target, SectionsCall& call) {
  runAny(target, call, target.lanes != nullptr ? target.lanes->pipelined : nullptr);
}

void runSections(const Target& target, ComplexSectionsCall& call) {
  runAny(target, call, target.lanes != nullptr ? target.lanes->pipelinedComplex : nullptr);
}
