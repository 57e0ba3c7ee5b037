/*
 * Runs golden cases through a table of kernels and moves them to and from their text form. A case
 * holds its operands and results as 32-bit words, which become float or complex values just for
 * the kernel call, so NaN payloads and zero signs can be compared and stored exactly. The kernel's
 * three letters decide the value types in run and the words per value in write and read. read
 * builds one case at a time, from its "case" line to its "end" line, and checks array lengths
 * against the shape only at the end.
 */
#include "tests/numerics/golden/golden_cases.h"

#include <bit>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "numerics/kernels.h"

namespace golden {
namespace {

template <class T>
constexpr std::size_t wordsOf = std::is_same_v<T, float> ? 1 : 2;

// Complex values take consecutive word pairs: {3f800000, 00000000} becomes the single value (1,
// +0). The division drops an odd last word, so complex operands need an even count, which the
// check in read ensures.
template <class T>
std::vector<T> valuesOf(const std::vector<std::uint32_t>& words) {
  std::vector<T> values(words.size() / wordsOf<T>);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if constexpr (std::is_same_v<T, float>) {
      values[i] = std::bit_cast<float>(words[i]);
    } else {
      values[i] = {std::bit_cast<float>(words[2 * i]), std::bit_cast<float>(words[2 * i + 1])};
    }
  }
  return values;
}

template <class T>
std::vector<std::uint32_t> wordsFrom(const std::vector<T>& values) {
  std::vector<std::uint32_t> words;
  for (const T& v : values) {
    if constexpr (std::is_same_v<T, float>) {
      words.push_back(std::bit_cast<std::uint32_t>(v));
    } else {
      words.push_back(std::bit_cast<std::uint32_t>(v.re));
      words.push_back(std::bit_cast<std::uint32_t>(v.im));
    }
  }
  return words;
}

// C is the type of the coefficients, S of the signal and H of both histories and the output. The
// order matches the letters of the kernel's name, and a wrong order in run would regroup the
// words.
template <class C, class S, class H, class Kernel>
Case runAs(const Case& in, Kernel kernel) {
  // Starting from a copy keeps the operands as they were before the call, so write can print the
  // histories both before and after it.
  Case out = in;
  const std::vector<C> b = valuesOf<C>(in.b), a = valuesOf<C>(in.a);
  const std::vector<S> x = valuesOf<S>(in.x);
  std::vector<H> inputHistory = valuesOf<H>(in.inputHistory);
  std::vector<H> outputHistory = valuesOf<H>(in.outputHistory);
  // M is widened first because a 32-bit product could wrap and leave the output too small.
  std::vector<H> output(std::size_t{in.M} * in.N);
  std::uint32_t p = in.p, q = in.q;
  // Calling the lambda at once lets the type of front follow the branch chosen at compile time.
  // Both branches read a[0], so na must be at least 1.
  const auto front = [&] {
    if constexpr (std::is_same_v<C, float>) {
      return realFront(a[0]);
    } else {
      return complexFront(a[0]);
    }
  }();
  kernel(output.data(), inputHistory.data(), outputHistory.data(), b.data(), a.data(), x.data(),
         front.scale, front.applyScale, p, q, in.nb, in.na, in.M, in.N, in.Rx, in.Ry);
  out.output = wordsFrom(output);
  out.inputHistoryAfter = wordsFrom(inputHistory);
  out.outputHistoryAfter = wordsFrom(outputHistory);
  out.pAfter = p;
  out.qAfter = q;
  return out;
}

// Words per value of each operand: coefficients, signal, histories.
struct Widths {
  std::size_t coefficient, sample, history;
};
// "CRC" gives widths 2, 1, 2. Only the length and letters are checked here; run decides whether a
// kernel of that name exists.
Widths widthsOf(const std::string& kernel) {
  if (kernel.size() != 3) throw std::runtime_error("unknown kernel " + kernel);
  const auto width = [&](char letter) -> std::size_t {
    if (letter == 'R') return 1;
    if (letter == 'C') return 2;
    throw std::runtime_error("unknown kernel " + kernel);
  };
  return {width(kernel[0]), width(kernel[1]), width(kernel[2])};
}

void writeValues(std::ostream& out, const char* key, const std::vector<std::uint32_t>& words,
                 std::size_t width) {
  out << key;
  // The longest text is a space, eight digits, a colon and eight digits: 18 characters plus the
  // terminator, so 19 of the 20 bytes.
  char text[20];
  for (std::size_t i = 0; i < words.size(); i += width) {
    if (width == 1) {
      std::snprintf(text, sizeof text, " %08x", words[i]);
    } else {
      std::snprintf(text, sizeof text, " %08x:%08x", words[i], words[i + 1]);
    }
    out << text;
  }
  out << '\n';
}

std::uint32_t wordOf(const std::string& hex, std::size_t line) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(hex, &used, 16);
  } catch (const std::exception&) {
    // Text without digits and values out of range make stoul throw; zeroing used sends both to the
    // error below, which names the line. "3f80000g" does not throw but stops at used = 7, and is
    // refused there too.
    used = 0;
  }
  if (hex.size() != 8 || used != 8) {
    throw std::runtime_error("line " + std::to_string(line) + ": '" + hex +
                             "' is not eight hex digits");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Case run(const Case& inputs, const KernelTable& kernels) {
  using C = ComplexSingle;
  if (inputs.kernel == "RRR") return runAs<float, float, float>(inputs, kernels.rrr);
  if (inputs.kernel == "RRC") return runAs<float, float, C>(inputs, kernels.rrc);
  if (inputs.kernel == "RCC") return runAs<float, C, C>(inputs, kernels.rcc);
  if (inputs.kernel == "CRC") return runAs<C, float, C>(inputs, kernels.crc);
  if (inputs.kernel == "CCC") return runAs<C, C, C>(inputs, kernels.ccc);
  throw std::runtime_error("unknown kernel " + inputs.kernel);
}

void write(std::ostream& out, const Case& c) {
  const Widths w = widthsOf(c.kernel);
  out << "case " << c.kernel << ' ' << c.label << '\n';
  out << "shape " << c.nb << ' ' << c.na << ' ' << c.M << ' ' << c.N << ' ' << c.Rx << ' ' << c.Ry
      << ' ' << c.p << ' ' << c.q << '\n';
  writeValues(out, "b", c.b, w.coefficient);
  writeValues(out, "a", c.a, w.coefficient);
  writeValues(out, "x", c.x, w.sample);
  writeValues(out, "input-history", c.inputHistory, w.history);
  writeValues(out, "output-history", c.outputHistory, w.history);
  writeValues(out, "output", c.output, w.history);
  writeValues(out, "input-history-after", c.inputHistoryAfter, w.history);
  writeValues(out, "output-history-after", c.outputHistoryAfter, w.history);
  out << "positions-after " << c.pAfter << ' ' << c.qAfter << "\nend\n";
}

std::vector<Case> read(std::istream& in) {
  std::vector<Case> cases;
  std::string text;
  std::size_t line = 0;
  // Points into cases, whose growth may move its elements. This stays valid because a new case is
  // added only while current is null.
  Case* current = nullptr;
  const auto fail = [&line](const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
  };
  while (std::getline(in, text)) {
    // Counted before blank and comment lines are skipped, so that errors give the line's true
    // position in the file.
    ++line;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string key;
    fields >> key;
    if (key == "case") {
      if (current != nullptr) fail("case inside a case");
      current = &cases.emplace_back();
      fields >> current->kernel;
      // Called only for its exception, so a bad name stops the reading before any array is taken
      // in.
      widthsOf(current->kernel);
      // The label is the rest of the line and may contain spaces; a missing one stays empty
      // without an error.
      std::getline(fields >> std::ws, current->label);
      continue;
    }
    if (current == nullptr) fail("'" + key + "' outside a case");
    Case& c = *current;
    if (key == "end") {
      const Widths w = widthsOf(c.kernel);
      const std::size_t samples = std::size_t{c.M} * c.N;
      // For RRC with M = 2 and N = 10, x needs 20 words and the output 40. Ry = 0 is valid and
      // needs an empty output history.
      const bool sized = c.b.size() == c.nb * w.coefficient && c.a.size() == c.na * w.coefficient &&
                         c.x.size() == samples * w.sample &&
                         c.inputHistory.size() == std::size_t{c.Rx} * c.N * w.history &&
                         c.outputHistory.size() == std::size_t{c.Ry} * c.N * w.history &&
                         c.output.size() == samples * w.history &&
                         c.inputHistoryAfter.size() == c.inputHistory.size() &&
                         c.outputHistoryAfter.size() == c.outputHistory.size();
      if (!sized) fail("the arrays of case '" + c.label + "' do not match its shape");
      current = nullptr;
      continue;
    }
    if (key == "shape") {
      if (!(fields >> c.nb >> c.na >> c.M >> c.N >> c.Rx >> c.Ry >> c.p >> c.q)) fail("bad shape");
      continue;
    }
    if (key == "positions-after") {
      if (!(fields >> c.pAfter >> c.qAfter)) fail("bad positions");
      continue;
    }
    // Words are appended to the chosen array, so a key repeated within a case continues its array
    // instead of replacing it.
    std::vector<std::uint32_t>* words = key == "b"                      ? &c.b
                                        : key == "a"                    ? &c.a
                                        : key == "x"                    ? &c.x
                                        : key == "input-history"        ? &c.inputHistory
                                        : key == "output-history"       ? &c.outputHistory
                                        : key == "output"               ? &c.output
                                        : key == "input-history-after"  ? &c.inputHistoryAfter
                                        : key == "output-history-after" ? &c.outputHistoryAfter
                                                                        : nullptr;
    if (words == nullptr) fail("unknown key '" + key + "'");
    std::string value;
    while (fields >> value) {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) {
        words->push_back(wordOf(value, line));
      } else {
        words->push_back(wordOf(value.substr(0, colon), line));
        words->push_back(wordOf(value.substr(colon + 1), line));
      }
    }
  }
  // Catches a file cut off inside a case, whose lengths would otherwise never be checked.
  if (current != nullptr) fail("the last case has no end");
  return cases;
}

}  // namespace golden
