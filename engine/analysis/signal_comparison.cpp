#include "engine/analysis/signal_comparison.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/analysis/ulp_distance.h"

namespace sfilter {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double valueOf(std::uint32_t bits, bool integer) {
  return integer ? static_cast<double>(std::bit_cast<std::int32_t>(bits))
                 : static_cast<double>(std::bit_cast<float>(bits));
}

// A value of a binary64 reference against a value of one side.
void addToReference(PowerSums& sums, double reference, double value) {
  if (!std::isfinite(reference) || !std::isfinite(value)) {
    sums.undefined = true;
    return;
  }
  sums.signal += reference * reference;
  sums.noise += (reference - value) * (reference - value);
}

bool negative(std::uint32_t bits, bool integer) {
  return integer ? std::bit_cast<std::int32_t>(bits) < 0 : (bits & 0x80000000u) != 0;
}

}  // namespace

void refuseMixedSampleTypes(const SignalShape& a, const std::string& nameA, const SignalShape& b,
                            const std::string& nameB) {
  if (a.integer == b.integer) return;
  const auto what = [](const SignalShape& s) {
    return s.integer ? "integer samples" : "binary32 values";
  };
  throw std::invalid_argument(nameA + " holds " + what(a) + " and " + nameB + " " + what(b) +
                              "; integers are compared in LSBs with integers and binary32 values "
                              "in ulps with binary32 values, never one with the other");
}

double PowerSums::snr() const {
  if (undefined) return std::numeric_limits<double>::quiet_NaN();
  if (noise == 0) return kInfinity;
  return 10 * std::log10(signal / noise);
}

void PowerSums::add(const PowerSums& other) {
  signal += other.signal;
  noise += other.noise;
  undefined = undefined || other.undefined;
}

bool BlockFacts::atBoundaries(std::uint64_t runCount) const {
  return (runCount >= 2 && runsAtBoundary == runCount) ||
         (blocksWithDifferences >= 2 && 2 * peaksAtBlockStart > blocksWithDifferences);
}

std::uint64_t ComparisonResult::differing() const {
  return std::accumulate(differingPerChannel.begin(), differingPerChannel.end(), std::uint64_t{0});
}

bool ComparisonResult::within(std::uint64_t maxUlps) const {
  return sameShape() && nanAgainstNumber == 0 && nanPayloads == 0 && largestUlps <= maxUlps;
}

std::uint64_t ComparisonResult::outsideTolerance() const {
  std::uint64_t n = 0;
  for (const ChannelFacts& c : channels) n += c.outsideTolerance;
  return n;
}

PowerSums ComparisonResult::snr() const {
  PowerSums all;
  for (const ChannelFacts& c : channels) all.add(c.snr);
  return all;
}

PowerSums ComparisonResult::referenceSnr(bool ofB) const {
  PowerSums all;
  for (const ChannelFacts& c : channels) all.add(ofB ? c.referenceB : c.referenceA);
  return all;
}

std::vector<std::string> failedCriteria(const ComparisonResult& result, const Criteria& criteria) {
  std::vector<std::string> failed;
  if (!result.sameShape()) failed.emplace_back("the shape");
  if (criteria.maxUlps && !result.within(*criteria.maxUlps)) failed.emplace_back("--max-ulp");
  if (criteria.tolerance && result.outsideTolerance() > 0) failed.emplace_back("--abs/--rel");
  if (criteria.minSnr) {
    // A NaN SNR (undefined) compares false, and so fails.
    bool passed = result.comparable() && result.snr().snr() >= *criteria.minSnr;
    for (const ChannelFacts& c : result.channels) passed = passed && c.snr.snr() >= *criteria.minSnr;
    if (!passed) failed.emplace_back("--min-snr");
  }
  return failed;
}

DifferenceTimeline::DifferenceTimeline(std::uint64_t channels, std::size_t bins)
    : bins_(std::max<std::size_t>(bins, 1)), cells_(channels * bins_) {}

void DifferenceTimeline::record(const ValueDifference& difference) {
  while (difference.frame / width_ >= bins_) {
    // Twice as wide: bins 2i and 2i + 1 become bin i.
    for (std::size_t start = 0; start < cells_.size(); start += bins_) {
      for (std::size_t i = 0; i < bins_; ++i) {
        Bin merged;
        for (const std::size_t from : {2 * i, 2 * i + 1}) {
          if (from >= bins_) continue;
          const Bin& bin = cells_[start + from];
          merged.differing += bin.differing;
          merged.largestUlps = std::max(merged.largestUlps, bin.largestUlps);
          merged.nan = merged.nan || bin.nan;
        }
        cells_[start + i] = merged;
      }
    }
    width_ *= 2;
  }
  Bin& bin = cells_[difference.channel * bins_ + difference.frame / width_];
  ++bin.differing;
  if (difference.kind == DifferenceKind::Ulps) {
    bin.largestUlps = std::max(bin.largestUlps, difference.ulps);
  } else {
    bin.nan = true;
  }
}

std::span<const DifferenceTimeline::Bin> DifferenceTimeline::channel(std::uint64_t c) const {
  return std::span(cells_).subspan(c * bins_, bins_);
}

Alignment alignmentOf(std::uint64_t skip, std::int64_t lag) {
  const std::uint64_t early = lag < 0 ? static_cast<std::uint64_t>(-lag) : 0;
  Alignment alignment;
  alignment.dropA = std::max(skip, early);
  alignment.dropB = lag < 0 ? alignment.dropA - early : alignment.dropA + static_cast<std::uint64_t>(lag);
  return alignment;
}

LagSearch findLag(std::span<const float> a, std::uint64_t aStart, std::span<const float> b,
                  std::uint64_t width, std::uint64_t maxLag) {
  LagSearch best;
  best.maxLag = maxLag;
  if (width == 0) return best;
  const auto aFrames = static_cast<std::int64_t>(a.size() / width);
  const auto bFrames = static_cast<std::int64_t>(b.size() / width);
  const auto start = static_cast<std::int64_t>(aStart);
  const auto equalAt = [&](std::int64_t lag) {
    std::uint64_t equal = 0;
    // A's frame start + i meets B's frame start + i + lag.
    const std::int64_t from = std::max<std::int64_t>(0, -(start + lag));
    const std::int64_t to = std::min(aFrames, bFrames - start - lag);
    for (std::int64_t i = from; i < to; ++i) {
      const float* x = a.data() + i * static_cast<std::int64_t>(width);
      const float* y = b.data() + (start + i + lag) * static_cast<std::int64_t>(width);
      for (std::uint64_t v = 0; v < width; ++v) {
        equal += std::bit_cast<std::uint32_t>(x[v]) == std::bit_cast<std::uint32_t>(y[v]);
      }
    }
    return equal;
  };
  best.equalWithoutLag = best.equalValues = equalAt(0);
  for (std::uint64_t k = 1; k <= maxLag; ++k) {
    for (const std::int64_t lag : {static_cast<std::int64_t>(k), -static_cast<std::int64_t>(k)}) {
      const std::uint64_t equal = equalAt(lag);
      if (equal > best.equalValues) {
        best.equalValues = equal;
        best.lag = lag;
      }
    }
  }
  return best;
}

SignalComparison::SignalComparison(SignalShape a, SignalShape b, const ComparisonOptions& options)
    : options_(options) {
  result_.a = a;
  result_.b = b;
  const std::uint64_t channels = result_.comparable() ? a.channels : 0;
  result_.differingPerChannel.assign(channels, 0);
  result_.channels.assign(channels, ChannelFacts{});
  const Alignment alignment = alignmentOf(options.skipped, options.lag);
  result_.firstFrame = alignment.dropA;
  result_.skipped = options.skipped;
  result_.lag = options.lag;
  result_.tolerance = options.tolerance;
  result_.reference = options.reference;
  if (options.blockFrames > 0) result_.blocks = BlockFacts{options.blockFrames};
}

void SignalComparison::keepTimeline(std::size_t bins) {
  if (result_.comparable()) timeline_.emplace(result_.a.channels, bins);
}

void SignalComparison::compare(std::uint64_t frames, std::span<const float> a,
                               std::span<const float> b, std::span<const double> reference) {
  if (!result_.comparable()) throw std::logic_error("signals of other shapes compared");
  const std::uint64_t width = result_.a.valuesPerFrame();
  const std::uint64_t parts = result_.a.complex ? 2 : 1;
  const bool integer = result_.a.integer;
  const bool withReference = options_.reference;
  if (withReference && reference.size() < frames * width) {
    throw std::logic_error("a binary64 reference shorter than the signals compared");
  }
  const std::uint64_t base = result_.firstFrame + result_.framesCompared;
  const bool complex = parts == 2;
  // Frame by frame, value by value: no division per value.
  for (std::uint64_t f = 0, i = 0; f < frames; ++f) {
    for (std::uint64_t v = 0; v < width; ++v, ++i) {
      const auto x = std::bit_cast<std::uint32_t>(a[i]), y = std::bit_cast<std::uint32_t>(b[i]);
      const std::uint64_t channel = complex ? v / 2 : v;
      ChannelFacts& facts = result_.channels[channel];
      const double va = valueOf(x, integer), vb = valueOf(y, integer);
      if (withReference) {
        addToReference(facts.referenceA, reference[i], va);
        addToReference(facts.referenceB, reference[i], vb);
      }
      if (x == y) {
        // The same non-finite bits on both sides: no error, and no power to measure.
        if (std::isfinite(va)) facts.snr.signal += va * va;
        continue;
      }
      ValueDifference d;
      d.a = x;
      d.b = y;
      d.frame = base + f;
      d.channel = channel;
      d.imaginary = complex && v % 2 == 1;
      const bool nanX = !integer && isNanBits(x), nanY = !integer && isNanBits(y);
      double absolute = kInfinity;  // what a non-finite difference weighs in a block
      if (nanX && nanY) {
        if (options_.anyNan) {
          ++result_.nanPayloadsIgnored;
          continue;
        }
        d.kind = DifferenceKind::NanPayload;
        facts.snr.undefined = true;
      } else if (nanX || nanY) {
        d.kind = DifferenceKind::NanAgainstNumber;
        facts.snr.undefined = true;
        ++facts.outsideTolerance;
      } else {
        d.ulps = integer ? static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(va) -
                                                               static_cast<std::int64_t>(vb)))
                         : ulpDistance(x, y);
        if (!std::isfinite(va) || !std::isfinite(vb)) {
          ++result_.infinityMismatches;
          facts.snr.undefined = true;
          ++facts.outsideTolerance;
        } else {
          absolute = std::abs(vb - va);
          facts.snr.signal += va * va;
          facts.snr.noise += absolute * absolute;
          const double relative = va == 0 ? kInfinity : absolute / std::abs(va);
          if (!facts.absolute.at || absolute > facts.absolute.error) facts.absolute = {absolute, d};
          if (!facts.relative.at || relative > facts.relative.error) facts.relative = {relative, d};
          if (options_.tolerance &&
              !(absolute <= options_.tolerance->absolute + options_.tolerance->relative * std::abs(va))) {
            ++facts.outsideTolerance;
          }
        }
        const bool flipped = integer ? va == -vb : (x ^ y) == 0x80000000u;
        if (flipped) {
          ++result_.signFlips;
        } else if (negative(x, integer) != negative(y, integer) && va != 0 && vb != 0) {
          ++result_.oppositeSigns;
        }
      }
      record(d, absolute);
    }
  }
  result_.framesCompared += frames;
}

void SignalComparison::record(const ValueDifference& d, double absolute) {
  ++result_.differingPerChannel[d.channel];
  switch (d.kind) {
    case DifferenceKind::Ulps:
      result_.largestUlps = std::max(result_.largestUlps, d.ulps);
      ++result_.ulpHistogram[std::bit_width(d.ulps) - 1];
      if (!result_.largest || d.ulps > result_.largest->ulps) result_.largest = d;
      break;
    case DifferenceKind::NanAgainstNumber:
      ++result_.nanAgainstNumber;
      break;
    case DifferenceKind::NanPayload:
      ++result_.nanPayloads;
      break;
  }
  if (!result_.first) result_.first = d;
  if (result_.differences.size() < options_.differencesKept) result_.differences.push_back(d);
  ChannelFacts& facts = result_.channels[d.channel];
  if (!facts.first) facts.first = d;

  if (openRun_ && openRun_->last + 1 >= d.frame) {
    openRun_->last = d.frame;
    ++openRun_->values;
  } else {
    closeRun();
    openRun_ = DifferenceRun{d.frame, d.frame, 1};
    ++result_.runCount;
    if (result_.blocks && d.frame % result_.blocks->frames == 0) ++result_.blocks->runsAtBoundary;
  }
  if (result_.blocks) {
    const std::uint64_t block = d.frame / result_.blocks->frames;
    if (openBlock_ != block) {
      closeBlock();
      openBlock_ = block;
      blockPeak_ = -1;
    }
    if (absolute > blockPeak_) {
      blockPeak_ = absolute;
      blockPeakFrame_ = d.frame;
    }
  }
  if (timeline_) timeline_->record(d);
}

void SignalComparison::closeRun() {
  if (openRun_ && result_.runs.size() < options_.runsKept) result_.runs.push_back(*openRun_);
  openRun_.reset();
}

void SignalComparison::closeBlock() {
  if (!openBlock_) return;
  ++result_.blocks->blocksWithDifferences;
  if (blockPeakFrame_ % result_.blocks->frames == 0) ++result_.blocks->peaksAtBlockStart;
  openBlock_.reset();
}

ComparisonResult SignalComparison::finish(std::uint64_t framesOfA, std::uint64_t framesOfB) {
  closeRun();
  closeBlock();
  result_.a.frames = framesOfA;
  result_.b.frames = framesOfB;
  return result_;
}

}  // namespace sfilter
