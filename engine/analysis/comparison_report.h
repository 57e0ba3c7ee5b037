// A comparison's result as a person reads it (a few lines) and as a script
// reads it (one JSON object, the same facts as sfilter.compare's to_dict()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/analysis/signal_comparison.h"

namespace sfilter {

struct ComparedFiles {
  std::string a, b;               // names as given
  std::optional<int> sampleRate;  // when a file says (times in seconds then)
  Criteria criteria;  // --max-ulp 0 unless other criteria are given
  std::size_t differencesShown = 10;  // of the differences kept, in the text
};

std::string comparisonText(const ComparisonResult& result, const ComparedFiles& files);
std::string comparisonJson(const ComparisonResult& result, const ComparedFiles& files);

// A difference's kind by the name the JSON report and sfilter.Comparison
// both give it: "ulp", "nan_against_number" or "nan_payload".
std::string differenceKindName(DifferenceKind kind);

}  // namespace sfilter
