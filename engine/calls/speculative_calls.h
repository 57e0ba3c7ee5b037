// One block of a few channels filtered at once along its length, exactly.
//
// The output from a sample on depends only on the input from there on and
// the state there: each section's last nb inputs and na − 1 outputs. So two
// runs over the same input that hold the same state at one sample, bit for
// bit, agree from there on. The block's samples are cut into chunks, and
// every chunk runs at once, chunks as columns of one call (channels in
// lanes) and groups of columns on the pool's threads, each from a guessed
// state: the one reached by filtering the `warmUp` samples before it from
// rest. The first chunk starts from the true state. Then the guess at every
// boundary is checked against the state the guessed run of the chunk
// before ended in; where they differ, the chunk is filtered again from that
// state, the wrong chunks side by side on the threads, piece by piece,
// until its state coincides with the guessed run's at the same sample, and
// the guessed run's outputs are kept only from there on. The end a chunk's
// guessed run reached is the true one when its own guess was exact or its
// re-run coincided; a chunk after one whose re-run never coincided is
// settled again, in order, from that re-run's true final state (at least as
// far as its first re-run wrote). At worst the block is filtered in
// sequence, and the outputs and the final state are those of sequential
// calls.
//
// Each thread takes one register of lanes of chunks, or two when its share
// of the samples is long beside the warm-up; it keeps two buffers of a
// piece for the whole run, each section's call reading one and making its
// output in the other.
//
// Whether it pays and how long the warm-up is are measured on the block's
// first samples (probeWarmUp): the block's start filtered from its true
// state and from another beside it, as two columns of the same calls; where
// their outputs stop differing is how long a guess takes to become exact.
// A filter whose two runs do not meet within the probe, or stop closing in
// (high-order (b, a) forms, poles at or next to the unit circle, a limit
// cycle), is filtered in sequence, having paid only for the probe's second
// column.
//
// Histories are compared as the recursion reads them: circular buffers
// from their positions (host/include/zq/positions.h), so runs at different
// positions compare equal when they hold the same values in the same order;
// the final histories and positions are laid out as sequential calls leave
// them, rows beyond those the recursion goes round included.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/filter_call.h"
#include "host/loader.h"

namespace sfilter {

// What one speculative block did, for the tests and the benchmarks.
struct SpeculationReport {
  bool speculated = false;           // false: the block was filtered in sequence
  bool converges = false;            // the probe's runs met (or a warm-up was given)
  std::uint64_t warmUp = 0;          // samples before each chunk filtered from rest
  std::uint64_t chunks = 0;          // chunks of each channel
  std::uint64_t chunkRows = 0;       // each chunk's own rows (the last's may be fewer)
  std::uint64_t probeMeeting = 0;    // where the probe's two runs met (0: no probe, or never)
  std::uint64_t boundariesExact = 0;  // boundaries whose guess was exact, over every channel
  std::uint64_t boundariesRerun = 0;  // boundaries filtered again from the true state
  std::uint64_t rerunSamples = 0;     // samples filtered again, over every channel
  // Samples filtered again side by side from the guessed end of a chunk
  // whose own re-run then never met: filtered once more in order.
  std::uint64_t wastedSamples = 0;
  // Where the time went: the probe, the guessed run, and the boundaries'
  // checks with the re-runs of those that were wrong.
  std::chrono::nanoseconds probeTime{0}, guessTime{0}, checkTime{0};
};

struct SpeculationOptions {
  std::uint64_t threads = 1;
  // Chosen by the probe when not given. A warm-up of 0 guesses rest at every
  // boundary (the tests' way of forcing every re-run).
  std::optional<std::uint64_t> warmUp;
  // Chunks of each channel; as many as the threads' lanes hold when not
  // given.
  std::optional<std::uint64_t> chunks;
};

// The warm-up a filter needs, measured on the first rows of `block`
// (rows x channels) from the true state `sections` and from another, in
// pieces that grow until the two runs' states are the same or the probe's
// rows are used up: nothing then. The outputs from the true state are
// exact: they go into the same rows of `output` (the last section's, rows x
// channels), and `sections` moves on past them.
struct Probe {
  std::optional<std::uint64_t> warmUp;
  std::uint64_t meeting = 0;  // the row from which the two runs' outputs agree
  std::uint64_t rows = 0;     // the rows probed
};
Probe probeWarmUp(const zq::Plugin& plugin, std::vector<zq::FilterInputs>& sections,
                  const zq::Array& block, zq::Array& output);

// `block` (rows x channels, column-major, each section's histories a column
// per channel) through every section, `sections` left at the state after it,
// exactly as sequential calls leave them. Returns the last section's output.
// With options.warmUp unset it probes first (probeWarmUp) and filters in
// sequence when the filter does not converge, or when speculating would not
// pay for these rows. The output is made in `into` when it fits (a single
// array of the output's complexity, rows x channels), as a call's placement
// is.
zq::ArrayPtr filterSpeculatively(const zq::Plugin& plugin, std::vector<zq::FilterInputs>& sections,
                                 const zq::Array& block, const SpeculationOptions& options,
                                 SpeculationReport* report = nullptr,
                                 const zq::ArrayPlacement& into = {});

}  // namespace sfilter
