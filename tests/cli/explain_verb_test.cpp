// `sfilter explain` run as a user runs it, on binary32 files: the output of
// `sfilter filter` is the default filter's (and the plain C CMSIS df1's, a0
// being 1); a device that reset its state every block is named with
// --block, from raw files; the JSON report; the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "npy/npy.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profiles.h"
#include "tests/support/noise.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_files.h"
#include "tests/support/test_folder.h"

namespace {

using sft::Finished;

constexpr const char* kSos = "0.2,0.4,0.2,1,-0.6,0.2";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ExplainProgram : public sft::TestInFolder {
 protected:
  ExplainProgram() : TestInFolder("sfilter_explain_") {}

  Finished sfilter(const std::vector<std::string>& args) const {
    return sft::ProgramRunner(dir_).run(SFILTER_CLI_PATH, args);
  }
};

TEST_F(ExplainProgram, NamesTheDefaultFilterInSfilterFiltersOutput) {
  sft::writeNpySignal(path("x.npy"), sft::noise(2 * 400, 1.0f, 3), 2);
  ASSERT_EQ(sfilter({"filter", "--sos", kSos, path("x.npy"), path("y.npy")}).exitCode, 0);
  const Finished run = sfilter({"explain", "--sos", kSos, path("x.npy"), path("y.npy")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "explain: 400 frames x 2 channels of binary32; "));
  EXPECT_TRUE(contains(run.out, "Reproduce the device output bit for bit (2):\n"
                                "  cmsis-df1-f32\n  default\n"))
      << run.out;
  const Finished json = sfilter({"explain", "--json", "--sos", kSos, path("x.npy"), path("y.npy")});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(contains(json.out, "\"matches\": [\n    \"cmsis-df1-f32\",\n    \"default\"\n  ]"))
      << json.out;
}

TEST_F(ExplainProgram, NamesAStateResetEveryBlockFromRawFiles) {
  // The device: ti-biquad-f32, its state reset every 100 samples.
  const std::vector<double> sos = {0.2f, 0.4f, 0.2f, 1, -0.6f, 0.2f};
  const std::vector<float> coefficients = profiles::floatCoefficients(profiles::Profile::tiBiquadF32, sos);
  const std::vector<float> x = sft::noise(300, 1.0f, 5);
  std::vector<float> y(x.size());
  for (std::uint32_t start = 0; start < 300; start += 100) {
    float state[2] = {};
    profiles::runProfile(profiles::Profile::tiBiquadF32,
                         profiles::ProfileBlock<float>{coefficients.data(), 1, 0, state,
                                                       x.data() + start, y.data() + start, 100, 1});
  }
  sft::writeFile(dir_ / "x.raw", sft::rawBytes(x));
  sft::writeFile(dir_ / "y.raw", sft::rawBytes(y));
  const Finished run = sfilter({"explain", "--block", "100", "--channels", "1", "--layout",
                                "ti-biquad-f32", "--layout-values", "0.2,0.4,0.2,1,-0.6,0.2",
                                path("x.raw"), path("y.raw")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "bit for bit (1):\n  ti-biquad-f32, state reset every 100 samples\n"))
      << run.out;

  // Without --block, 100 is not tried: nothing reproduces it, and the
  // nearest by first difference is ti-biquad-f32, right up to frame 100
  // (and, of those first differing there, with the fewest differences).
  const Finished carried = sfilter({"explain", "--channels", "1", "--sos", kSos, path("x.raw"),
                                    path("y.raw")});
  EXPECT_EQ(carried.exitCode, 1);
  EXPECT_TRUE(contains(carried.out, "No candidate reproduces the device output bit for bit.\n"
                                    "Nearest by first difference: ti-biquad-f32\n"
                                    "  first difference at frame 100, channel 0"))
      << carried.out;
}

// int16 NPY arrays are read as the integers they hold, by explain and by
// compare: the program's own q15 output is named, and a device one LSB off
// from frame 300 on is counted in LSBs.
TEST_F(ExplainProgram, TakesIntegerArraysAsFixedPointSamples) {
  std::vector<std::int16_t> x(600);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<std::int16_t>((n * 7919) % 20000) - 10000;
  sfilter::npy::writeFile(path("x.npy"), sfilter::npy::DType::Int16,
                          std::vector<std::uint64_t>{x.size(), 1}, std::as_bytes(std::span(x)));
  ASSERT_EQ(sfilter({"filter", "--quiet", "--profile", "cmsis-df1-q15", "--sos", kSos, path("x.npy"),
                     path("y.npy")})
                .exitCode,
            0);
  const Finished run = sfilter({"explain", "--sos", kSos, path("x.npy"), path("y.npy")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "of int16")) << run.out;
  EXPECT_TRUE(contains(run.out, "Reproduce the device output bit for bit (2):\n"
                                "  cmsis-df1-q15\n  cmsis-df1-q15-mve\n"))
      << run.out;

  const sfilter::npy::Array y = sfilter::npy::readFile(path("y.npy"));
  std::vector<std::int16_t> device(x.size());
  const std::vector<std::byte> columns = sfilter::npy::columnMajorData(y);
  ASSERT_EQ(columns.size(), device.size() * sizeof(std::int16_t));
  std::memcpy(device.data(), columns.data(), columns.size());
  for (std::size_t n = 300; n < device.size(); ++n) device[n] = static_cast<std::int16_t>(device[n] + 1);
  sfilter::npy::writeFile(path("device.npy"), sfilter::npy::DType::Int16,
                          std::vector<std::uint64_t>{device.size(), 1},
                          std::as_bytes(std::span(device)));
  const Finished compared = sfilter({"compare", path("y.npy"), path("device.npy")});
  EXPECT_EQ(compared.exitCode, 1);
  EXPECT_TRUE(contains(compared.out, "differing values: 300 of 600")) << compared.out;
  EXPECT_TRUE(contains(compared.out, "largest distance: 1 LSB")) << compared.out;
}

TEST_F(ExplainProgram, RefusesSignalsOfDifferentShapesAndMissingCoefficients) {
  sft::writeNpySignal(path("x.npy"), sft::noise(100, 1.0f, 3), 1);
  sft::writeNpySignal(path("y.npy"), sft::noise(99, 1.0f, 3), 1);
  const Finished shapes = sfilter({"explain", "--sos", kSos, path("x.npy"), path("y.npy")});
  EXPECT_EQ(shapes.exitCode, 1);
  EXPECT_TRUE(contains(shapes.err, "holds 100 frames x 1 channels and")) << shapes.err;
  const Finished none = sfilter({"explain", path("x.npy"), path("y.npy")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(contains(none.err, "--layout")) << none.err;
  const Finished both = sfilter({"explain", "--sos", kSos, "--layout", "cmsis-df1-f32",
                                 "--layout-values", "1,0,0,0,0", path("x.npy"), path("x.npy")});
  EXPECT_EQ(both.exitCode, 2);
}

}  // namespace
