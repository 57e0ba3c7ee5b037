#include "engine/analysis/comparison_report.h"

#include <bit>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/text/binary32_text.h"

namespace sfilter {
namespace {

using Json = nlohmann::ordered_json;

std::string plural(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string shapeText(const SignalShape& shape) {
  return plural(shape.frames, "frame", "frames") + " x " +
         plural(shape.channels, shape.complex ? "complex channel" : "channel",
                shape.complex ? "complex channels" : "channels");
}

std::string valueText(std::uint32_t bits) {
  const float value = std::bit_cast<float>(bits);
  return shortestDecimal(value) + " (" + hexFloat(value) + ", " + bitPattern(bits) + ")";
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

std::string apartText(const ValueDifference& d) {
  switch (d.kind) {
    case DifferenceKind::Ulps:
      return plural(d.ulps, "ulp", "ulps") + " apart";
    case DifferenceKind::NanAgainstNumber:
      return "a NaN against a number";
    case DifferenceKind::NanPayload:
      return "NaNs with other bit patterns";
  }
  return "";
}

Json shapeJson(const SignalShape& shape, const std::string& name) {
  return {{"file", name},
          {"frames", shape.frames},
          {"channels", shape.channels},
          {"complex", shape.complex}};
}

Json valueJson(std::uint32_t bits) {
  return {{"bits", bitPattern(bits)}, {"value", shortestDecimal(std::bit_cast<float>(bits))}};
}

}  // namespace

std::string comparisonText(const ComparisonResult& result, const ComparedFiles& files) {
  std::ostringstream text;
  const std::string both = files.a + " and " + files.b;
  if (result.identical() && result.nanPayloadsIgnored > 0) {
    // Only NaNs differ, and only in their payloads, which --any-nan takes as equal.
    text << "identical with any NaN as any NaN: " << both << ", " << shapeText(result.a)
         << "; every value the same bit for bit but "
         << plural(result.nanPayloadsIgnored, "NaN, which differs", "NaNs, which differ")
         << " from the other's only in payload\n";
    return text.str();
  }
  if (result.identical()) {
    text << "identical: " << both << ", " << shapeText(result.a)
         << ", every value the same bit for bit\n";
    return text.str();
  }
  if (result.within(files.maxUlps)) {
    text << "within " << plural(files.maxUlps, "ulp", "ulps") << ": " << both << ", "
         << shapeText(result.a) << "; " << plural(result.differing(), "value differs", "values differ")
         << ", by at most " << plural(result.largestUlps, "ulp", "ulps") << "\n";
  } else {
    text << "different: " << both << "\n";
  }
  if (!result.sameShape()) {
    text << "  " << files.a << " has " << shapeText(result.a) << ", " << files.b << " "
         << shapeText(result.b) << "\n";
  }
  if (!result.comparable()) {
    text << "  no values compared: the channels do not match\n";
    return text.str();
  }
  if (result.first) {
    const ValueDifference& d = *result.first;
    text << "  first difference: " << whereText(d, result, files) << ": " << valueText(d.a)
         << " in " << files.a << ", " << valueText(d.b) << " in " << files.b << "; "
         << apartText(d) << "\n";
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
    text << "  largest distance: " << plural(result.largestUlps, "ulp", "ulps")
         << "; values by distance in ulps: " << buckets << "\n";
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
  return text.str();
}

std::string comparisonJson(const ComparisonResult& result, const ComparedFiles& files) {
  Json histogram = Json::array();
  for (std::size_t k = 0; k < kUlpBuckets; ++k) {
    if (result.ulpHistogram[k] == 0) continue;
    const std::uint64_t from = std::uint64_t{1} << k;
    histogram.push_back({{"from", from}, {"to", (from << 1) - 1}, {"count", result.ulpHistogram[k]}});
  }
  Json first = nullptr;
  if (result.first) {
    const ValueDifference& d = *result.first;
    first = {{"frame", d.frame},
             {"channel", d.channel},
             {"part", d.imaginary ? "imag" : "real"},
             {"kind", differenceKindName(d.kind)},
             {"ulp", d.kind == DifferenceKind::Ulps ? Json(d.ulps) : Json(nullptr)},
             {"a", valueJson(d.a)},
             {"b", valueJson(d.b)}};
  }
  const Json report = {
      {"identical", result.identical()},
      {"passed", result.within(files.maxUlps)},
      {"max_ulp", files.maxUlps},
      {"a", shapeJson(result.a, files.a)},
      {"b", shapeJson(result.b, files.b)},
      {"same_shape", result.sameShape()},
      {"frames_compared", result.framesCompared},
      {"differing_values", result.differing()},
      {"differing_per_channel", result.differingPerChannel},
      {"largest_ulp", result.largestUlps},
      {"ulp_histogram", histogram},
      {"nan_against_number", result.nanAgainstNumber},
      {"nan_payloads_differ", result.nanPayloads},
      {"nan_payloads_ignored", result.nanPayloadsIgnored},
      {"first_difference", first},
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
