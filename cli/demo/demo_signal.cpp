#include "cli/demo/demo_signal.h"

#include <cmath>
#include <numbers>

namespace sfilter::cli {
namespace {

// xorshift32: a fixed sequence from a fixed seed, on any platform.
class NoiseSource {
 public:
  explicit NoiseSource(std::uint32_t seed) : state_(seed) {}
  // In [-1, 1), on a grid of 2^-23: exact in binary32.
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_ >> 8) * 0x1p-23f - 1.0f;
  }

 private:
  std::uint32_t state_;
};

}  // namespace

std::vector<float> demoSignal(std::uint32_t samples, std::uint32_t channels) {
  constexpr double sampleRate = 48000.0;
  constexpr double twoPi = 2.0 * std::numbers::pi;
  std::vector<float> signal(static_cast<std::size_t>(samples) * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    NoiseSource noise(0x9E3779B9u + c);
    const double low = 220.0 * (c + 1);      // passes
    const double high = 7000.0 + 500.0 * c;  // is damped
    float* channel = signal.data() + static_cast<std::size_t>(c) * samples;
    for (std::uint32_t n = 0; n < samples; ++n) {
      const double t = n / sampleRate;
      channel[n] =
          static_cast<float>(0.5 * std::sin(twoPi * low * t) + 0.25 * std::sin(twoPi * high * t)) +
          0.125f * noise.next();
    }
  }
  return signal;
}

}  // namespace sfilter::cli
