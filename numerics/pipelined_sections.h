// A cascade of real coefficients over a real signal (the RRR kernel's
// types) or a complex one (the RCC kernel's) with its sections pipelined across the lanes of one register: section k of every
// channel in a lane of its own, skewed so that at step t the lane of
// section k filters its sample t − d·k from what the lane of section k − 1
// produced d steps earlier (d = kSectionSkew). The lane shift and the
// numerator of the next step stand off the feedback chain, so a step costs
// about one section's feedback latency, not S of them.
//
// Every lane performs exactly the operations the kernel performs for
// its section (numerics/direct_form_i.h, with per-lane coefficients), and
// the block's two ends are filled and drained one section at a time, so
// every section sees its own samples 0 … M−1 and no others: the outputs,
// the histories and the positions are, bit for bit, those of one kernel
// call per section in order.
#pragma once

#include <cstdint>

#include "numerics/complex_single.h"

struct Target;

// Steps between a section's output and the next section's use of it: two
// at least keep the lane shift off the feedback chain; more also hide the
// reload through memory that the shift takes.
inline constexpr std::uint32_t kSectionSkew = 8;
// History slots of each column the lanes hold: orders beyond run the
// sections in sequence.
inline constexpr std::uint32_t kPipelinedSlots = 32;

// One section, its columns as the kernel takes them (numerics/kernels.h):
// Value is float (RRR) or ComplexSingle (RCC).
template <class Value>
struct PipelinedSectionOf {
  const float* b;          // nb coefficients
  const float* a;          // na coefficients, a[0] not read
  float scale;             // the front's (realFront), for every section applied or none
  Value* inputHistory;     // column c at c·Rx
  Value* outputHistory;    // column c at c·Ry
  std::uint32_t Rx, Ry;
};

// S sections of the same nb and na, all from the same positions, inside
// their used slots (p < nb; q < na − 1 when na ≥ 2).
template <class Value>
struct SectionsCallOf {
  const PipelinedSectionOf<Value>* sections;
  std::uint32_t S;
  bool applyScale;
  std::uint32_t nb, na, M, N;
  const Value* x;   // channel c at c·M
  Value* output;    // channel c at c·M; may be x itself
  std::uint32_t inputPosition, outputPosition;  // read, and written where every section ends
};

using PipelinedSection = PipelinedSectionOf<float>;
using SectionsCall = SectionsCallOf<float>;
using ComplexPipelinedSection = PipelinedSectionOf<ComplexSingle>;
using ComplexSectionsCall = SectionsCallOf<ComplexSingle>;

// Whether `target` pipelines S sections of N channels: its lanes hold them
// and the block is long enough to fill and drain.
bool pipelinesSections(const Target& target, std::uint32_t N, std::uint32_t S, std::uint32_t M);
// The sections through the block: pipelined where pipelinesSections says
// so, otherwise one after another, each as the kernel on the scalar
// target. The same bits either way.
void runSections(const Target& target, SectionsCall& call);
void runSections(const Target& target, ComplexSectionsCall& call);
