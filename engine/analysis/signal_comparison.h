// Two signals compared value by value, by bit pattern, a block of frames at
// a time: whether they are identical, where they first differ, how many
// values differ in each channel and by how many units in the last place.
// A complex sample is two binary32 values, its real and imaginary parts,
// each compared on its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sfilter {

struct SignalShape {
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  bool complex = false;

  bool operator==(const SignalShape&) const = default;
  std::uint64_t valuesPerFrame() const { return complex ? 2 * channels : channels; }
};

enum class DifferenceKind {
  Ulps,              // two numbers (infinities included), ulps apart
  NanAgainstNumber,  // a NaN on one side only
  NanPayload,        // NaN on both sides, with different bit patterns
};

struct ValueDifference {
  std::uint64_t frame = 0;
  std::uint64_t channel = 0;
  bool imaginary = false;  // which part of a complex sample
  std::uint32_t a = 0, b = 0;  // the bit patterns
  DifferenceKind kind = DifferenceKind::Ulps;
  std::uint64_t ulps = 0;  // for DifferenceKind::Ulps
};

// Distances d with 2^k <= d < 2^(k+1) count in bucket k.
inline constexpr std::size_t kUlpBuckets = 32;  // two numbers are less than 2^32 apart

struct ComparisonResult {
  SignalShape a, b;
  std::uint64_t framesCompared = 0;  // the frames both have, when their channels match
  std::vector<std::uint64_t> differingPerChannel;
  std::uint64_t largestUlps = 0;  // over the numbers that differ
  std::array<std::uint64_t, kUlpBuckets> ulpHistogram{};
  std::uint64_t nanAgainstNumber = 0;
  std::uint64_t nanPayloads = 0;
  // With anyNan: the NaNs taken as equal although their bit patterns differ.
  std::uint64_t nanPayloadsIgnored = 0;
  std::optional<ValueDifference> first;

  // Same channels and complexity: the values can be compared at all.
  bool comparable() const { return a.channels == b.channels && a.complex == b.complex; }
  bool sameShape() const { return a == b; }
  std::uint64_t differing() const;
  // No value differs (NaNs taken as equal for anyNan do not).
  bool identical() const { return sameShape() && differing() == 0; }
  // Same shape, no NaN against a number and no two NaNs with different bits,
  // and no two numbers more than `maxUlps` apart.
  bool within(std::uint64_t maxUlps) const;
};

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

class SignalComparison {
 public:
  // Two NaNs count as equal whatever their bit patterns with `anyNan`.
  SignalComparison(SignalShape a, SignalShape b, bool anyNan);

  // The next `frames` frames of both, frame-major as the readers give them;
  // only when the shapes are comparable.
  void compare(std::uint64_t frames, std::span<const float> a, std::span<const float> b);
  // Also records every difference in time bins.
  void keepTimeline(std::size_t bins);
  bool comparable() const { return result_.comparable(); }

  // With the frame counts each signal turned out to have.
  ComparisonResult finish(std::uint64_t framesOfA, std::uint64_t framesOfB);
  const std::optional<DifferenceTimeline>& timeline() const { return timeline_; }

 private:
  void record(const ValueDifference& difference);

  ComparisonResult result_;
  bool anyNan_;
  std::optional<DifferenceTimeline> timeline_;
};

}  // namespace sfilter
