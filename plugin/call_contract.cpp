#include "plugin/call_contract.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "zq/zq_accessors.h"
#include "zq/positions.h"

namespace {

constexpr const char* kInputNames[] = {"b",          "a",         "signal",        "input history",
                                       "output history", "input position", "output position"};
constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;

// Messages are formatted on the stack: the plug-in allocates only from the host.
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse(const char* identifier,
                                                               const char* format, ...) {
  char message[256];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  zqErrorAbort(identifier, message);
}

void checkSize(const char* what, std::uint64_t size) {
  if (size >= kLimit) {
    refuse("sfilter:tooLarge", "%s is %" PRIu64 "; it must be below 2^31", what, size);
  }
}

std::uint64_t product(std::uint64_t rows, std::uint64_t columns, const char* what) {
  std::uint64_t result = 0;
  if (__builtin_mul_overflow(rows, columns, &result)) result = UINT64_MAX;
  checkSize(what, result);
  return result;
}

}  // namespace

void checkCallContract(std::int32_t outputCount, std::int32_t inputCount,
                       const zqArray_tag** inputs) {
  if (inputCount < 7) {
    refuse("sfilter:inputCount",
           "the call has %d inputs; it needs 7 (b, a, signal, input history, output history, "
           "input position, output position)",
           static_cast<int>(inputCount));
  }
  if (outputCount < 5) {
    refuse("sfilter:outputCount", "the call has %d output slots; it needs 5",
           static_cast<int>(outputCount));
  }
  for (int i = 0; i < 5; ++i) {
    const zqClassID classId = zqGetClassID(inputs[i]);
    if (classId != zqSingleClass) {
      refuse("sfilter:inputClass", "input %d (%s) is of class %d; it must be single (%d)", i,
             kInputNames[i], static_cast<int>(classId), static_cast<int>(zqSingleClass));
    }
  }
  for (int i = 5; i < 7; ++i) {
    const zqClassID classId = zqGetClassID(inputs[i]);
    if (classId != zqDoubleClass) {
      refuse("sfilter:positionClass", "input %d (%s) is of class %d; it must be double (%d)", i,
             kInputNames[i], static_cast<int>(classId), static_cast<int>(zqDoubleClass));
    }
    if (zqGetNumberOfElements(inputs[i]) == 0) {
      refuse("sfilter:positionEmpty", "input %d (%s) is empty; it must hold one value", i,
             kInputNames[i]);
    }
  }

  std::uint64_t elements[5];
  for (int i = 0; i < 5; ++i) {
    elements[i] = zqGetNumberOfElements(inputs[i]);
    // Formatted only when refused: every call passes here.
    if (elements[i] >= kLimit) {
      refuse("sfilter:tooLarge", "the element count of input %d (%s) is %" PRIu64
             "; it must be below 2^31", i, kInputNames[i], elements[i]);
    }
  }
  const std::uint64_t nb = elements[0];
  const std::uint64_t na = elements[1];
  if (nb == 0) refuse("sfilter:emptyCoefficients", "input 0 (b) is empty; it needs at least one coefficient");
  if (na == 0) refuse("sfilter:emptyCoefficients", "input 1 (a) is empty; it needs at least a[0]");

  const std::uint64_t M = inputs[2]->get_dimensions()[0];
  const std::uint64_t N = zqGetN(inputs[2]);
  const std::uint64_t Rx = inputs[3]->get_dimensions()[0];
  const std::uint64_t Ry = inputs[4]->get_dimensions()[0];
  checkSize("the signal's row count", M);
  checkSize("the signal's column count", N);
  checkSize("the input history's row count", Rx);
  checkSize("the output history's row count", Ry);
  product(M, N, "the signal's rows times columns");
  const std::uint64_t inputSlots = product(Rx, N, "the input history's rows times the signal's columns");
  const std::uint64_t outputSlots = product(Ry, N, "the output history's rows times the signal's columns");

  // Histories and positions matter only when the kernel touches them.
  if (M == 0 || N == 0) return;
  const std::uint32_t p = positionFromDouble(*static_cast<const double*>(zqGetRealData(inputs[5])));
  const std::uint32_t q = positionFromDouble(*static_cast<const double*>(zqGetRealData(inputs[6])));
  if (Rx < nb) {
    refuse("sfilter:inputHistoryRows",
           "input 3 (input history) has %" PRIu64 " rows; it needs at least nb = %" PRIu64, Rx, nb);
  }
  if (p >= Rx) {
    refuse("sfilter:inputPosition",
           "input 5 (input position) is %" PRIu32 "; it must be below the input history's %" PRIu64
           " rows",
           p, Rx);
  }
  if (na >= 2) {
    if (Ry < na - 1) {
      refuse("sfilter:outputHistoryRows",
             "input 4 (output history) has %" PRIu64 " rows; it needs at least na - 1 = %" PRIu64,
             Ry, na - 1);
    }
    if (q >= Ry) {
      refuse("sfilter:outputPosition",
             "input 6 (output position) is %" PRIu32
             "; it must be below the output history's %" PRIu64 " rows",
             q, Ry);
    }
  }
  // Complex computations pad short histories with zeros; the all-real one
  // works on copies of the histories themselves, so they must be whole.
  const bool anyComplex = zqIsComplex(inputs[0]) || zqIsComplex(inputs[1]) ||
                          zqIsComplex(inputs[2]) || zqIsComplex(inputs[3]) ||
                          zqIsComplex(inputs[4]);
  if (anyComplex) return;
  if (elements[3] < inputSlots) {
    refuse("sfilter:shortHistory",
           "input 3 (input history) has %" PRIu64 " elements; it needs rows x channels = %" PRIu64,
           elements[3], inputSlots);
  }
  if (na >= 2 && elements[4] < outputSlots) {
    refuse("sfilter:shortHistory",
           "input 4 (output history) has %" PRIu64 " elements; it needs rows x channels = %" PRIu64,
           elements[4], outputSlots);
  }
}
