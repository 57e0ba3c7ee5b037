// Two signals compared value by value, by bit pattern, a block of frames at
// a time: whether they are identical, where they first differ, how many
// values differ in each channel and by how many units in the last place
// (least significant bits for integer signals), with the error measures an
// engineer signs a port off with (SNR, largest absolute and relative error,
// an absolute-plus-relative tolerance) and the facts that point at a defect:
// the first differences, runs of differing frames, sign flips, and whether
// the differences begin at block boundaries. A complex sample is two values,
// its real and imaginary parts, each compared on its own. Memory stays the
// same however long the signals are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfilter {

struct SignalShape {
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  bool complex = false;
  // The 32-bit words are two's-complement integers carried by bit pattern
  // (int16 sign-extended): differences count in LSBs, |a - b| as integers.
  bool integer = false;

  bool operator==(const SignalShape&) const = default;
  std::uint64_t valuesPerFrame() const { return complex ? 2 * channels : channels; }
};

// Same channels, complexity and kind of word: the values can be compared at all.
inline bool comparableShapes(const SignalShape& a, const SignalShape& b) {
  return a.channels == b.channels && a.complex == b.complex && a.integer == b.integer;
}

// Throws std::invalid_argument naming both signals when one holds binary32
// values and the other integers: their words cannot be compared.
void refuseMixedSampleTypes(const SignalShape& a, const std::string& nameA, const SignalShape& b,
                            const std::string& nameB);

enum class DifferenceKind {
  Ulps,              // two numbers (infinities included), ulps (or LSBs) apart
  NanAgainstNumber,  // a NaN on one side only
  NanPayload,        // NaN on both sides, with different bit patterns
};

struct ValueDifference {
  std::uint64_t frame = 0;  // A's frame
  std::uint64_t channel = 0;
  bool imaginary = false;  // which part of a complex sample
  std::uint32_t a = 0, b = 0;  // the bit patterns
  DifferenceKind kind = DifferenceKind::Ulps;
  std::uint64_t ulps = 0;  // for DifferenceKind::Ulps; LSBs for integer signals

  bool operator==(const ValueDifference&) const = default;
};

// Distances d with 2^k <= d < 2^(k+1) count in bucket k.
inline constexpr std::size_t kUlpBuckets = 32;  // two numbers are less than 2^32 apart

// Pass where |b - a| <= absolute + relative * |a| for every value (a the
// reference), computed in binary64; any NaN against any NaN passes, a NaN
// against a number fails.
struct Tolerance {
  double absolute = 0;
  double relative = 0;
};

// Sums of squares for an SNR, 10 log10(signal / noise), in binary64. A NaN
// or infinity on either side, unless both sides hold the same bits, makes
// it undefined; the same non-finite bits on both sides add nothing.
struct PowerSums {
  double signal = 0;  // sum of the reference's squares
  double noise = 0;   // sum of the squared differences
  bool undefined = false;

  // dB: +inf for no noise, NaN when undefined.
  double snr() const;
  void add(const PowerSums& other);
};

// Where an error measure is largest (the first such value on a tie).
struct LargestError {
  double error = 0;
  std::optional<ValueDifference> at;
};

struct ChannelFacts {
  std::optional<ValueDifference> first;
  PowerSums snr;                     // B against A
  PowerSums referenceA, referenceB;  // each against the binary64 reference, when given
  LargestError absolute, relative;   // over differing values that are both finite
  std::uint64_t outsideTolerance = 0;
};

// Consecutive frames in each of which some value (of any channel) differs.
struct DifferenceRun {
  std::uint64_t first = 0, last = 0;  // A's frames
  std::uint64_t values = 0;           // differing values in it
};

// Whether the differences begin at multiples of `frames` of A: the mark of
// a filter state not carried from one block of a device to the next.
struct BlockFacts {
  std::uint64_t frames = 0;
  std::uint64_t runsAtBoundary = 0;         // runs whose first frame is a multiple of `frames`
  std::uint64_t blocksWithDifferences = 0;  // blocks of `frames` frames holding a difference
  std::uint64_t peaksAtBlockStart = 0;      // ... whose largest difference is at their first frame

  // Every one of at least two runs starts at a boundary, or in more than
  // half of at least two blocks the largest difference is at the first frame.
  bool atBoundaries(std::uint64_t runCount) const;
};

struct LagSearch {
  std::int64_t lag = 0;
  std::uint64_t equalValues = 0;        // bit-equal values at that lag
  std::uint64_t equalWithoutLag = 0;    // ... and at lag 0
  std::uint64_t maxLag = 0;
};

struct ComparisonResult {
  SignalShape a, b;
  std::uint64_t firstFrame = 0;      // A's frame compared first (after --skip and a lag)
  std::uint64_t skipped = 0;         // warm-up frames of A not compared
  std::int64_t lag = 0;              // B's frame n + lag compared with A's frame n
  std::uint64_t framesCompared = 0;  // the frames both have, when their channels match
  std::vector<std::uint64_t> differingPerChannel;
  std::vector<ChannelFacts> channels;
  std::uint64_t largestUlps = 0;  // over the numbers that differ
  std::array<std::uint64_t, kUlpBuckets> ulpHistogram{};
  std::uint64_t nanAgainstNumber = 0;
  std::uint64_t nanPayloads = 0;
  // With anyNan: the NaNs taken as equal although their bit patterns differ.
  std::uint64_t nanPayloadsIgnored = 0;
  std::uint64_t infinityMismatches = 0;  // an infinity against another value (not a NaN)
  std::uint64_t signFlips = 0;           // the same magnitude with the other sign
  std::uint64_t oppositeSigns = 0;       // other magnitudes, other signs, neither zero
  std::optional<ValueDifference> first;
  std::vector<ValueDifference> differences;  // the first ones, up to the number kept
  std::optional<ValueDifference> largest;    // the first of the largest distance
  std::vector<DifferenceRun> runs;           // the first ones, up to the number kept
  std::uint64_t runCount = 0;
  std::optional<BlockFacts> blocks;
  std::optional<Tolerance> tolerance;
  bool reference = false;  // a binary64 reference was given
  std::optional<LagSearch> lagSearch;  // when the lag was found, not given

  // Same channels and complexity: the values can be compared at all.
  bool comparable() const { return comparableShapes(a, b); }
  bool sameShape() const { return a == b; }
  std::uint64_t differing() const;
  // No value differs (NaNs taken as equal for anyNan do not).
  bool identical() const { return sameShape() && differing() == 0; }
  // Same shape, no NaN against a number and no two NaNs with different bits,
  // and no two numbers more than `maxUlps` apart.
  bool within(std::uint64_t maxUlps) const;
  std::uint64_t outsideTolerance() const;
  // Over all channels.
  PowerSums snr() const;
  PowerSums referenceSnr(bool ofB) const;
  const char* unit() const { return a.integer ? "lsb" : "ulp"; }
};

// What a comparison is judged by; all given must pass.
struct Criteria {
  std::optional<std::uint64_t> maxUlps = 0;  // also: no NaN differences, the same shape
  std::optional<double> minSnr;          // dB, every channel and overall
  bool tolerance = false;                // the result's tolerance
};

// The criteria that fail, by their options' names ("--max-ulp", "--abs/--rel",
// "--min-snr", "the shape"); empty when all pass.
std::vector<std::string> failedCriteria(const ComparisonResult& result, const Criteria& criteria);

// Where in time the differences lie, in a fixed number of bins per channel
// whose width doubles whenever the signal outgrows them, so that memory
// stays the same however long the signals are.
class DifferenceTimeline {
 public:
  struct Bin {
    std::uint64_t differing = 0;
    std::uint64_t largestUlps = 0;
    bool nan = false;  // a NaN difference in the bin
  };

  DifferenceTimeline(std::uint64_t channels, std::size_t bins);
  void record(const ValueDifference& difference);
  std::uint64_t framesPerBin() const { return width_; }
  std::span<const Bin> channel(std::uint64_t c) const;

 private:
  std::size_t bins_;
  std::uint64_t width_ = 1;
  std::vector<Bin> cells_;  // channel-major
};

struct ComparisonOptions {
  bool anyNan = false;  // two NaNs count as equal whatever their bit patterns
  std::size_t differencesKept = 10;
  std::size_t runsKept = 100;
  std::uint64_t blockFrames = 0;  // 0: no block analysis
  std::optional<Tolerance> tolerance;
  bool reference = false;  // each block comes with a binary64 reference
  std::uint64_t skipped = 0;
  std::int64_t lag = 0;
};

// Which frames meet: A's frame dropA with B's frame dropB, and on from there.
struct Alignment {
  std::uint64_t dropA = 0, dropB = 0;
};
// The first `skip` frames of A are not compared, and A's frame n meets B's
// frame n + lag (from the first n at which B has one).
Alignment alignmentOf(std::uint64_t skip, std::int64_t lag);

// The lag |lag| <= maxLag at which B matches A best over a window: the most
// bit-equal values, ties to the smallest |lag|, then to the later B. `a`
// holds A's frames from `aStart` on, `b` B's frames from 0, both frame-major
// with `width` values a frame.
LagSearch findLag(std::span<const float> a, std::uint64_t aStart, std::span<const float> b,
                  std::uint64_t width, std::uint64_t maxLag);

class SignalComparison {
 public:
  SignalComparison(SignalShape a, SignalShape b, const ComparisonOptions& options);

  // The next `frames` frames of both, frame-major as the readers give them,
  // already aligned (alignmentOf); only when the shapes are comparable.
  // `reference`, with options.reference, holds the same frames in binary64.
  void compare(std::uint64_t frames, std::span<const float> a, std::span<const float> b,
               std::span<const double> reference = {});
  // Also records every difference in time bins.
  void keepTimeline(std::size_t bins);
  bool comparable() const { return result_.comparable(); }

  // With the frame counts each signal turned out to have.
  ComparisonResult finish(std::uint64_t framesOfA, std::uint64_t framesOfB);
  const std::optional<DifferenceTimeline>& timeline() const { return timeline_; }

 private:
  void record(const ValueDifference& difference, double absolute);
  void closeRun();
  void closeBlock();

  ComparisonResult result_;
  ComparisonOptions options_;
  std::optional<DifferenceTimeline> timeline_;
  std::optional<DifferenceRun> openRun_;
  std::optional<std::uint64_t> openBlock_;
  double blockPeak_ = -1;
  std::uint64_t blockPeakFrame_ = 0;
};

}  // namespace sfilter
