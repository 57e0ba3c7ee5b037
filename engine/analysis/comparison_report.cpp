#include "engine/analysis/comparison_report.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/text/binary32_text.h"

namespace sfilter {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kRunsShown = 10;

std::string plural(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string unitText(std::uint64_t n, const ComparisonResult& result) {
  return result.a.integer ? plural(n, "LSB", "LSBs") : plural(n, "ulp", "ulps");
}

std::string shapeText(const SignalShape& shape) {
  return plural(shape.frames, "frame", "frames") + " x " +
         plural(shape.channels, shape.complex ? "complex channel" : "channel",
                shape.complex ? "complex channels" : "channels") +
         (shape.integer ? " of integers" : "");
}

std::string hexWord(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

std::string decimalText(std::uint32_t bits, bool integer) {
  return integer ? std::to_string(std::bit_cast<std::int32_t>(bits))
                 : shortestDecimal(std::bit_cast<float>(bits));
}

std::string valueText(std::uint32_t bits, bool integer) {
  if (integer) return decimalText(bits, true) + " (" + hexWord(bits) + ")";
  const float value = std::bit_cast<float>(bits);
  return shortestDecimal(value) + " (" + hexFloat(value) + ", " + bitPattern(bits) + ")";
}

std::string numberText(double value) {
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

std::string dbText(double db) {
  if (std::isnan(db)) return "undefined (a NaN or infinity differs)";
  if (std::isinf(db)) return db > 0 ? "+inf dB" : "-inf dB";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", db);
  return text;
}

std::string whereText(const ValueDifference& d, const ComparisonResult& result,
                      const ComparedFiles& files) {
  std::ostringstream text;
  text << "frame " << d.frame;
  if (files.sampleRate) {
    text.precision(6);
    text << " (" << static_cast<double>(d.frame) / *files.sampleRate << " s)";
  }
  text << ", channel " << d.channel;
  if (result.a.complex) text << (d.imaginary ? ", imaginary part" : ", real part");
  return text.str();
}

std::string apartText(const ValueDifference& d, const ComparisonResult& result) {
  switch (d.kind) {
    case DifferenceKind::Ulps:
      return unitText(d.ulps, result) + " apart";
    case DifferenceKind::NanAgainstNumber:
      return "a NaN against a number";
    case DifferenceKind::NanPayload:
      return "NaNs with other bit patterns";
  }
  return "";
}

std::string differenceText(const ValueDifference& d, const ComparisonResult& result,
                           const ComparedFiles& files) {
  return whereText(d, result, files) + ": " + valueText(d.a, result.a.integer) + " in " + files.a +
         ", " + valueText(d.b, result.a.integer) + " in " + files.b + "; " + apartText(d, result);
}

// Only --max-ulp, as every comparison is judged unless told otherwise.
bool ulpsAlone(const Criteria& criteria) {
  return criteria.maxUlps && !criteria.minSnr && !criteria.tolerance;
}

std::string criteriaText(const ComparisonResult& result, const Criteria& criteria) {
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (criteria.maxUlps) add("--max-ulp " + std::to_string(*criteria.maxUlps));
  if (criteria.tolerance && result.tolerance) {
    add("--abs " + numberText(result.tolerance->absolute) + " --rel " +
        numberText(result.tolerance->relative));
  }
  if (criteria.minSnr) add("--min-snr " + numberText(*criteria.minSnr));
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void alignmentLines(std::ostringstream& text, const ComparisonResult& result,
                    const ComparedFiles& files) {
  if (result.skipped > 0) {
    text << "  skipped: the first " << plural(result.skipped, "frame", "frames") << " of "
         << files.a << " (warm-up), not compared\n";
  }
  if (result.lag != 0 || result.lagSearch) {
    text << "  lag: " << files.b << "'s frame n";
    if (result.lag != 0) text << (result.lag > 0 ? " + " : " - ") << std::llabs(result.lag);
    text << " compared with " << files.a << "'s frame n";
    if (result.lagSearch) {
      text << "; found within +-" << result.lagSearch->maxLag << ": "
           << result.lagSearch->equalValues << " values bit-equal over the window, "
           << result.lagSearch->equalWithoutLag << " without a lag";
    }
    text << "\n";
  }
}

void referenceLines(std::ostringstream& text, const ComparisonResult& result,
                    const ComparedFiles& files) {
  if (!result.reference) return;
  const double a = result.referenceSnr(false).snr(), b = result.referenceSnr(true).snr();
  text << "  against the binary64 reference: SNR of " << files.a << " " << dbText(a) << ", of "
       << files.b << " " << dbText(b) << "; ";
  if (std::isnan(a) || std::isnan(b) || a == b) {
    text << "neither is the more accurate\n";
  } else {
    text << (a > b ? files.a : files.b) << " is the more accurate\n";
  }
}

Json snrJson(double db) {
  if (std::isnan(db)) return nullptr;
  if (std::isinf(db)) return db > 0 ? "inf" : "-inf";
  return db;
}

Json shapeJson(const SignalShape& shape, const std::string& name) {
  return {{"file", name},
          {"frames", shape.frames},
          {"channels", shape.channels},
          {"complex", shape.complex},
          {"integer", shape.integer}};
}

Json valueJson(std::uint32_t bits, bool integer) {
  return {{"bits", bitPattern(bits)}, {"value", decimalText(bits, integer)}};
}

Json differenceJson(const std::optional<ValueDifference>& difference, bool integer) {
  if (!difference) return nullptr;
  const ValueDifference& d = *difference;
  return {{"frame", d.frame},
          {"channel", d.channel},
          {"part", d.imaginary ? "imag" : "real"},
          {"kind", differenceKindName(d.kind)},
          {"ulp", d.kind == DifferenceKind::Ulps ? Json(d.ulps) : Json(nullptr)},
          {"a", valueJson(d.a, integer)},
          {"b", valueJson(d.b, integer)}};
}

Json errorJson(const LargestError& largest) {
  if (!largest.at) return nullptr;
  return {{"error", std::isinf(largest.error) ? Json("inf") : Json(largest.error)},
          {"frame", largest.at->frame},
          {"channel", largest.at->channel},
          {"part", largest.at->imaginary ? "imag" : "real"}};
}

}  // namespace

std::string comparisonText(const ComparisonResult& result, const ComparedFiles& files) {
  std::ostringstream text;
  const std::string both = files.a + " and " + files.b;
  const std::vector<std::string> failed = failedCriteria(result, files.criteria);
  const bool plain = ulpsAlone(files.criteria);
  if (result.identical() && result.nanPayloadsIgnored > 0) {
    // Only NaNs differ, and only in their payloads, which --any-nan takes as equal.
    text << "identical with any NaN as any NaN: " << both << ", " << shapeText(result.a)
         << "; every value the same bit for bit but "
         << plural(result.nanPayloadsIgnored, "NaN, which differs", "NaNs, which differ")
         << " from the other's only in payload\n";
  } else if (result.identical()) {
    text << "identical: " << both << ", " << shapeText(result.a) << ", every value the same bit for bit";
    if (result.framesCompared != result.a.frames) {
      text << " over the " << plural(result.framesCompared, "frame", "frames") << " compared";
    }
    text << "\n";
  }
  if (result.identical()) {
    alignmentLines(text, result, files);
    referenceLines(text, result, files);
    return text.str();
  }
  if (failed.empty()) {
    text << (plain ? "within " + unitText(*files.criteria.maxUlps, result)
                   : "passed " + criteriaText(result, files.criteria))
         << ": " << both << ", " << shapeText(result.a) << "; "
         << plural(result.differing(), "value differs", "values differ") << ", by at most "
         << unitText(result.largestUlps, result) << "\n";
  } else if (plain) {
    text << "different: " << both << "\n";
  } else {
    text << "failed " << joined(failed) << " (of " << criteriaText(result, files.criteria)
         << "): " << both << "\n";
  }
  if (!result.sameShape()) {
    text << "  " << files.a << " has " << shapeText(result.a) << ", " << files.b << " "
         << shapeText(result.b) << "\n";
  }
  if (!result.comparable()) {
    text << "  no values compared: the channels do not match\n";
    return text.str();
  }
  alignmentLines(text, result, files);
  if (result.first) {
    text << "  first difference: " << differenceText(*result.first, result, files) << "\n";
  }
  const std::uint64_t values = result.framesCompared * result.a.valuesPerFrame();
  text << "  differing values: " << result.differing() << " of " << values << " in "
       << plural(result.framesCompared, "frame", "frames") << " compared";
  std::string perChannel;
  for (std::size_t c = 0; c < result.differingPerChannel.size(); ++c) {
    if (result.differingPerChannel[c] == 0) continue;
    perChannel += (perChannel.empty() ? "" : ", ") + std::string("channel ") + std::to_string(c) +
                  ": " + std::to_string(result.differingPerChannel[c]);
  }
  if (!perChannel.empty()) text << " (" << perChannel << ")";
  text << "\n";
  if (result.differing() > result.nanAgainstNumber + result.nanPayloads) {
    std::string buckets;
    for (std::size_t k = 0; k < kUlpBuckets; ++k) {
      if (result.ulpHistogram[k] == 0) continue;
      const std::uint64_t from = std::uint64_t{1} << k, to = (from << 1) - 1;
      buckets += (buckets.empty() ? "" : ", ") + std::to_string(from) +
                 (from == to ? "" : "-" + std::to_string(to)) + ": " +
                 std::to_string(result.ulpHistogram[k]);
    }
    text << "  largest distance: " << unitText(result.largestUlps, result) << "; values by distance in "
         << (result.a.integer ? "LSBs" : "ulps") << ": " << buckets << "\n";
  }
  if (result.largest && result.largest != result.first) {
    text << "  largest difference: " << differenceText(*result.largest, result, files) << "\n";
  }
  if (result.channels.size() > 1) {
    for (std::size_t c = 0; c < result.channels.size(); ++c) {
      if (!result.channels[c].first || result.channels[c].first == result.first) continue;
      text << "  first difference in channel " << c << ": "
           << differenceText(*result.channels[c].first, result, files) << "\n";
    }
  }
  if (result.nanAgainstNumber > 0) {
    text << "  a NaN against a number: " << result.nanAgainstNumber << "\n";
  }
  if (result.nanPayloads > 0) {
    text << "  NaNs with other bit patterns: " << result.nanPayloads << "\n";
  }
  if (result.nanPayloadsIgnored > 0) {
    text << "  NaNs that differ only in payload, taken as equal: " << result.nanPayloadsIgnored
         << "\n";
  }
  if (result.infinityMismatches > 0) {
    text << "  an infinity against another value: " << result.infinityMismatches << "\n";
  }
  if (result.signFlips + result.oppositeSigns > 0) {
    text << "  sign flips (the same magnitude, the other sign): " << result.signFlips
         << "; other signs and other magnitudes: " << result.oppositeSigns << "\n";
  }
  text << "  SNR of " << files.b << " against " << files.a << ": " << dbText(result.snr().snr());
  if (result.channels.size() > 1) {
    std::string perChannelSnr;
    for (std::size_t c = 0; c < result.channels.size(); ++c) {
      perChannelSnr += (c == 0 ? "" : ", ") + std::string("channel ") + std::to_string(c) + ": " +
                       dbText(result.channels[c].snr.snr());
    }
    text << " (" << perChannelSnr << ")";
  }
  text << "\n";
  const ChannelFacts* absolute = nullptr;
  const ChannelFacts* relative = nullptr;
  for (const ChannelFacts& c : result.channels) {
    if (c.absolute.at && (!absolute || c.absolute.error > absolute->absolute.error)) absolute = &c;
    if (c.relative.at && (!relative || c.relative.error > relative->relative.error)) relative = &c;
  }
  if (absolute) {
    text << "  largest absolute error: " << numberText(absolute->absolute.error) << " at "
         << whereText(*absolute->absolute.at, result, files) << "; largest relative error: "
         << numberText(relative->relative.error) << " at "
         << whereText(*relative->relative.at, result, files) << "\n";
  }
  if (result.tolerance) {
    text << "  |" << files.b << " - " << files.a << "| <= " << numberText(result.tolerance->absolute)
         << " + " << numberText(result.tolerance->relative) << " |" << files.a << "|: "
         << (result.outsideTolerance() == 0
                 ? std::string("every value")
                 : plural(result.outsideTolerance(), "value", "values") + " outside")
         << "\n";
  }
  referenceLines(text, result, files);
  if (result.runCount > 0) {
    text << "  runs of differing frames (any channel): " << result.runCount;
    for (std::size_t r = 0; r < result.runs.size() && r < kRunsShown; ++r) {
      const DifferenceRun& run = result.runs[r];
      text << (r == 0 ? ": " : ", ") << "frames " << run.first << "-" << run.last;
    }
    if (result.runCount > std::min(result.runs.size(), kRunsShown)) text << ", ...";
    text << "\n";
  }
  if (result.blocks) {
    const BlockFacts& b = *result.blocks;
    text << "  blocks of " << b.frames << " frames: " << b.runsAtBoundary << " of "
         << result.runCount << " runs start at a block boundary; in " << b.peaksAtBlockStart
         << " of " << plural(b.blocksWithDifferences, "block", "blocks")
         << " with differences the largest is at the block's first frame; "
         << (b.atBoundaries(result.runCount)
                 ? "the differences start at block boundaries, as when a state is not carried"
                 : "the differences do not follow the block boundaries")
         << "\n";
  }
  const std::size_t shown = std::min(result.differences.size(), files.differencesShown);
  if (shown > 1) {
    text << "  the first " << shown << " differences:\n";
    for (std::size_t i = 0; i < shown; ++i) {
      text << "    " << differenceText(result.differences[i], result, files) << "\n";
    }
  }
  return text.str();
}

std::string comparisonJson(const ComparisonResult& result, const ComparedFiles& files) {
  Json histogram = Json::array();
  for (std::size_t k = 0; k < kUlpBuckets; ++k) {
    if (result.ulpHistogram[k] == 0) continue;
    const std::uint64_t from = std::uint64_t{1} << k;
    histogram.push_back({{"from", from}, {"to", (from << 1) - 1}, {"count", result.ulpHistogram[k]}});
  }
  const bool integer = result.a.integer;
  Json channels = Json::array();
  for (std::size_t c = 0; c < result.channels.size(); ++c) {
    const ChannelFacts& facts = result.channels[c];
    Json channel = {{"channel", c},
                    {"differing_values", result.differingPerChannel[c]},
                    {"first_difference", differenceJson(facts.first, integer)},
                    {"snr_db", snrJson(facts.snr.snr())},
                    {"max_abs_error", errorJson(facts.absolute)},
                    {"max_rel_error", errorJson(facts.relative)}};
    if (result.tolerance) channel["outside_tolerance"] = facts.outsideTolerance;
    if (result.reference) {
      channel["reference_snr_db"] = {{"a", snrJson(facts.referenceA.snr())},
                                     {"b", snrJson(facts.referenceB.snr())}};
    }
    channels.push_back(channel);
  }
  Json differences = Json::array();
  for (std::size_t i = 0; i < result.differences.size() && i < files.differencesShown; ++i) {
    differences.push_back(differenceJson(result.differences[i], integer));
  }
  Json runs = Json::array();
  for (const DifferenceRun& run : result.runs) {
    runs.push_back({{"first", run.first}, {"last", run.last}, {"values", run.values}});
  }
  Json lag = nullptr;
  if (result.lag != 0 || result.lagSearch) {
    lag = {{"lag", result.lag}, {"found", result.lagSearch.has_value()}};
    if (result.lagSearch) {
      lag["max_lag"] = result.lagSearch->maxLag;
      lag["equal_values"] = result.lagSearch->equalValues;
      lag["equal_without_lag"] = result.lagSearch->equalWithoutLag;
    }
  }
  Json blocks = nullptr;
  if (result.blocks) {
    const BlockFacts& b = *result.blocks;
    blocks = {{"frames", b.frames},
              {"runs_at_boundary", b.runsAtBoundary},
              {"blocks_with_differences", b.blocksWithDifferences},
              {"peaks_at_block_start", b.peaksAtBlockStart},
              {"at_boundaries", b.atBoundaries(result.runCount)}};
  }
  Json reference = nullptr;
  if (result.reference) {
    const double a = result.referenceSnr(false).snr(), b = result.referenceSnr(true).snr();
    reference = {{"a_snr_db", snrJson(a)},
                 {"b_snr_db", snrJson(b)},
                 {"more_accurate", std::isnan(a) || std::isnan(b) || a == b ? Json(nullptr)
                                   : a > b                                  ? Json("a")
                                                                            : Json("b")}};
  }
  Json criteria = {{"max_ulp", files.criteria.maxUlps ? Json(*files.criteria.maxUlps) : Json(nullptr)},
                   {"abs", result.tolerance ? Json(result.tolerance->absolute) : Json(nullptr)},
                   {"rel", result.tolerance ? Json(result.tolerance->relative) : Json(nullptr)},
                   {"min_snr", files.criteria.minSnr ? Json(*files.criteria.minSnr) : Json(nullptr)}};
  const std::vector<std::string> failed = failedCriteria(result, files.criteria);
  const Json report = {
      {"identical", result.identical()},
      {"passed", failed.empty()},
      {"failed", failed},
      {"criteria", criteria},
      {"max_ulp", files.criteria.maxUlps.value_or(0)},
      {"unit", result.unit()},
      {"a", shapeJson(result.a, files.a)},
      {"b", shapeJson(result.b, files.b)},
      {"same_shape", result.sameShape()},
      {"skipped", result.skipped},
      {"lag", lag},
      {"first_frame", result.firstFrame},
      {"frames_compared", result.framesCompared},
      {"differing_values", result.differing()},
      {"differing_per_channel", result.differingPerChannel},
      {"largest_ulp", result.largestUlps},
      {"ulp_histogram", histogram},
      {"nan_against_number", result.nanAgainstNumber},
      {"nan_payloads_differ", result.nanPayloads},
      {"nan_payloads_ignored", result.nanPayloadsIgnored},
      {"infinity_mismatches", result.infinityMismatches},
      {"sign_flips", result.signFlips},
      {"opposite_signs", result.oppositeSigns},
      {"first_difference", differenceJson(result.first, integer)},
      {"largest_difference", differenceJson(result.largest, integer)},
      {"differences", differences},
      {"snr_db", snrJson(result.snr().snr())},
      {"outside_tolerance", result.tolerance ? Json(result.outsideTolerance()) : Json(nullptr)},
      {"reference", reference},
      {"channels", channels},
      {"runs", {{"count", result.runCount}, {"kept", runs}}},
      {"blocks", blocks},
  };
  return report.dump(2) + "\n";
}

std::string differenceKindName(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::Ulps:
      return "ulp";
    case DifferenceKind::NanAgainstNumber:
      return "nan_against_number";
    case DifferenceKind::NanPayload:
      return "nan_payload";
  }
  return "";
}

}  // namespace sfilter
