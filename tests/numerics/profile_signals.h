// Seeded signals, states and coefficients for the profile tests: the same
// values on every machine (xorshift32, and binary32 values built from its
// bits), and comparison of integer results.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sft {

class Seeded {
 public:
  explicit Seeded(std::uint32_t seed) : state_(seed ? seed : 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // [-1, 1), in steps of 2^-23.
  float uniform() { return static_cast<float>(next() >> 8) * 0x1p-23f - 1.0f; }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint32_t state_;
};

// What a float signal holds.
enum class Signal {
  noise,      // uniform in [-1, 1)
  zeros,      // mostly ±0, with subnormals and a few ordinary values
  nonFinite,  // noise with an infinity or a NaN here and there
};

inline float special(Seeded& random) {
  constexpr float values[] = {0.0f,        -0.0f,      0x1p-149f, -0x1p-149f,
                              0x1.8p-140f, -0x1p-127f, 1.0f,      -1.0f};
  return values[random.below(std::size(values))];
}

inline std::vector<float> floatSignal(Signal kind, std::size_t n, std::uint32_t seed) {
  Seeded random(seed);
  std::vector<float> values(n);
  for (float& v : values) {
    switch (kind) {
      case Signal::noise: v = random.uniform(); break;
      case Signal::zeros:
        v = random.below(4) == 0 ? random.uniform() * 0x1p-120f : special(random);
        break;
      case Signal::nonFinite: {
        const std::uint32_t pick = random.below(40);
        v = pick == 0   ? std::numeric_limits<float>::infinity()
            : pick == 1 ? -std::numeric_limits<float>::infinity()
            : pick == 2 ? std::numeric_limits<float>::quiet_NaN()
                        : random.uniform();
        break;
      }
    }
  }
  return values;
}

// Random sos rows (b0, b1, b2, 1, a1, a2) with poles inside radius 0.95,
// and, with sparse set, some coefficients ±0.
inline std::vector<double> sosRows(std::uint32_t rows, bool sparse, std::uint32_t seed) {
  Seeded random(seed);
  std::vector<double> sos;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const double radius = 0.95 * (random.uniform() * 0.5 + 0.5);
    const double angle = 3.14159 * (random.uniform() * 0.5 + 0.5);
    double row[6] = {
        random.uniform(), random.uniform(), random.uniform(), 1.0, -2 * radius * std::cos(angle),
        radius * radius};
    if (sparse) {
      for (int k : {0, 1, 2, 4, 5}) {
        const std::uint32_t pick = random.below(4);
        if (pick == 0) row[k] = 0.0;
        if (pick == 1) row[k] = -0.0;
      }
    }
    // Binary32 values, so that every profile's layout holds them exactly.
    for (double& v : row) v = static_cast<float>(v);
    sos.insert(sos.end(), std::begin(row), std::end(row));
  }
  return sos;
}

template <class T>
::testing::AssertionResult integersEqual(std::span<const T> expected, std::span<const T> actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: expected " << expected.size() << ", got " << actual.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      return ::testing::AssertionFailure()
             << "element " << i << ": expected " << expected[i] << ", got " << actual[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The message of the std::invalid_argument `f` throws, for the tables of
// refusals; "(nothing thrown)" when it throws none.
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace sft
