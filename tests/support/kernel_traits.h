// The five kernels as types, for tests that hold for every one of them.
// Names follow the kernels: coefficients, signal, histories.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "numerics/kernels.h"

namespace sft {

template <class C, class S, class H, class Scale, auto Kernel>
struct KernelTraits {
  using Coefficient = C;
  using Sample = S;
  using History = H;
  using ScaleType = Scale;
  static constexpr auto kernel = Kernel;
  static void run(std::vector<H>& output, std::vector<H>& inputHistory,
                  std::vector<H>& outputHistory, const std::vector<C>& b,
                  const std::vector<C>& a, const std::vector<S>& x, Scale scale, bool applyScale,
                  std::uint32_t& p, std::uint32_t& q, std::uint32_t M, std::uint32_t N,
                  std::uint32_t Rx, std::uint32_t Ry) {
    Kernel(output.data(), inputHistory.data(), outputHistory.data(), b.data(), a.data(), x.data(),
           scale, applyScale, p, q, static_cast<std::uint32_t>(b.size()),
           static_cast<std::uint32_t>(a.size()), M, N, Rx, Ry);
  }
};

// Named types rather than aliases, so that typed tests are named by the
// kernel's letters (EveryKernel.Test<sft::RRR>), not by the whole template.
struct RRR : KernelTraits<float, float, float, float, kernelRRR> {};
struct RRC : KernelTraits<float, float, ComplexSingle, float, kernelRRC> {};
struct RCC : KernelTraits<float, ComplexSingle, ComplexSingle, float, kernelRCC> {};
struct CRC : KernelTraits<ComplexSingle, float, ComplexSingle, ComplexSingle, kernelCRC> {};
struct CCC : KernelTraits<ComplexSingle, ComplexSingle, ComplexSingle, ComplexSingle, kernelCCC> {};

// For typed tests over every kernel.
using Kernels = ::testing::Types<RRR, RRC, RCC, CRC, CCC>;

// One kernel call's operands and results.
template <class K>
struct KernelCase {
  using H = typename K::History;
  std::vector<typename K::Coefficient> b, a;
  std::vector<typename K::Sample> x;
  std::vector<H> inputHistory, outputHistory, output;
  typename K::ScaleType scale{};
  bool applyScale = true;
  std::uint32_t p = 0, q = 0, M = 0, N = 0, Rx = 0, Ry = 0;

  // Calls a kernel of K's signature, by default K's own, on these operands.
  template <class Kernel = decltype(K::kernel)>
  void run(Kernel kernel = K::kernel) {
    kernel(output.data(), inputHistory.data(), outputHistory.data(), b.data(), a.data(), x.data(),
           scale, applyScale, p, q, static_cast<std::uint32_t>(b.size()),
           static_cast<std::uint32_t>(a.size()), M, N, Rx, Ry);
  }
};

template <class T>
std::span<const T> view(const std::vector<T>& v) {
  return v;
}

// Values for random cases: mostly moderate, sometimes the awkward ones.
class ValueSource {
 public:
  explicit ValueSource(std::uint32_t seed, double specialChance = 0.02)
      : engine_(seed), specialChance_(specialChance) {}

  float real(float magnitude = 1.0f) {
    if (std::uniform_real_distribution<double>(0, 1)(engine_) < specialChance_) {
      static constexpr float specials[] = {0.0f,     -0.0f,    INFINITY,  -INFINITY, NAN,
                                           0x1p-140f, -0x1p-149f, 3.0e38f, -1.0e-38f};
      return specials[std::uniform_int_distribution<int>(0, 8)(engine_)];
    }
    return static_cast<float>(std::uniform_real_distribution<double>(-magnitude, magnitude)(engine_));
  }
  template <class T>
  T value(float magnitude = 1.0f) {
    if constexpr (std::is_same_v<T, float>) {
      return real(magnitude);
    } else {
      return T{real(magnitude), real(magnitude)};
    }
  }
  template <class T>
  std::vector<T> values(std::size_t count, float magnitude = 1.0f) {
    std::vector<T> result(count);
    for (auto& v : result) v = value<T>(magnitude);
    return result;
  }
  std::uint32_t below(std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(engine_);
  }

 private:
  std::mt19937 engine_;
  double specialChance_;
};

}  // namespace sft
