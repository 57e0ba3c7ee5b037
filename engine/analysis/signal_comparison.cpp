#include "engine/analysis/signal_comparison.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

#include "engine/analysis/ulp_distance.h"

namespace sfilter {

std::uint64_t ComparisonResult::differing() const {
  return std::accumulate(differingPerChannel.begin(), differingPerChannel.end(), std::uint64_t{0});
}

bool ComparisonResult::within(std::uint64_t maxUlps) const {
  return sameShape() && nanAgainstNumber == 0 && nanPayloads == 0 && largestUlps <= maxUlps;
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

SignalComparison::SignalComparison(SignalShape a, SignalShape b, bool anyNan) : anyNan_(anyNan) {
  result_.a = a;
  result_.b = b;
  result_.differingPerChannel.assign(result_.comparable() ? a.channels : 0, 0);
}

void SignalComparison::keepTimeline(std::size_t bins) {
  if (result_.comparable()) timeline_.emplace(result_.a.channels, bins);
}

void SignalComparison::compare(std::uint64_t frames, std::span<const float> a,
                               std::span<const float> b) {
  if (!result_.comparable()) throw std::logic_error("signals of other shapes compared");
  const std::uint64_t width = result_.a.valuesPerFrame();
  const std::uint64_t parts = result_.a.complex ? 2 : 1;
  for (std::uint64_t i = 0; i < frames * width; ++i) {
    const auto x = std::bit_cast<std::uint32_t>(a[i]), y = std::bit_cast<std::uint32_t>(b[i]);
    if (x == y) continue;
    ValueDifference d;
    d.a = x;
    d.b = y;
    const bool nanX = isNanBits(x), nanY = isNanBits(y);
    if (nanX && nanY) {
      if (anyNan_) {
        ++result_.nanPayloadsIgnored;
        continue;
      }
      d.kind = DifferenceKind::NanPayload;
    } else if (nanX || nanY) {
      d.kind = DifferenceKind::NanAgainstNumber;
    } else {
      d.ulps = ulpDistance(x, y);
    }
    d.frame = result_.framesCompared + i / width;
    d.channel = (i % width) / parts;
    d.imaginary = (i % parts) == 1;
    record(d);
  }
  result_.framesCompared += frames;
}

void SignalComparison::record(const ValueDifference& d) {
  ++result_.differingPerChannel[d.channel];
  switch (d.kind) {
    case DifferenceKind::Ulps:
      result_.largestUlps = std::max(result_.largestUlps, d.ulps);
      ++result_.ulpHistogram[std::bit_width(d.ulps) - 1];
      break;
    case DifferenceKind::NanAgainstNumber:
      ++result_.nanAgainstNumber;
      break;
    case DifferenceKind::NanPayload:
      ++result_.nanPayloads;
      break;
  }
  if (!result_.first) result_.first = d;
  if (timeline_) timeline_->record(d);
}

ComparisonResult SignalComparison::finish(std::uint64_t framesOfA, std::uint64_t framesOfB) {
  result_.a.frames = framesOfA;
  result_.b.frames = framesOfB;
  return result_;
}

}  // namespace sfilter
