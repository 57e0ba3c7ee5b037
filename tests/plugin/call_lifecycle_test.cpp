// What a call asks of its host, in what order, and what it gives back: the
// blocks it obtains and releases, the arrays it leaves to the host, and how
// it survives an abort at any host operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

namespace {

using sft::FilterInputs;
using zq::Operation;

// The five kernel combinations: which inputs are complex.
struct Combination {
  const char* name;
  bool b, x, inputHistory;
  // Blocks in order of allocation, then the order the plug-in frees them in.
  const char* blocks;
};

constexpr Combination kCombinations[] = {
    // position cells 0 and 1; RRR: outputData (2) is left to the host.
    {"RRR", false, false, false, "alloc 0 1 2 free 0 1"},
    // ihPairs 2, outputPairs 3, ohPairs 4.
    {"RRC", false, false, true, "alloc 0 1 2 3 4 free 0 1 4 2 3"},
    // ihPairs 2, signalPairs 3, outputPairs 4, ohPairs 5.
    {"RCC", false, true, false, "alloc 0 1 2 3 4 5 free 0 1 5 2 3 4"},
    // bPairs 2, ihPairs 3, outputPairs 4, aPairs 5, ohPairs 6.
    {"CRC", true, false, false, "alloc 0 1 2 3 4 5 6 free 0 1 5 6 2 3 4"},
    // bPairs 2, ihPairs 3, signalPairs 4, outputPairs 5, aPairs 6, ohPairs 7.
    {"CCC", true, true, false, "alloc 0 1 2 3 4 5 6 7 free 0 1 6 7 2 3 4 5"},
};

FilterInputs inputsFor(const Combination& c, std::uint64_t historyColumns = 2) {
  auto real = [](std::size_t n, std::uint64_t rows, std::uint64_t cols) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
    return sft::single(v, {rows, cols});
  };
  auto complex = [](std::size_t n, std::uint64_t rows, std::uint64_t cols) {
    std::vector<ComplexSingle> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {0.125f * static_cast<float>(i % 5), -0.25f};
    return sft::complexSingle(v, {rows, cols});
  };
  FilterInputs in;
  in.b = c.b ? complex(3, 3, 1) : real(3, 3, 1);
  in.a = sft::single({2.0f, 0.5f, -0.25f});
  in.signal = c.x ? complex(10, 5, 2) : real(10, 5, 2);
  in.inputHistory = c.inputHistory ? complex(3 * historyColumns, 3, historyColumns)
                                   : real(3 * historyColumns, 3, historyColumns);
  in.outputHistory = real(2 * historyColumns, 2, historyColumns);
  in.inputPosition = sft::scalar(1);
  in.outputPosition = sft::scalar(1);
  return in;
}

std::string blockEvents(const zq::CallStats& stats) {
  std::string allocs = "alloc", frees = " free";
  for (const auto& e : stats.trace) {
    if (e.object < 0) continue;  // an operation that aborted
    if (e.operation == Operation::Calloc) allocs += " " + std::to_string(e.object);
    if (e.operation == Operation::Free) frees += " " + std::to_string(e.object);
  }
  return allocs + frees;
}

// Blocks of the working set (all but the two position cells) in the order
// the plug-in freed them.
std::vector<std::int64_t> workingSetFrees(const zq::CallStats& stats) {
  std::vector<std::int64_t> frees;
  for (const auto& e : stats.trace) {
    if (e.operation == Operation::Free && e.object > 1) frees.push_back(e.object);
  }
  return frees;
}

bool isSubsequence(const std::vector<std::int64_t>& part, const std::vector<std::int64_t>& whole) {
  auto at = whole.begin();
  for (std::int64_t v : part) {
    at = std::find(at, whole.end(), v);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

TEST(HostBlocks, CreatedAndReleasedInTheirLayersOrder) {
  for (const auto& c : kCombinations) {
    SCOPED_TRACE(c.name);
    const auto result = sft::callFilter(inputsFor(c), {.trace = true});
    EXPECT_EQ(blockEvents(result.stats), c.blocks);
    EXPECT_TRUE(result.stats.balanced());
  }
}

// The all-real call leaves its output buffer and its two history copies to
// the host; every complex call releases every block it made but the outputs.
TEST(HostBlocks, WhatIsLeftToTheHost) {
  const auto real = sft::callFilter(inputsFor(kCombinations[0]));
  EXPECT_EQ(real.stats.blocksReclaimed, 1u);
  EXPECT_EQ(real.stats.arraysReclaimed, 2u);
  EXPECT_EQ(real.stats.arraysAdopted, 5u);
  for (const auto& c : std::span(kCombinations).subspan(1)) {
    SCOPED_TRACE(c.name);
    const auto result = sft::callFilter(inputsFor(c));
    EXPECT_EQ(result.stats.blocksReclaimed, 0u);
    EXPECT_EQ(result.stats.arraysReclaimed, 0u);
    EXPECT_EQ(result.stats.blocksReleased, result.stats.blocksObtained);
  }
}

// The working set's host calls for the all-real combination, from the first
// position cell on.
TEST(HostOperations, AllRealCallInOrder) {
  const auto result = sft::callFilter(inputsFor(kCombinations[0]), {.trace = true});
  std::vector<Operation> ops;
  bool started = false;
  for (const auto& e : result.stats.trace) {
    started = started || e.operation == Operation::Calloc;
    if (started) ops.push_back(e.operation);
  }
  using O = Operation;
  const std::vector<Operation> expected = {
      O::Calloc, O::Calloc,                                                 // position cells
      O::GetNumberOfElements, O::GetDimensions64, O::GetN, O::GetDimensions,  // b, signal
      O::GetDimensions64, O::GetDimensions,                                 // input history
      O::DuplicateArray, O::Calloc,                                         // its copy, output
      O::GetNumberOfElements, O::GetDimensions64, O::GetDimensions,         // a, output history
      O::DuplicateArray,                                                    // its copy
      O::IsNaN,                                                             // the front
      O::CreateNumericArray, O::GetNumberOfElements, O::CreateNumericArray,
      O::GetNumberOfElements, O::CreateNumericArray, O::GetNumberOfElements,
      O::CreateDoubleScalar, O::CreateDoubleScalar, O::Free, O::Free};
  EXPECT_EQ(ops, expected);
}

// An abort at any host operation of a call reaches the caller as an error,
// leaves the inputs alone and leaves nothing behind; blocks the plug-in did
// release went back feedback layer first.
TEST(Aborts, AtEveryHostOperationOfEveryCombination) {
  std::uint64_t swept = 0;
  for (const auto& c : kCombinations) {
    // Short histories (one column for two channels) only where zero padding
    // makes them valid; long ones everywhere.
    for (std::uint64_t columns : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}}) {
      if (columns == 1 && std::string_view(c.name) == "RRR") continue;
      const FilterInputs in = inputsFor(c, columns);
      const FilterInputs pristine = in.clone();
      const auto full = sft::callFilter(in, {.trace = true});
      for (std::uint64_t k = 1; k <= full.stats.hostOperations; ++k) {
        SCOPED_TRACE(::testing::Message() << c.name << " with " << columns
                                          << " history columns, abort at operation " << k);
        try {
          sft::callFilter(in, {.abortAtOperation = k, .trace = true});
          ADD_FAILURE() << "the call did not abort";
        } catch (const zq::CallError& error) {
          EXPECT_EQ(error.identifier(), "zq:injectedAbort");
          EXPECT_TRUE(error.stats().balanced());
          // Working-set blocks the plug-in freed went back in the normal
          // order, some perhaps skipped; position cells may follow them.
          EXPECT_TRUE(isSubsequence(workingSetFrees(error.stats()), workingSetFrees(full.stats)));
        }
        const auto handles = in.handles();
        const auto original = pristine.handles();
        for (std::size_t i = 0; i < handles.size(); ++i) {
          ASSERT_TRUE(sft::sameArray(zq::Array::of(original[i]), zq::Array::of(handles[i])));
        }
        ++swept;
      }
    }
  }
  RecordProperty("abortPointsSwept", static_cast<int>(swept));
  std::printf("abort points swept: %llu\n", static_cast<unsigned long long>(swept));
}

// An abort while the feedback layer is released still releases the
// feed-forward layer.
TEST(Aborts, WhileReleasingTheFeedbackLayer) {
  const auto& ccc = kCombinations[4];
  const auto full = sft::callFilter(inputsFor(ccc), {.trace = true});
  // The third zqFree of the call is the feedback layer's first.
  std::uint64_t op = 0, frees = 0, target = 0;
  for (const auto& e : full.stats.trace) {
    ++op;
    if (e.operation == Operation::Free && ++frees == 3) target = op;
  }
  ASSERT_NE(target, 0u);
  try {
    sft::callFilter(inputsFor(ccc), {.abortAtOperation = target, .trace = true});
    FAIL() << "the call did not abort";
  } catch (const zq::CallError& error) {
    // The feed-forward layer's four blocks were released by the plug-in.
    EXPECT_EQ(blockEvents(error.stats()), "alloc 0 1 2 3 4 5 6 7 free 0 1 2 3 4 5");
    EXPECT_TRUE(error.stats().balanced());
  }
}

}  // namespace
