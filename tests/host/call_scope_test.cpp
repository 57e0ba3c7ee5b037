// Call scopes: each call's record starts from nothing, whatever the thread's
// calls before it asked for, held or left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "host/zq_abort.h"
#include "host/zq_call.h"
#include "zq/zq.h"

namespace {

constexpr std::array<std::int32_t, 2> kDims{4, 1};

// A call that asks for everything a scope can carry over: a trace, an
// abort at its third operation, a placement it never uses, and blocks and
// arrays it leaves to the host.
void callAskingForEverything() {
  std::array<float, 4> room{};
  zq::CallOptions options;
  options.abortAtOperation = 3;
  options.trace = true;
  // Of doubles: it fits nothing the call makes.
  options.placement = {zqDoubleClass, zqReal, {4, 1}, room.data(), nullptr};
  zq::CallScope scope(options);
  zqCalloc(2, 8);
  zqCreateNumericArray(2, kDims.data(), zqSingleClass, zqReal);
  EXPECT_THROW(zqCalloc(1, 1), zq::HostAbort);
  EXPECT_EQ(scope.stats().trace.size(), 3u);
}

TEST(CallScopes, EachStartsFromNothingWhateverTheThreadsLastCallDid) {
  callAskingForEverything();
  zq::CallScope scope;
  void* block = zqCalloc(1, 4);
  zqArray_tag* array = zqCreateNumericArray(2, kDims.data(), zqSingleClass, zqReal);
  zqFree(block);  // the third operation: the last call's abort is not this one's
  {
    // A call inside another has its own record; the outer one's goes on.
    zq::CallScope inner;
    zqCalloc(1, 4);
    EXPECT_EQ(inner.stats().hostOperations, 1u);
  }
  zqGetClassID(array);
  const zq::CallStats& stats = scope.stats();
  EXPECT_EQ(stats.hostOperations, 4u);
  EXPECT_TRUE(stats.trace.empty());
  EXPECT_EQ(stats.blocksObtained, 1u);
  EXPECT_EQ(stats.blocksReleased, 1u);
  EXPECT_EQ(stats.arraysCreated, 1u);
  EXPECT_EQ(stats.arraysPlaced, 0u);
  EXPECT_EQ(stats.blocksReclaimed + stats.arraysReclaimed, 0u);
}

TEST(CallScopes, APlacementServesOnlyTheCallItWasGivenTo) {
  std::array<float, 4> room{};
  zq::CallOptions options;
  options.placement = {zqSingleClass, zqReal, {4, 1}, room.data(), nullptr};
  {
    zq::CallScope placed(options);
    EXPECT_EQ(zqCreateNumericArray(2, kDims.data(), zqSingleClass, zqReal)->realData, room.data());
  }
  {
    // Its placement unused, the next call must not find it either.
    zq::CallScope unused(options);
  }
  zq::CallScope later;
  EXPECT_NE(zqCreateNumericArray(2, kDims.data(), zqSingleClass, zqReal)->realData, room.data());
  EXPECT_EQ(later.stats().arraysPlaced, 0u);
}

}  // namespace
