// What the front ends' profile paths must reproduce: one runProfile call
// over the whole signal, every channel at once, from rest or a given state
// (numerics/profiles/profiles.h); and seeded signals and setups for every
// profile, in the 32-bit words the engine's runner and the program's
// streams carry (binary32 bit patterns, or integers sign-extended).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/calls/profile_calls.h"
#include "numerics/profiles/profiles.h"
#include "tests/numerics/profile_signals.h"

namespace sft {

struct ProfileRun {
  std::vector<std::int32_t> y;      // frame-major words
  std::vector<std::int32_t> state;  // the state after it
};

template <class E>
E ofWord(std::int32_t word) {
  if constexpr (std::is_same_v<E, float>) return std::bit_cast<float>(word);
  else return static_cast<E>(word);
}
template <class E>
std::int32_t wordOf(E value) {
  if constexpr (std::is_same_v<E, float>) return std::bit_cast<std::int32_t>(value);
  else return value;
}

template <class E>
ProfileRun referenceAs(const sfilter::ProfileSetup& setup, std::span<const std::int32_t> frames,
                       std::span<const std::int32_t> start) {
  const std::uint64_t n = setup.channels, m = frames.size() / n;
  std::vector<E> coefficients, state, x(frames.size());
  for (const std::int32_t w : setup.coefficients) coefficients.push_back(ofWord<E>(w));
  for (const std::int32_t w : start) state.push_back(ofWord<E>(w));
  for (std::uint64_t f = 0; f < m; ++f)
    for (std::uint64_t c = 0; c < n; ++c) x[c * m + f] = ofWord<E>(frames[f * n + c]);
  std::vector<E> y(x.size());
  profiles::ProfileBlock<E> block;
  block.coefficients = coefficients.data();
  block.stages = setup.stages;
  block.postShift = setup.postShift;
  block.state = state.data();
  block.x = x.data();
  block.y = y.data();
  block.M = static_cast<std::uint32_t>(m);
  block.N = static_cast<std::uint32_t>(n);
  profiles::runProfile(setup.profile, block);
  ProfileRun run;
  run.y.resize(y.size());
  for (std::uint64_t f = 0; f < m; ++f)
    for (std::uint64_t c = 0; c < n; ++c) run.y[f * n + c] = wordOf(y[c * m + f]);
  for (const E v : state) run.state.push_back(wordOf(v));
  return run;
}

// One call over the whole signal, from `start` (rest when empty).
inline ProfileRun referenceRun(const sfilter::ProfileSetup& setup,
                               std::span<const std::int32_t> frames,
                               std::vector<std::int32_t> start = {}) {
  if (start.empty()) start = sfilter::restingProfileState(setup).state;
  switch (profiles::traitsOf(setup.profile).element) {
    case profiles::Element::binary32: return referenceAs<float>(setup, frames, start);
    case profiles::Element::q15: return referenceAs<std::int16_t>(setup, frames, start);
    case profiles::Element::q31: return referenceAs<std::int32_t>(setup, frames, start);
  }
  return {};
}

// A setup of `stages` seeded biquads for `channels` channels.
inline sfilter::ProfileSetup seededSetup(profiles::Profile profile, std::uint32_t stages,
                                         std::uint64_t channels, std::uint32_t seed) {
  const std::vector<double> sos = sosRows(stages, false, seed);
  sfilter::ProfileSetup setup = sfilter::profileSetupOf(profile, sos, std::nullopt);
  setup.channels = channels;
  return setup;
}

// Seeded samples the profile takes: binary32 noise (with a NaN and an
// infinity where `nonFinite`), or integers over their whole range.
inline std::vector<std::int32_t> seededWords(profiles::Profile profile, std::size_t n,
                                             std::uint32_t seed, bool nonFinite = false) {
  std::vector<std::int32_t> words(n);
  Seeded random(seed);
  switch (profiles::traitsOf(profile).element) {
    case profiles::Element::binary32: {
      const std::vector<float> x =
          floatSignal(nonFinite ? Signal::nonFinite : Signal::noise, n, seed);
      for (std::size_t i = 0; i < n; ++i) words[i] = std::bit_cast<std::int32_t>(x[i]);
      break;
    }
    case profiles::Element::q15:
      for (std::int32_t& w : words) w = static_cast<std::int16_t>(random.next());
      break;
    case profiles::Element::q31:
      for (std::int32_t& w : words) w = static_cast<std::int32_t>(random.next());
      break;
  }
  return words;
}

// Words equal bit for bit, any NaN standing for any NaN in binary32.
inline ::testing::AssertionResult sameWords(profiles::Profile profile,
                                            std::span<const std::int32_t> expected,
                                            std::span<const std::int32_t> actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: expected " << expected.size() << ", got " << actual.size();
  }
  const bool binary32 = profiles::traitsOf(profile).element == profiles::Element::binary32;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (binary32 && std::isnan(std::bit_cast<float>(expected[i])) &&
        std::isnan(std::bit_cast<float>(actual[i]))) {
      continue;
    }
    return ::testing::AssertionFailure() << "word " << i << ": expected 0x" << std::hex
                                         << expected[i] << ", got 0x" << actual[i];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace sft
