// Calls made at once from many threads share nothing: each gives, bit for
// bit, what it gives alone. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/kernel_traits.h"
#include "tests/support/test_support.h"

namespace {

// The seed alone fixes sizes, values and start positions. Seed 5 gives a complex signal of 205
// samples by 2 channels with nb = 2 and na = 2, so different threads run different shapes and both
// real and complex paths.
sft::FilterInputs inputsFor(std::uint32_t seed) {
  sft::ValueSource source(seed, 0.0);
  const bool complex = seed % 2 == 1;
  const std::uint64_t M = 200 + seed, N = 1 + seed % 4, nb = 2 + seed % 5, na = 1 + seed % 4;
  sft::FilterInputs in;
  in.b = sft::single(source.values<float>(nb));
  std::vector<float> a = source.values<float>(na, 0.3f);
  a[0] = 1.25f;
  in.a = sft::single(a);
  in.signal = complex ? sft::complexSingle(source.values<ComplexSingle>(M * N), {M, N})
                 : sft::single(source.values<float>(M * N), {M, N});
  in.inputHistory = sft::single(source.values<float>(nb * N), {nb, N});
  in.outputHistory = sft::single(source.values<float>((na - 1) * N), {na - 1, N});
  in.inputPosition = sft::scalar(seed % nb);
  // With na = 1, as for seeds 0, 4 and 8, there is no feedback slot and the modulus would be zero.
  in.outputPosition = sft::scalar(na > 1 ? seed % (na - 1) : 0);
  return in;
}

TEST(Concurrency, SimultaneousCallsGiveTheirSingleThreadedResults) {
  constexpr int kThreads = 12;
  constexpr int kCallsPerThread = 20;
  std::vector<sft::FilterInputs> inputs;
  std::vector<zq::CallResult> alone;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(inputsFor(static_cast<std::uint32_t>(t)));
    alone.push_back(sft::callFilter(inputs.back()));
  }
  // Sized before any thread starts, so each thread grows only its own inner vector and the outer
  // one never moves.
  std::vector<std::vector<zq::CallResult>> together(kThreads);
  {
    // The inner scope makes the jthread destructors join every thread before the results are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCallsPerThread; ++i) together[t].push_back(sft::callFilter(inputs[t]));
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& result : together[t]) {
      for (int slot = 0; slot < 5; ++slot) {
        ASSERT_TRUE(sft::sameArray(*alone[t].outputs[slot], *result.outputs[slot]))
            << "thread " << t << ", slot " << slot;
      }
    }
  }
}

}  // namespace
