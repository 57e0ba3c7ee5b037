#include "engine/profiles/explain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "engine/analysis/signal_comparison.h"
#include "numerics/kernels.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profiles.h"

namespace sfilter {
namespace {

using profiles::Element;
using profiles::ProfileTraits;

constexpr std::uint64_t kNanDistance = std::numeric_limits<std::uint64_t>::max();

std::string elementName(ExplainElement element) {
  switch (element) {
    case ExplainElement::binary32: return "binary32";
    case ExplainElement::int16: return "int16";
    case ExplainElement::int32: return "int32";
  }
  return "?";
}

Element profileElementOf(ExplainElement element) {
  switch (element) {
    case ExplainElement::int16: return Element::q15;
    case ExplainElement::int32: return Element::q31;
    default: return Element::binary32;
  }
}

// The rows as the mistake makes them; nullopt when the mistake changes
// nothing (a0 = 1 everywhere, no feedback, a1 = a2), so that it is not a
// candidate of its own.
std::optional<std::vector<double>> mistaken(const std::vector<double>& sos, Mistake mistake) {
  std::vector<double> rows = sos;
  bool changed = false;
  for (std::size_t r = 0; r < rows.size(); r += 6) {
    double* v = rows.data() + r;
    switch (mistake) {
      case Mistake::a0NotDivided:
        changed |= v[3] != 1.0;
        v[3] = 1.0;
        break;
      case Mistake::feedbackSignFlipped:
        changed |= v[4] != 0.0 || v[5] != 0.0;
        v[4] = -v[4];
        v[5] = -v[5];
        break;
      case Mistake::a1a2Swapped:
        changed |= v[4] != v[5];
        std::swap(v[4], v[5]);
        break;
      default: changed = true; break;
    }
  }
  if (!changed) return std::nullopt;
  return rows;
}

template <class E>
E sampleOf(std::uint32_t word) {
  if constexpr (std::is_same_v<E, float>) {
    return std::bit_cast<float>(word);
  } else {
    return static_cast<E>(static_cast<std::int32_t>(word));
  }
}

template <class E>
std::uint32_t wordOf(E value) {
  if constexpr (std::is_same_v<E, float>) {
    return std::bit_cast<std::uint32_t>(value);
  } else {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  }
}

// The blocks each channel runs in: the whole signal, all channels in one
// call (channel-major, as runProfile takes them), or `block` samples of one
// channel at a time, the state reset at each.
template <class Run>
void inBlocks(const ExplainRequest& request, std::uint32_t block, Run run) {
  if (block == 0) {
    run(0, static_cast<std::uint32_t>(request.frames), request.channels);
    return;
  }
  for (std::uint64_t c = 0; c < request.channels; ++c) {
    for (std::uint64_t start = 0; start < request.frames; start += block) {
      const auto M = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, request.frames - start));
      run(c * request.frames + start, M, 1);
    }
  }
}

template <class E>
std::vector<std::uint32_t> runOnProfile(const ProfileTraits& traits, const std::vector<E>& coefficients,
                                        std::int32_t postShift, const ExplainRequest& request,
                                        std::uint32_t block) {
  const auto stages = static_cast<std::uint32_t>(coefficients.size() / traits.coefficientsPerStage);
  std::vector<E> x(request.x.size()), y(request.x.size());
  std::transform(request.x.begin(), request.x.end(), x.begin(), sampleOf<E>);
  std::vector<E> state(request.channels * stages * traits.statePerStage);
  inBlocks(request, block, [&](std::uint64_t at, std::uint32_t M, std::uint64_t N) {
    if (M < traits.minimumBlock) {
      throw std::invalid_argument("a block of " + std::to_string(M) + " samples; the profile needs " +
                                  std::to_string(traits.minimumBlock) + " or more");
    }
    std::fill(state.begin(), state.end(), E{});
    profiles::runProfile(traits.profile,
                         profiles::ProfileBlock<E>{coefficients.data(), stages, postShift,
                                                   state.data(), x.data() + at, y.data() + at, M,
                                                   static_cast<std::uint32_t>(N)});
  });
  std::vector<std::uint32_t> words(y.size());
  std::transform(y.begin(), y.end(), words.begin(), wordOf<E>);
  return words;
}

// The default filter: each row one direct form I call from rest, a0's
// reciprocal scaling each sum, as the plug-in computes it.
std::vector<std::uint32_t> runDefault(const std::vector<double>& sos, const ExplainRequest& request,
                                      std::uint32_t block, bool swapped) {
  std::vector<float> signal(request.x.size());
  std::transform(request.x.begin(), request.x.end(), signal.begin(), sampleOf<float>);
  std::vector<float> output(signal.size());
  const std::size_t rows = sos.size() / 6;
  inBlocks(request, block, [&](std::uint64_t at, std::uint32_t M, std::uint64_t N) {
    std::vector<float> in(signal.begin() + static_cast<std::ptrdiff_t>(at),
                          signal.begin() + static_cast<std::ptrdiff_t>(at + M * N));
    std::vector<float> out(in.size());
    for (std::size_t r = 0; r < rows; ++r) {
      const double* v = sos.data() + 6 * r;
      // Swapped, a2 takes a1's place even where a held two values.
      const std::uint32_t nb = request.bLengths.empty() ? 3 : request.bLengths[r];
      const std::uint32_t na = swapped || request.aLengths.empty() ? 3 : request.aLengths[r];
      const float b[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]),
                          static_cast<float>(v[2])};
      const float a[3] = {static_cast<float>(v[3]), static_cast<float>(v[4]),
                          static_cast<float>(v[5])};
      std::vector<float> inputHistory(3 * N), outputHistory(2 * N);
      std::uint32_t p = 0, q = 0;
      // realFront's rule (s = 1/a0, skipped when exactly 1), without the
      // host's NaN test, which only a call inside the host may ask.
      const float scale = 1.0f / a[0];
      kernelRRR(out.data(), inputHistory.data(), outputHistory.data(), b, a, in.data(), scale,
                !(double{scale} == 1.0), p, q, nb, na, M, static_cast<std::uint32_t>(N), 3, 2);
      in.swap(out);
    }
    std::copy(in.begin(), in.end(), output.begin() + static_cast<std::ptrdiff_t>(at));
  });
  std::vector<std::uint32_t> words(output.size());
  std::transform(output.begin(), output.end(), words.begin(), wordOf<float>);
  return words;
}

void compareBinary32(const ExplainRequest& request, const std::vector<std::uint32_t>& y,
                     CandidateResult& result) {
  const std::uint64_t F = request.frames, N = request.channels;
  std::vector<float> device(F * N), candidate(F * N);
  for (std::uint64_t c = 0; c < N; ++c) {
    for (std::uint64_t f = 0; f < F; ++f) {
      device[f * N + c] = std::bit_cast<float>(request.deviceY[c * F + f]);
      candidate[f * N + c] = std::bit_cast<float>(y[c * F + f]);
    }
  }
  const SignalShape shape{F, N, false};
  // Any NaN stands for any other: a device's default NaN is its own.
  ComparisonOptions options;
  options.anyNan = true;
  SignalComparison comparison(shape, shape, options);
  comparison.compare(F, device, candidate);
  const ComparisonResult compared = comparison.finish(F, F);
  result.identical = compared.identical();
  result.differing = compared.differing();
  result.nanAgainstNumber = compared.nanAgainstNumber;
  result.largestDistance = compared.nanAgainstNumber > 0 ? kNanDistance : compared.largestUlps;
  if (compared.first) {
    result.first = CandidateResult::First{compared.first->frame, compared.first->channel,
                                          compared.first->a, compared.first->b};
  }
}

void compareIntegers(const ExplainRequest& request, const std::vector<std::uint32_t>& y,
                     CandidateResult& result) {
  const std::uint64_t F = request.frames, N = request.channels;
  for (std::uint64_t f = 0; f < F; ++f) {
    for (std::uint64_t c = 0; c < N; ++c) {
      const std::uint32_t d = request.deviceY[c * F + f], w = y[c * F + f];
      if (d == w) continue;
      ++result.differing;
      const std::int64_t distance =
          std::int64_t{static_cast<std::int32_t>(d)} - static_cast<std::int32_t>(w);
      result.largestDistance =
          std::max(result.largestDistance, static_cast<std::uint64_t>(std::abs(distance)));
      if (!result.first) result.first = CandidateResult::First{f, c, d, w};
    }
  }
  result.identical = result.differing == 0;
}

// Each word of an int16 signal must be an int16 sign-extended.
void checkWords(const char* what, const std::vector<std::uint32_t>& words, ExplainElement element) {
  if (element != ExplainElement::int16) return;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto v = static_cast<std::int32_t>(words[i]);
    if (v < -32768 || v > 32767) {
      throw std::invalid_argument(std::string("explain: ") + what + " value " + std::to_string(i) +
                                  " is " + std::to_string(v) + "; expected int16 values");
    }
  }
}

// Without --block: the powers of two from 16 to 4096, and the audio frame
// lengths (10 ms and its multiples at 8 to 48 kHz, 20 ms of 44.1 kHz) that
// divide the signal's length, each below it.
std::vector<std::uint32_t> blocksToTry(const ExplainRequest& request) {
  if (request.block) {
    if (*request.block < request.frames) return {*request.block};
    return {};
  }
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t b = 16; b <= 4096; b *= 2) blocks.push_back(b);
  for (std::uint32_t b : {80u, 160u, 240u, 320u, 441u, 480u, 882u, 960u, 1920u}) {
    if (request.frames % b == 0) blocks.push_back(b);
  }
  std::erase_if(blocks, [&](std::uint32_t b) { return b >= request.frames; });
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

std::string distanceUnit(ExplainElement element) {
  return element == ExplainElement::binary32 ? "ulp" : "step";
}

std::string wordText(std::uint32_t word, ExplainElement element) {
  if (element != ExplainElement::binary32) return std::to_string(static_cast<std::int32_t>(word));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", word);
  std::ostringstream text;
  text.precision(9);
  text << std::bit_cast<float>(word) << " (" << hex << ")";
  return text.str();
}

// With `values`, the first difference's two values too.
std::string outcomeText(const CandidateResult& c, ExplainElement element, bool values) {
  if (!c.ran()) return "not run: " + c.notRun;
  if (c.identical) return "identical";
  std::ostringstream text;
  if (c.first && !values) {
    text << "differs from frame " << c.first->frame << ", channel " << c.first->channel << "; ";
  } else if (c.first) {
    text << "first difference at frame " << c.first->frame << ", channel " << c.first->channel
         << " (device " << wordText(c.first->device, element) << ", candidate "
         << wordText(c.first->candidate, element) << "); ";
  }
  text << c.differing << (c.differing == 1 ? " value differs" : " values differ");
  if (c.nanAgainstNumber > 0) {
    text << ", " << c.nanAgainstNumber << " a NaN against a number";
  } else {
    text << ", largest " << c.largestDistance << " " << distanceUnit(element)
         << (element != ExplainElement::binary32 && c.largestDistance != 1 ? "s" : "");
  }
  return text.str();
}

}  // namespace

std::string mistakeName(Mistake mistake) {
  switch (mistake) {
    case Mistake::none: return "none";
    case Mistake::a0NotDivided: return "a0_not_divided";
    case Mistake::feedbackSignFlipped: return "feedback_sign_flipped";
    case Mistake::a1a2Swapped: return "a1_a2_swapped";
    case Mistake::stateReset: return "state_reset";
  }
  return "?";
}

std::string CandidateResult::name() const {
  switch (mistake) {
    case Mistake::none: return filter;
    case Mistake::a0NotDivided: return filter + ", a0 not divided out";
    case Mistake::feedbackSignFlipped: return filter + ", feedback sign flipped";
    case Mistake::a1a2Swapped: return filter + ", a1 and a2 swapped";
    case Mistake::stateReset:
      return filter + ", state reset every " + std::to_string(block) + " samples";
  }
  return filter;
}

Explanation explain(const ExplainRequest& request) {
  if (request.sos.empty() || request.sos.size() % 6 != 0) {
    throw std::invalid_argument("explain: the coefficients hold " +
                                std::to_string(request.sos.size()) +
                                " values; expected rows of 6 (b0, b1, b2, a0, a1, a2)");
  }
  if (request.frames == 0 || request.channels == 0) {
    throw std::invalid_argument("explain: the input is empty; expected at least one sample");
  }
  if (request.frames > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("explain: the input has " + std::to_string(request.frames) +
                                " frames; expected fewer than 2^32");
  }
  const std::uint64_t values = request.frames * request.channels;
  if (request.x.size() != values || request.deviceY.size() != values) {
    throw std::invalid_argument("explain: the input holds " + std::to_string(request.x.size()) +
                                " values and the device output " +
                                std::to_string(request.deviceY.size()) + "; expected " +
                                std::to_string(values) + " each (" +
                                std::to_string(request.frames) + " frames x " +
                                std::to_string(request.channels) + " channels)");
  }
  if (request.block && *request.block == 0) {
    throw std::invalid_argument("explain: the block length is 0; expected 1 or more");
  }
  checkWords("the input's", request.x, request.element);
  checkWords("the device output's", request.deviceY, request.element);

  Explanation explanation;
  explanation.element = request.element;
  explanation.frames = request.frames;
  explanation.channels = request.channels;
  const Element element = profileElementOf(request.element);

  std::vector<std::pair<Mistake, std::uint32_t>> mistakes = {{Mistake::none, 0},
                                                             {Mistake::a0NotDivided, 0},
                                                             {Mistake::feedbackSignFlipped, 0},
                                                             {Mistake::a1a2Swapped, 0}};
  for (std::uint32_t block : blocksToTry(request)) mistakes.push_back({Mistake::stateReset, block});

  std::optional<std::int32_t> shiftUsed;  // by the fixed-point candidate just run
  const auto runAll = [&](const std::string& filter, auto run) {
    for (const auto& [mistake, block] : mistakes) {
      const std::optional<std::vector<double>> rows = mistaken(request.sos, mistake);
      if (!rows) continue;
      CandidateResult result;
      result.filter = filter;
      result.mistake = mistake;
      result.block = block;
      std::vector<std::uint32_t> y;
      shiftUsed.reset();
      try {
        y = run(*rows, block, mistake == Mistake::a1a2Swapped);
        result.postShift = shiftUsed;
      } catch (const std::invalid_argument& error) {
        result.notRun = error.what();
        explanation.candidates.push_back(result);
        continue;
      }
      if (request.element == ExplainElement::binary32) {
        compareBinary32(request, y, result);
      } else {
        compareIntegers(request, y, result);
      }
      explanation.candidates.push_back(result);
    }
  };

  for (const ProfileTraits& traits : profiles::allProfiles()) {
    if (traits.element != element) continue;
    runAll(std::string(traits.name), [&](const std::vector<double>& rows, std::uint32_t block,
                                          bool) -> std::vector<std::uint32_t> {
      switch (element) {
        case Element::binary32:
          return runOnProfile(traits, profiles::floatCoefficients(traits.profile, rows), 0, request,
                              block);
        case Element::q15: {
          const auto q = profiles::q15Coefficients(traits.profile, rows, request.postShift);
          shiftUsed = q.postShift;
          return runOnProfile(traits, q.values, q.postShift, request, block);
        }
        case Element::q31: {
          const auto q = profiles::q31Coefficients(traits.profile, rows, request.postShift);
          shiftUsed = q.postShift;
          return runOnProfile(traits, q.values, q.postShift, request, block);
        }
      }
      return {};
    });
  }
  if (element == Element::binary32) {
    runAll("default", [&](const std::vector<double>& rows, std::uint32_t block, bool swapped) {
      return runDefault(rows, request, block, swapped);
    });
  }

  for (std::size_t i = 0; i < explanation.candidates.size(); ++i) {
    const CandidateResult& c = explanation.candidates[i];
    if (!explanation.postShift) explanation.postShift = c.postShift;
    if (!c.ran()) continue;
    if (c.identical) {
      explanation.matches.push_back(i);
      continue;
    }
    const auto later = [&](const std::optional<std::size_t>& best) {
      if (!best) return true;
      const CandidateResult& b = explanation.candidates[*best];
      if (c.first->frame != b.first->frame) return c.first->frame > b.first->frame;
      return c.differing < b.differing;
    };
    const auto nearer = [&](const std::optional<std::size_t>& best) {
      if (!best) return true;
      const CandidateResult& b = explanation.candidates[*best];
      if (c.largestDistance != b.largestDistance) return c.largestDistance < b.largestDistance;
      return c.differing < b.differing;
    };
    if (later(explanation.nearestByFirstDifference)) explanation.nearestByFirstDifference = i;
    if (nearer(explanation.nearestByDistance)) explanation.nearestByDistance = i;
  }
  if (!explanation.matches.empty()) {
    explanation.nearestByFirstDifference.reset();
    explanation.nearestByDistance.reset();
  }
  return explanation;
}

std::string explanationText(const Explanation& e) {
  std::ostringstream text;
  std::size_t notRun = 0;
  for (const CandidateResult& c : e.candidates) notRun += c.ran() ? 0 : 1;
  text << "explain: " << e.frames << (e.frames == 1 ? " frame" : " frames") << " x " << e.channels
       << (e.channels == 1 ? " channel" : " channels") << " of " << elementName(e.element);
  if (e.postShift) text << ", postShift " << *e.postShift;
  text << "; " << e.candidates.size() - notRun << " candidates run";
  if (notRun > 0) text << ", " << notRun << " could not be";
  text << "\n";
  if (!e.matches.empty()) {
    text << "Reproduce the device output bit for bit (" << e.matches.size() << "):\n";
    for (std::size_t i : e.matches) text << "  " << e.candidates[i].name() << "\n";
  } else {
    text << "No candidate reproduces the device output bit for bit.\n";
    if (e.nearestByFirstDifference) {
      const CandidateResult& c = e.candidates[*e.nearestByFirstDifference];
      text << "Nearest by first difference: " << c.name() << "\n  " << outcomeText(c, e.element, true)
           << "\n";
    }
    if (e.nearestByDistance) {
      const CandidateResult& c = e.candidates[*e.nearestByDistance];
      text << "Nearest by " << distanceUnit(e.element) << " count: " << c.name() << "\n  "
           << outcomeText(c, e.element, true) << "\n";
    }
  }
  text << "Candidates:\n";
  for (const CandidateResult& c : e.candidates) {
    text << "  " << c.name();
    if (c.postShift && c.postShift != e.postShift) text << " (postShift " << *c.postShift << ")";
    text << ": " << outcomeText(c, e.element, false) << "\n";
  }
  return text.str();
}

std::string explanationJson(const Explanation& e) {
  using Json = nlohmann::ordered_json;
  const auto nameOf = [&](const std::optional<std::size_t>& i) {
    return i ? Json(e.candidates[*i].name()) : Json(nullptr);
  };
  Json out;
  out["element"] = elementName(e.element);
  out["frames"] = e.frames;
  out["channels"] = e.channels;
  out["post_shift"] = e.postShift ? Json(*e.postShift) : Json(nullptr);
  Json matches = Json::array();
  for (std::size_t i : e.matches) matches.push_back(e.candidates[i].name());
  out["matches"] = matches;
  out["nearest_by_first_difference"] = nameOf(e.nearestByFirstDifference);
  out["nearest_by_distance"] = nameOf(e.nearestByDistance);
  out["distance_unit"] = distanceUnit(e.element);
  Json candidates = Json::array();
  for (const CandidateResult& c : e.candidates) {
    Json item;
    item["name"] = c.name();
    item["filter"] = c.filter;
    item["mistake"] = mistakeName(c.mistake);
    item["block"] = c.mistake == Mistake::stateReset ? Json(c.block) : Json(nullptr);
    item["post_shift"] = c.postShift ? Json(*c.postShift) : Json(nullptr);
    item["ran"] = c.ran();
    item["not_run"] = c.ran() ? Json(nullptr) : Json(c.notRun);
    item["identical"] = c.identical;
    item["differing"] = c.differing;
    item["largest_distance"] =
        c.nanAgainstNumber > 0 || !c.ran() ? Json(nullptr) : Json(c.largestDistance);
    item["nan_against_number"] = c.nanAgainstNumber;
    if (c.first) {
      // Bit patterns for binary32, the integers themselves for fixed point.
      const auto word = [&](std::uint32_t w) {
        return e.element == ExplainElement::binary32 ? Json(w) : Json(static_cast<std::int32_t>(w));
      };
      item["first"] = {{"frame", c.first->frame},
                       {"channel", c.first->channel},
                       {"device", word(c.first->device)},
                       {"candidate", word(c.first->candidate)}};
    } else {
      item["first"] = nullptr;
    }
    candidates.push_back(item);
  }
  out["candidates"] = candidates;
  return out.dump(2) + "\n";
}

}  // namespace sfilter
