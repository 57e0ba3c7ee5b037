// The engine's pieces for one filter call made as many plug-in calls: the
// split rule, the processor count, the worker pool and the runner.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/calls/channel_split.h"
#include "engine/calls/group_calls.h"
#include "engine/calls/processors.h"
#include "engine/calls/worker_pool.h"
#include "tests/support/test_support.h"

namespace {

using sfilter::IndexRange;

// Groups cover [0, channels) in order, none empty.
void expectCover(const std::vector<IndexRange>& groups, std::uint64_t channels) {
  std::uint64_t next = 0;
  for (const IndexRange& group : groups) {
    EXPECT_EQ(group.first, next);
    EXPECT_GT(group.count, 0u);
    next += group.count;
  }
  EXPECT_EQ(next, channels);
}

std::vector<std::uint64_t> widths(const std::vector<IndexRange>& groups) {
  std::vector<std::uint64_t> result;
  for (const IndexRange& group : groups) result.push_back(group.count);
  return result;
}

TEST(SplitRule, GroupsAreWholeLanesButTheLastUnlessNarrowOnesPay) {
  // The widths below are worked out for eight channels a group of lanes.
  if (kLaneChannels != 8) GTEST_SKIP() << "the table is for eight lanes; this build's lanes hold "
                                       << kLaneChannels;
  const std::vector<std::uint64_t> biquad{6}, eighth{18};
  struct Case {
    std::uint64_t rows, channels;
    const std::vector<std::uint64_t>* sections;
    std::uint64_t most;
    bool choose;
    std::vector<std::uint64_t> widths;
    bool sideBySide = true;  // the kernels' side-by-side path (CallShape::sideBySide)
  };
  const std::vector<Case> cases{
      // Asked for: as many groups as threads, whole lanes while there are enough.
      {1000, 20, &biquad, 3, false, {8, 8, 4}},
      {1000, 20, &biquad, 4, false, {5, 5, 5, 5}},
      {1000, 64, &biquad, 3, false, {24, 24, 16}},
      {1000, 3, &biquad, 8, false, {1, 1, 1}},
      // Asked for more threads than lanes, a filter without the side-by-side
      // path: whole lanes all the same.
      {1 << 16, 64, &eighth, 15, false, {8, 8, 8, 8, 8, 8, 8, 8}, false},
      {1 << 16, 20, &eighth, 15, false, {8, 8, 4}, false},
      // Chosen: too little work for a second thread.
      {1000, 64, &biquad, 15, true, {64}},
      {1 << 10, 8, &eighth, 15, true, {8}},
      // Chosen: a lane is not cut into groups that cost a lane each.
      {1 << 14, 8, &biquad, 15, true, {8}},
      // Chosen: no more groups than the narrowest widest group takes.
      {1 << 18, 16, &biquad, 15, true, {2, 2, 2, 2, 2, 2, 2, 2}},
      {1 << 18, 9, &biquad, 4, true, {3, 3, 3}},
      // Nine channels: the ninth on a thread of its own, not after the lane.
      {1 << 14, 9, &eighth, 15, true, {8, 1}},
      // Two channels of rows too short for more than one thread's lanes:
      // filtered along their length in one group, every channel in several
      // lanes, not a group each paying its own warm-ups and a helper's wake.
      {1 << 18, 2, &biquad, 15, true, {2}},
      {1 << 18, 2, &biquad, 2, false, {1, 1}},
      // Long rows: one to three channels a thread pay.
      {1 << 18, 8, &biquad, 15, true, {1, 1, 1, 1, 1, 1, 1, 1}},
      {1 << 18, 16, &biquad, 6, true, {3, 3, 3, 3, 2, 2}},
      // Long rows of a filter without the side-by-side path: one channel a
      // thread pays, two or three cost a register of lanes each.
      {1 << 18, 8, &eighth, 15, true, {1, 1, 1, 1, 1, 1, 1, 1}, false},
      {1 << 18, 16, &eighth, 15, true, {8, 8}, false},
      // Much work: every thread, whole lanes.
      {1 << 14, 256, &biquad, 15, true, {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 16}},
      {1 << 14, 256, &biquad, 15, false,
       {24, 24, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    const sfilter::CallShape shape{c.rows, c.channels, *c.sections, false, c.sideBySide};
    const std::vector<IndexRange> groups = sfilter::channelGroups(shape, c.most, c.choose);
    SCOPED_TRACE(std::to_string(c.rows) + " rows x " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.most) + (c.choose ? " chosen" : " asked"));
    expectCover(groups, c.channels);
    EXPECT_EQ(widths(groups), c.widths);
  }
  // No channels: one empty group, which a call of no channels still makes.
  const sfilter::CallShape none{100, 0, biquad, false};
  EXPECT_EQ(widths(sfilter::channelGroups(none, 4, true)), std::vector<std::uint64_t>{0});
}

TEST(SplitRule, ComplexCallsWeighMore) {
  const std::vector<std::uint64_t> biquad{6};
  const sfilter::CallShape real{1 << 12, 64, biquad, false}, complex{1 << 12, 64, biquad, true};
  EXPECT_LT(sfilter::channelGroups(real, 15, true).size(),
            sfilter::channelGroups(complex, 15, true).size());
}

// Filtering along the length weighs a block's work (a channel's
// multiply-adds over its rows) and the warm-up its chunks need (rows for
// each multiply-add of a row), not its rows alone.
TEST(SplitRule, SpeculationWeighsTheFiltersWork) {
  const std::uint64_t first = sfilter::rowWork(std::vector<std::uint64_t>{4}, false);
  const std::uint64_t biquad = sfilter::rowWork(std::vector<std::uint64_t>{6}, false);
  const std::uint64_t fifth = sfilter::rowWork(std::vector<std::uint64_t>{12}, false);
  const std::uint64_t twoBiquads = sfilter::rowWork(std::vector<std::uint64_t>{6, 6}, false);
  EXPECT_EQ(sfilter::rowWork(std::vector<std::uint64_t>{6}, true), 4 * biquad);
  EXPECT_EQ(twoBiquads, 2 * biquad);
  struct Case {
    const char* what;
    std::uint64_t rows, width, threads, rowWork;
    bool pays;
  };
  const std::vector<Case> cases{
      {"first order: too little work below 2^15 rows", 1u << 14, 1, 1, first, false},
      {"first order, 2^15 rows", 1u << 15, 1, 1, first, true},
      {"a biquad's work at 2^14.4 rows", 21845, 1, 1, biquad, false},
      {"a biquad, 21846 rows", 21846, 1, 1, biquad, true},
      {"fifth order: work enough, too short for its warm-ups", 1u << 14, 1, 1, fifth, false},
      {"fifth order, 2^11 rows for each multiply-add", 12u << 11, 1, 1, fifth, true},
      // Complex: four times the work, and the warm-up weighed by it alike.
      {"a complex biquad, short for its warm-ups", 1u << 15, 1, 1, 4 * biquad, false},
      {"a complex biquad, 2^11 rows for each multiply-add", 24u << 11, 1, 1, 4 * biquad, true},
      {"no filter is cheap enough below 2^14 rows", (1u << 14) - 1, 1, 1, 8, false},
      {"the cheapest block of both measures", 1u << 14, 1, 1, 8, true},
      {"a second channel adds no work", 1u << 14, 2, 1, first, false},
      {"the lanes full already", 1u << 20, kLaneChannels, 1, first, false},
      {"no channels", 1u << 20, 0, 4, first, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sfilter::speculationPays(c.rows, c.width, c.threads, c.rowWork), c.pays) << c.what;
  }
}

// The one test a front end makes of a small call before planning it: one
// plug-in call on the calling thread wherever the rule, its threads left to
// it, would make one.
TEST(SplitRule, SmallCallsStayWholeWhereverTheRuleMakesOneCall) {
  const std::vector<std::uint64_t> first{4}, biquad{6}, eighth{18};
  struct Case {
    const char* what;
    std::uint64_t rows, channels;
    const std::vector<std::uint64_t>* sections;
    bool complex, whole;
  };
  const std::vector<Case> cases{
      {"one short channel", 64, 1, &biquad, false, true},
      {"16 channels x 2^10, past the old sample count", 1u << 10, 16, &biquad, false, true},
      {"256 channels x 2^10 of a first-order filter", 1u << 10, 256, &first, false, true},
      {"work enough for a second thread", 1u << 10, 256, &eighth, false, false},
      {"complex: four times the work", 1u << 10, 256, &biquad, true, false},
      {"more rows than one block", 8193, 16, &biquad, false, false},
      {"one channel, short of speculation's work", 1u << 14, 1, &biquad, false, true},
      {"one channel, long enough to speculate", 1u << 15, 1, &biquad, false, false},
      {"no channels", 100, 0, &biquad, false, true},
  };
  for (const Case& c : cases) {
    const sfilter::CallShape shape{c.rows, c.channels, *c.sections, c.complex,
                                   !c.complex && sfilter::sideBySideSection(3, 3)};
    EXPECT_EQ(sfilter::staysWhole(shape), c.whole) << c.what;
    if (c.channels == 0) continue;
    // Where it says whole, the rule's own answer is one group in one block,
    // not along its length.
    if (c.whole) {
      EXPECT_EQ(sfilter::channelGroups(shape, 15, true).size(), 1u) << c.what;
      EXPECT_LE(c.rows, sfilter::blockRows(1, c.channels, c.complex)) << c.what;
    }
  }
}

TEST(ProcessorCount, QuotaLines) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> processors;
  };
  for (const Case& c : std::vector<Case>{{"max 100000\n", std::nullopt},
                                         {"200000 100000\n", 2},
                                         {"150000 100000", 2},
                                         {"50000 100000", 1},
                                         {"100000 0", std::nullopt},
                                         {"", std::nullopt},
                                         {"abc 100000", std::nullopt}}) {
    EXPECT_EQ(sfilter::processorsOfQuota(c.line), c.processors) << c.line;
  }
}

TEST(ProcessorCount, FollowsTheAffinityMaskInAForkedChild) {
  const std::uint32_t here = sfilter::usableProcessors();
  ASSERT_GE(here, 1u);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(sfilter::usableProcessors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessorCount, UnderTaskset) {
  const char* probe = SFILTER_PROCESSORS_PROBE;
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
#if defined(SFILTER_TEST_EMULATOR)
  const std::string run = std::string(SFILTER_TEST_EMULATOR) + " " + probe;
#else
  const std::string run = probe;
#endif
  FILE* out = popen(("taskset -c 0 " + run).c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(pclose(out), 0);
  EXPECT_STREQ(line, "1\n");
}

TEST(WorkerPool, RunsEveryTaskOnceAndRethrowsTheFirstError) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 64u}) {
    std::vector<std::atomic<int>> runs(count);
    sfilter::runTasks(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i << " of " << count;
  }
  std::atomic<int> ran{0};
  try {
    sfilter::runTasks(8, [&](std::size_t i) {
      ++ran;
      if (i == 5 || i == 3) throw std::runtime_error("task " + std::to_string(i));
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "task 3");
  }
  EXPECT_EQ(ran, 8);  // every task ran before the error left
}

TEST(WorkerPool, NestedBatchesAndSeveralCallersAtOnce) {
  std::atomic<std::uint64_t> sum{0};
  std::vector<std::jthread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        sfilter::runTasks(3, [&](std::size_t outer) {
          sfilter::runTasks(5, [&](std::size_t inner) { sum += outer * 5 + inner; });
        });
      }
    });
  }
  callers.clear();
  EXPECT_EQ(sum, 4u * 50u * (14u * 15u / 2u));
}

TEST(WorkerPool, HelpersThatStopWatchingStillTakeEveryLaterBatch) {
  // Pauses between batches longer than any watch: helpers miss their
  // watches, then sleep at once (NextBatch::later, or missed in a row) and
  // must still be woken for each batch.
  for (const sfilter::NextBatch next : {sfilter::NextBatch::later, sfilter::NextBatch::soon}) {
    for (int round = 0; round < 12; ++round) {
      std::vector<std::atomic<int>> runs(6);
      sfilter::runTasks(runs.size(), [&](std::size_t i) { ++runs[i]; }, next);
      for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i << ", round " << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    }
  }
}

TEST(WorkerPool, AForkedChildRunsBatchesOnItsOwnThreads) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow a child forked from several threads that starts "
                  "threads of its own";
#endif
#if defined(SFILTER_TEST_EMULATOR)
  GTEST_SKIP() << "the user-mode emulator cannot run a child forked from several threads that "
                  "starts threads of its own";
#endif
  sfilter::runTasks(4, [](std::size_t) {});  // the parent's helpers exist
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> ran{0};
    sfilter::runTasks(4, [&](std::size_t) { ++ran; });
    _exit(ran == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A cascade of two real sections and one complex, over a signal cut into
// groups and blocks, against one call per section over the whole signal.
struct Cascade {
  std::vector<zq::FilterInputs> sections;
  zq::ArrayPtr signal;
};

Cascade cascade(std::uint64_t rows, std::uint64_t channels, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const auto values = [&](std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = value(random);
    return v;
  };
  Cascade c;
  c.signal = sft::single(values(rows * channels), {rows, channels});
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> orders{{3, 3}, {2, 9}, {1, 2}};
  for (const auto& [nb, na] : orders) {
    std::vector<float> a = values(na);
    a[0] = 1.0f;
    for (std::size_t i = 1; i < a.size(); ++i) a[i] *= 0.1f;
    c.sections.push_back({sft::single(values(nb)), sft::single(a), nullptr,
                          sft::single(values(nb * channels), {nb, channels}),
                          sft::single(values((na - 1) * channels), {na - 1, channels}),
                          sft::scalar(nb - 1), sft::scalar(0)});
  }
  // The last section complex: the output becomes complex from there on.
  c.sections.back().b = sft::complexSingle({{0.5f, 0.25f}});
  return c;
}

TEST(GroupCalls, AnyGroupsAndBlocksGiveTheOneCallsBits) {
  const std::uint64_t rows = 1000, channels = 19;
  const Cascade c = cascade(rows, channels, 7);
  // One call per section over everything.
  std::vector<zq::FilterOutputs> expected;
  zq::ArrayPtr x = c.signal->clone();
  for (const zq::FilterInputs& section : c.sections) {
    zq::FilterInputs call{section.b->clone(),           section.a->clone(),
                          std::move(x),                section.inputHistory->clone(),
                          section.outputHistory->clone(), section.inputPosition->clone(),
                          section.outputPosition->clone()};
    expected.push_back(call.filter(sft::plugin()));
    x = expected.back().signal->clone();
  }
  const std::vector<std::vector<IndexRange>> groupings{
      {{0, 19}}, {{0, 8}, {8, 8}, {16, 3}}, {{0, 1}, {1, 17}, {18, 1}}};
  for (const std::vector<IndexRange>& groups : groupings) {
    for (const std::uint64_t block : {1000u, 333u, 1u}) {
      SCOPED_TRACE(std::to_string(groups.size()) + " groups, blocks of " + std::to_string(block));
      sfilter::GroupCalls calls(sft::plugin(), c.sections, groups);
      std::vector<zq::ArrayPtr> outputs(groups.size());
      calls.forEachGroup([&](std::size_t g) {
        std::vector<float> re, im;
        for (std::uint64_t first = 0; first < rows; first += block) {
          const std::uint64_t n = std::min(block, rows - first);
          std::vector<float> part;
          for (std::uint64_t ch = 0; ch < groups[g].count; ++ch) {
            const auto column = c.signal->real<float>().subspan((groups[g].first + ch) * rows);
            part.insert(part.end(), column.begin() + first, column.begin() + first + n);
          }
          zq::ArrayPtr signal = sft::single(part, {n, groups[g].count});
          const zq::FilterOutputs y = calls.filter(g, signal);
          // Column by column into one column-major array of the group.
          for (std::uint64_t ch = 0; ch < groups[g].count; ++ch) {
            for (std::uint64_t r = 0; r < n; ++r) {
              re.push_back(y.signal->real<float>()[ch * n + r]);
              im.push_back(y.signal->imag<float>()[ch * n + r]);
            }
          }
        }
        // Blocks came column by column per block: put them back per channel.
        std::vector<ComplexSingle> pairs(rows * groups[g].count);
        std::size_t at = 0;
        for (std::uint64_t first = 0; first < rows; first += block) {
          const std::uint64_t n = std::min(block, rows - first);
          for (std::uint64_t ch = 0; ch < groups[g].count; ++ch) {
            for (std::uint64_t r = 0; r < n; ++r, ++at) {
              pairs[ch * rows + first + r] = {re[at], im[at]};
            }
          }
        }
        outputs[g] = sft::complexSingle(pairs, {rows, groups[g].count});
      });
      const std::vector<ComplexSingle> whole = sft::pairsOf(*expected.back().signal);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<ComplexSingle> mine = sft::pairsOf(*outputs[g]);
        EXPECT_TRUE(sft::bitsEqual(
            std::span(whole).subspan(groups[g].first * rows, groups[g].count * rows), mine));
      }
      const std::vector<zq::FilterInputs> after = calls.state();
      for (std::size_t k = 0; k < after.size(); ++k) {
        EXPECT_TRUE(sft::sameArray(*expected[k].inputHistory, *after[k].inputHistory)) << k;
        EXPECT_TRUE(sft::sameArray(*expected[k].outputHistory, *after[k].outputHistory)) << k;
        EXPECT_TRUE(sft::sameArray(*expected[k].inputPosition, *after[k].inputPosition)) << k;
        EXPECT_TRUE(sft::sameArray(*expected[k].outputPosition, *after[k].outputPosition)) << k;
      }
    }
  }
}

TEST(GroupCalls, SeveralCallersEachWithTheirOwnRunner) {
  // What the Python module does when threads call at once: each its own
  // runner, all on the one pool.
  const Cascade c = cascade(4096, 24, 11);
  const std::vector<IndexRange> groups{{0, 8}, {8, 8}, {16, 8}};
  const auto run = [&] {
    sfilter::GroupCalls calls(sft::plugin(), c.sections, groups);
    std::vector<zq::ArrayPtr> y(groups.size());
    calls.forEachGroup([&](std::size_t g) {
      std::vector<float> part(c.signal->real<float>().begin() + groups[g].first * 4096,
                              c.signal->real<float>().begin() + (groups[g].first + groups[g].count) * 4096);
      zq::ArrayPtr signal = sft::single(part, {4096, groups[g].count});
      y[g] = calls.filter(g, signal).signal;
    });
    return y;
  };
  const std::vector<zq::ArrayPtr> alone = run();
  std::vector<std::vector<zq::ArrayPtr>> together(4);
  {
    std::vector<std::jthread> callers;
    for (auto& result : together) callers.emplace_back([&] { result = run(); });
  }
  for (const auto& result : together) {
    for (std::size_t g = 0; g < groups.size(); ++g) EXPECT_TRUE(sft::sameArray(*alone[g], *result[g]));
  }
}

}  // namespace
