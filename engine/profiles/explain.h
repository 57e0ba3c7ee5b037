// Which filter a device ran: given the coefficients, the input the device
// was fed and the output it produced, every kernel profile whose element
// fits the signal and the default filter are run on the whole signal, each
// as intended and with each common mistake, and each output is compared
// with the device's bit for bit. `sfilter explain` and sfilter.explain
// both stand on this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sfilter {

// How a signal's 32-bit words are read: binary32 values, or int16/int32
// integers carried by bit pattern (an int16 sign-extended to 32 bits).
enum class ExplainElement { binary32, int16, int32 };

// What the candidates may get wrong, beside running another recursion.
enum class Mistake {
  none,
  a0NotDivided,         // the coefficients used as given, a0 taken as 1
  feedbackSignFlipped,  // a1, a2 negated (a CMSIS layout filled as TI's, or back)
  a1a2Swapped,          // a1 and a2 exchanged
  stateReset,           // the state not carried from block to block
};

struct ExplainRequest {
  // Rows of 6: b0, b1, b2, a0, a1, a2.
  std::vector<double> sos;
  // Per row, how many of b and a the default filter runs (1 … 3 each):
  // b and a given as lists run at their own length; empty: 3 and 3.
  std::vector<std::uint32_t> bLengths, aLengths;
  // For the fixed-point profiles; none: the smallest that holds the values.
  std::optional<std::int32_t> postShift;
  // The device's block length when known; none: 16, 32, … 4096, and the
  // audio frame lengths 80, 160, 240, 320, 441, 480, 882, 960 and 1920
  // that divide the signal's length, each below that length.
  std::optional<std::uint32_t> block;
  ExplainElement element = ExplainElement::binary32;
  std::uint64_t frames = 0, channels = 0;
  // [channels · frames] each, channel-major: channel c's words at c · frames.
  std::vector<std::uint32_t> x, deviceY;
};

struct CandidateResult {
  std::string filter;  // a profile's name, or "default"
  Mistake mistake = Mistake::none;
  std::uint32_t block = 0;  // for Mistake::stateReset
  // A fixed-point candidate's postShift: the request's, or the smallest
  // that holds its coefficients (which a mistake may change).
  std::optional<std::int32_t> postShift;
  // Why the candidate could not run (its coefficients do not fit the
  // profile, ...); empty when it ran.
  std::string notRun;
  bool identical = false;
  std::uint64_t differing = 0;  // values that differ
  // The largest distance of two values: units in the last place for
  // binary32, integer steps for fixed point; a NaN against a number counts
  // as farther than any.
  std::uint64_t largestDistance = 0;
  std::uint64_t nanAgainstNumber = 0;
  struct First {
    std::uint64_t frame = 0, channel = 0;
    std::uint32_t device = 0, candidate = 0;  // the words
  };
  std::optional<First> first;

  bool ran() const { return notRun.empty(); }
  // "cmsis-df1-f32", "default, a0 not divided out", "ti-biquad-f32, state
  // reset every 256 samples".
  std::string name() const;
};

struct Explanation {
  ExplainElement element = ExplainElement::binary32;
  std::uint64_t frames = 0, channels = 0;
  // The first fixed-point candidate's postShift (the intended one's, when it
  // could run); a candidate with another says so.
  std::optional<std::int32_t> postShift;
  std::vector<CandidateResult> candidates;
  // Indices into candidates: every one identical to the device output.
  std::vector<std::size_t> matches;
  // When none matches: the candidate whose first difference comes latest
  // (ties: fewer differing values), and the one with the smallest largest
  // distance (ties: fewer differing values, then the earlier candidate).
  std::optional<std::size_t> nearestByFirstDifference, nearestByDistance;
};

// Throws std::invalid_argument, the message starting "explain:", for rows
// that are not rows of 6, signals of different lengths, an empty signal,
// or a block of 0.
Explanation explain(const ExplainRequest& request);

// As a person reads it, and as one JSON object with the same facts.
std::string explanationText(const Explanation& explanation);
std::string explanationJson(const Explanation& explanation);

std::string mistakeName(Mistake mistake);  // "none", "a0_not_divided", …

}  // namespace sfilter
