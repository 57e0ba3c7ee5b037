// Calls outside the contract are refused before any data is touched, with an
// identifier and a message naming the input; calls inside it all run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace {

using sft::FilterInputs;

// A valid all-real call: nb = 3, na = 3, M = 4, N = 2, Rx = 3, Ry = 2.
FilterInputs validCall() {
  // The histories have the fewest rows allowed, nb = 3 and na - 1 = 2, so a case that takes one
  // row away, or sets a position to 3 or 2, lands just past a limit. Resizing these arrays moves
  // those boundaries in the tables below.
  FilterInputs in;
  in.b = sft::single({1, 2, 3});
  in.a = sft::single({1, 0.5f, 0.25f});
  in.signal = sft::single(std::vector<float>(8, 1.0f), {4, 2});
  in.inputHistory = sft::single(std::vector<float>(6, 0.0f), {3, 2});
  in.outputHistory = sft::single(std::vector<float>(4, 0.0f), {2, 2});
  in.inputPosition = sft::scalar(0);
  in.outputPosition = sft::scalar(0);
  return in;
}

// Only the class and the dimensions matter to the cases that use this, so no element values are
// set. With the default of one column, 0 rows gives an empty array of the chosen class.
zq::ArrayPtr ofClass(zqClassID classId, std::uint64_t rows, std::uint64_t columns = 1) {
  return zq::Array::create(classId, zqReal, std::vector<std::uint64_t>{rows, columns});
}

// One way to break a valid call and the error it must give. The identifier has to match whole,
// while messagePart only has to occur somewhere in the message.
struct Refusal {
  const char* name;
  std::function<void(FilterInputs&)> change;
  const char* identifier;
  const char* messagePart;
};

// Each row changes a fresh valid call, so the refusal can be put down to that change alone.
// Position -1 is expected in the message as 4294967295, which is -1 modulo 2^32.
TEST(CallContract, RefusesCallsOutsideIt) {
  const Refusal cases[] = {
      {"double b", [](FilterInputs& in) { in.b = ofClass(zqDoubleClass, 3); }, "sfilter:inputClass", "input 0 (b)"},
      {"int16 signal", [](FilterInputs& in) { in.signal = ofClass(zqInt16Class, 4, 2); }, "sfilter:inputClass", "input 2 (signal)"},
      {"logical output history", [](FilterInputs& in) { in.outputHistory = ofClass(zqLogicalClass, 2, 2); }, "sfilter:inputClass", "input 4"},
      {"single position", [](FilterInputs& in) { in.inputPosition = ofClass(zqSingleClass, 1); }, "sfilter:positionClass", "input 5"},
      {"empty position", [](FilterInputs& in) { in.outputPosition = ofClass(zqDoubleClass, 0); }, "sfilter:positionEmpty", "input 6"},
      {"empty b", [](FilterInputs& in) { in.b = sft::single({}); }, "sfilter:emptyCoefficients", "input 0 (b)"},
      {"empty a", [](FilterInputs& in) { in.a = sft::single({}); }, "sfilter:emptyCoefficients", "input 1 (a)"},
      {"input history rows below nb", [](FilterInputs& in) { in.inputHistory = sft::single(std::vector<float>(4, 0), {2, 2}); }, "sfilter:inputHistoryRows", "needs at least nb = 3"},
      {"output history rows below na - 1", [](FilterInputs& in) { in.outputHistory = sft::single(std::vector<float>(2, 0), {1, 2}); }, "sfilter:outputHistoryRows", "na - 1 = 2"},
      {"input position past the column", [](FilterInputs& in) { in.inputPosition = sft::scalar(3); }, "sfilter:inputPosition", "is 3"},
      {"input position -1", [](FilterInputs& in) { in.inputPosition = sft::scalar(-1); }, "sfilter:inputPosition", "4294967295"},
      {"output position past the column", [](FilterInputs& in) { in.outputPosition = sft::scalar(2); }, "sfilter:outputPosition", "input 6"},
      {"short real input history", [](FilterInputs& in) { in.inputHistory = sft::single(std::vector<float>(3, 0), {3, 1}); }, "sfilter:shortHistory", "input 3"},
      {"short real output history", [](FilterInputs& in) { in.outputHistory = sft::single(std::vector<float>(2, 0), {2, 1}); }, "sfilter:shortHistory", "input 4"},
      {"history rows times channels of 2^31",
       [](FilterInputs& in) {
         // The limit is checked on a product of dimensions taken from two arrays: 2^16 history
         // rows times 2^15 signal columns is 2^31. Each array has a zero dimension, so neither
         // holds any elements and the case needs no large memory.
         in.signal = ofClass(zqSingleClass, 0, 1u << 15);
         in.inputHistory = ofClass(zqSingleClass, 1u << 16, 0);
       },
       "sfilter:tooLarge", "input history's rows times the signal's columns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterInputs in = validCall();
    c.change(in);
    try {
      // Reaching the next line means nothing was thrown. That failure is non-fatal, so the
      // remaining rows still run.
      sft::callFilter(in);
      ADD_FAILURE() << "the call was not refused";
    } catch (const zq::CallError& error) {
      EXPECT_EQ(error.identifier(), c.identifier);
      EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
      // Refused before anything was made.
      EXPECT_EQ(error.stats().blocksObtained, 0u);
      EXPECT_EQ(error.stats().arraysCreated, 0u);
    }
  }
}

TEST(CallContract, RefusesTooFewInputsOrOutputSlots) {
  const FilterInputs in = validCall();
  // The handles are plain pointers to arrays held by `in`, which has to stay alive through the
  // calls below.
  const auto handles = in.handles();
  // Six inputs leave out the output position. Five output slots are enough, so the input count is
  // the only thing wrong.
  EXPECT_THROW(sft::plugin().call(std::span(handles).first(6), 5), zq::CallError);
  try {
    // Here all seven inputs are present and one output slot is missing.
    sft::plugin().call(handles, 4);
    FAIL() << "four output slots were accepted";
  } catch (const zq::CallError& error) {
    EXPECT_EQ(error.identifier(), "sfilter:outputCount");
  }
}

TEST(CallContract, AcceptsEverythingTheFilterDefines) {
  const std::pair<const char*, std::function<void(FilterInputs&)>> cases[] = {
      {"input position beyond nb inside the column",
       [](FilterInputs& in) {
         // With 5 rows the positions 0 to 4 are inside the column, so 4 is accepted although nb is
         // only 3.
         in.inputHistory = sft::single(std::vector<float>(10, 0), {5, 2});
         in.inputPosition = sft::scalar(4);
       }},
      {"no feedback, any output position",
       [](FilterInputs& in) {
         // A single coefficient makes na - 1 = 0, so the output history may be empty and its
         // position is not held to a range.
         in.a = sft::single({2});
         in.outputHistory = sft::single({});
         in.outputPosition = sft::scalar(-1);
       }},
      {"no channels", [](FilterInputs& in) { in.signal = sft::single({}, {4, 0}); in.inputPosition = sft::scalar(99); }},
      {"no samples", [](FilterInputs& in) { in.signal = sft::single({}, {0, 2}); in.inputHistory = sft::single({}, {0, 0}); }},
      // Nothing is read from the histories, whatever the positions say.
      {"no samples, short histories and positions beyond them",
       [](FilterInputs& in) {
         in.signal = sft::single({}, {0, 2});
         in.inputHistory = sft::single({1}, {1, 1});
         in.outputHistory = sft::single({}, {0, 2});
         in.inputPosition = sft::scalar(70);
         in.outputPosition = sft::scalar(-1);
       }},
      {"short complex history",
       [](FilterInputs& in) {
         // One column for two channels is accepted when the history is complex; the same 3 by 1
         // shape in real data is refused as sfilter:shortHistory above.
         in.inputHistory = sft::complexSingle({{1, 1}, {2, 2}, {3, 3}}, {3, 1});
       }},
      {"non-finite data",
       [](FilterInputs& in) { in.signal = sft::single(std::vector<float>(8, NAN), {4, 2}); in.a = sft::single({0, INFINITY, NAN}); }},
      {"extra inputs", [](FilterInputs&) {}},
  };
  // The "extra inputs" row changes nothing, so here it only runs the valid call; the surplus input
  // itself is passed after the loop.
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    FilterInputs in = validCall();
    change(in);
    EXPECT_NO_THROW(sft::callFilter(in));
  }
  // Inputs past the seventh and slots past the fifth are left alone.
  const FilterInputs in = validCall();
  const auto seven = in.handles();
  std::vector<const zqArray_tag*> handles(seven.begin(), seven.end());
  handles.push_back(in.b->handle());
  // Eight inputs and seven output slots: b is passed again as the surplus input, and the last two
  // slots must come back null.
  const auto result = sft::plugin().call(handles, 7);
  EXPECT_EQ(result.outputs[5], nullptr);
  EXPECT_EQ(result.outputs[6], nullptr);
}

}  // namespace
