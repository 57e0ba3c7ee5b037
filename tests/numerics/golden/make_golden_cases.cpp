// Writes the golden cases (tests/numerics/golden/kernel_cases.txt) to
// stdout, from the scalar target:
//
//   build/bin/make_golden_cases > tests/numerics/golden/kernel_cases.txt
//
// Run once, when the cases are designed; the golden test then holds every
// target to the file. The special values are crossed over b[0], a[0] and x
// rather than drawn at random: every pair of b[0] and a[0] is one case,
// and its channels take x[0] from the whole list, so that the channel
// groups and the channels left over after them all see every value. A few
// long random cases follow.
#include <bit>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "host/zq_call.h"
#include "numerics/targets.h"
#include "tests/numerics/golden/golden_cases.h"

namespace {

struct Special {
  const char* name;
  std::uint32_t bits;
};
constexpr Special specials[] = {
    {"+0", 0x00000000},           {"-0", 0x80000000},
    {"+inf", 0x7f800000},         {"-inf", 0xff800000},
    {"qnan", 0x7fc12345},         {"snan", 0x7f812345},  // both with a payload
    {"+subnormal", 0x00000001},   {"-subnormal", 0x80000001},
    {"max", 0x7f7fffff},          {"1", 0x3f800000},
};
constexpr std::uint32_t count = std::size(specials);

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// Value k of the list as an operand of `width` words: a complex value pairs
// special k with special k + 3, so that each part meets every special.
void append(std::vector<std::uint32_t>& words, std::uint32_t k, std::size_t width) {
  words.push_back(specials[k % count].bits);
  if (width == 2) words.push_back(specials[(k + 3) % count].bits);
}
void appendOrdinary(std::vector<std::uint32_t>& words, float re, float im, std::size_t width) {
  words.push_back(bitsOf(re));
  if (width == 2) words.push_back(bitsOf(im));
}

std::size_t widthOf(char letter) { return letter == 'C' ? 2 : 1; }

// Value k's name: "qnan", or "qnan/max" for a complex value.
std::string nameOf(std::uint32_t k, std::size_t width) {
  std::string name = specials[k % count].name;
  if (width == 2) name += std::string("/") + specials[(k + 3) % count].name;
  return name;
}

// b = (b0, 0.5), a = (a0, −0.5); channel c's signal is (special c, 0.75),
// its input history (0.5, −0.25) with the first sample going to slot 1,
// its output history 0.125.
golden::Case crossed(const std::string& kernel, std::uint32_t i, std::uint32_t j) {
  const std::size_t wc = widthOf(kernel[0]), ws = widthOf(kernel[1]), wh = widthOf(kernel[2]);
  golden::Case c;
  c.kernel = kernel;
  c.label = "b0 " + nameOf(i, wc) + ", a0 " + nameOf(j, wc) + ", x[0] of channel c special c";
  c.nb = 2;
  c.na = 2;
  c.M = 2;
  c.N = count;
  c.Rx = 2;
  c.Ry = 1;
  c.p = 1;
  c.q = 0;
  append(c.b, i, wc);
  appendOrdinary(c.b, 0.5f, -0.125f, wc);
  append(c.a, j, wc);
  appendOrdinary(c.a, -0.5f, 0.25f, wc);
  for (std::uint32_t ch = 0; ch < count; ++ch) {
    append(c.x, ch, ws);
    appendOrdinary(c.x, 0.75f, -1.5f, ws);
    appendOrdinary(c.inputHistory, 0.5f, 0.375f, wh);
    appendOrdinary(c.inputHistory, -0.25f, 2.0f, wh);
    appendOrdinary(c.outputHistory, 0.125f, -0.0625f, wh);
  }
  return c;
}

// Random operands, now and then a special value.
class Source {
 public:
  explicit Source(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(engine_);
  }
  void append(std::vector<std::uint32_t>& words, std::size_t values, std::size_t width,
              float magnitude) {
    for (std::size_t i = 0; i < values * width; ++i) {
      if (below(50) == 0) {
        words.push_back(specials[below(count)].bits);
      } else {
        words.push_back(bitsOf(static_cast<float>(
            std::uniform_real_distribution<double>(-magnitude, magnitude)(engine_))));
      }
    }
  }

 private:
  std::mt19937 engine_;
};

golden::Case random(const std::string& kernel, std::uint32_t seed, std::uint32_t nb,
                    std::uint32_t na, std::uint32_t M, std::uint32_t N) {
  const std::size_t wc = widthOf(kernel[0]), ws = widthOf(kernel[1]), wh = widthOf(kernel[2]);
  Source source(seed);
  golden::Case c;
  c.kernel = kernel;
  c.label = "random, seed " + std::to_string(seed);
  c.nb = nb;
  c.na = na;
  c.M = M;
  c.N = N;
  c.Rx = nb + source.below(3);
  c.Ry = na - 1 + source.below(3);
  c.p = source.below(c.Rx);
  c.q = c.Ry > 0 ? source.below(c.Ry) : 0;
  source.append(c.b, nb, wc, 1.0f);
  source.append(c.a, na, wc, 0.3f);
  c.a[0] = bitsOf(1.25f);  // a usable scale, mostly
  source.append(c.x, std::size_t{M} * N, ws, 1.0f);
  source.append(c.inputHistory, std::size_t{c.Rx} * N, wh, 1.0f);
  source.append(c.outputHistory, std::size_t{c.Ry} * N, wh, 1.0f);
  return c;
}

}  // namespace

int main() {
  const KernelTable& scalar = runnableTarget("scalar").kernels;
  zq::CallScope call;  // the fronts ask the host's NaN test
  std::cout << "# Golden cases of the five kernels, from the scalar target "
               "(tests/numerics/golden/make_golden_cases.cpp).\n"
               "# Values are binary32 bit patterns in hex; a complex value is re:im. "
               "Arrays are column-major.\n";
  for (const char* kernel : {"RRR", "RRC", "RCC", "CRC", "CCC"}) {
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t j = 0; j < count; ++j) {
        golden::write(std::cout, golden::run(crossed(kernel, i, j), scalar));
      }
    }
  }
  std::uint32_t seed = 1;
  for (const char* kernel : {"RRR", "RRC", "RCC", "CRC", "CCC"}) {
    golden::write(std::cout, golden::run(random(kernel, seed++, 9, 9, 160, 11), scalar));
  }
  // One channel past a block of sample lanes, with and without feedback.
  golden::write(std::cout, golden::run(random("RRR", seed++, 12, 1, 600, 1), scalar));
  golden::write(std::cout, golden::run(random("RRR", seed++, 7, 4, 600, 1), scalar));
  golden::write(std::cout, golden::run(random("CCC", seed++, 5, 5, 70, 20), scalar));
  return 0;
}
