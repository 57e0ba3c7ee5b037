// Arbitrary text into the two parsers of what users and earlier runs write:
// the state file and the coefficient list. Each input goes to both. What
// parses must survive being written out and read back: a state gives the
// same text again, a coefficient list the same binary32 values (any NaN
// standing for any NaN, as the text form names no payload).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/text/coefficient_list.h"
#include "engine/text/state_file.h"
#include "host/filter_call.h"

namespace {

using namespace sfilter;

void stateRoundTrip(std::string_view text) {
  FilterState state;
  try {
    state = parseStateText(text, "fuzz.state");
  } catch (const std::runtime_error&) {
    return;  // refusing the input is the expected outcome for most of it
  }
  const std::string written = stateText(state);
  if (stateText(parseStateText(written, "rewritten.state")) != written) std::abort();
}

void coefficientRoundTrip(std::string_view text) {
  CoefficientList list;
  try {
    list = parseCoefficientText(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  const CoefficientList again = parseCoefficientText(describeCoefficients(list));
  if (again.complex != list.complex || again.size() != list.size()) std::abort();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!zq::sameBits(list.real[i], again.real[i])) std::abort();
    if (list.complex && !zq::sameBits(list.imag[i], again.imag[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  stateRoundTrip(text);
  coefficientRoundTrip(text);
  return 0;
}
