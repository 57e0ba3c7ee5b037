// `sfilter coefficients --profile NAME --emit c`: the C it prints compiles
// as C, and the compiled arrays hold the bits of the profile's converter,
// for every profile; and the vendor layouts it reads with --layout.
#include <gtest/gtest.h>

#include <bit>
#include <span>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "npy/npy.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profile_traits.h"
#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"

namespace {

using sft::Finished;

constexpr const char* kSos = "0.2,0.4,0.2,1.25,-0.6,0.2;1,-1.5,0.5,1,0.5,-0.25";
const std::vector<double> kSosValues = {0.2f, 0.4f, 0.2f, 1.25, -0.6f, 0.2f,
                                        1, -1.5, 0.5, 1, 0.5, -0.25};

// Prints every coefficient's bits (binary32) or value (fixed point), then
// the state's size and whether it is all zero.
constexpr const char* kPrinter = R"c(
#include <stdio.h>
#include <string.h>
#include <stdint.h>
int main(void) {
  size_t i;
  int zero = 1;
  for (i = 0; i < sizeof sfilter_coefficients / sizeof sfilter_coefficients[0]; ++i) {
#ifdef SFILTER_POST_SHIFT
    printf("%ld\n", (long)sfilter_coefficients[i]);
#else
    uint32_t bits;
    memcpy(&bits, &sfilter_coefficients[i], 4);
    printf("%lu\n", (unsigned long)bits);
#endif
  }
  for (i = 0; i < sizeof sfilter_state / sizeof sfilter_state[0]; ++i) zero &= sfilter_state[i] == 0;
  printf("state %lu %d stages %d\n", (unsigned long)(sizeof sfilter_state / sizeof sfilter_state[0]),
         zero, SFILTER_STAGES);
  return 0;
}
)c";

class EmitC : public sft::TestInFolder {
 protected:
  EmitC() : TestInFolder("sfilter_emit_c_") {}

  Finished program(const std::string& name, const std::vector<std::string>& args) const {
    return sft::ProgramRunner(dir_).run(name, args);
  }
};

TEST_F(EmitC, CompilesAndHoldsTheConvertersBitsForEveryProfile) {
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    SCOPED_TRACE(std::string(traits.name));
    const Finished emitted = program(SFILTER_CLI_PATH, {"coefficients", "--profile",
                                                        std::string(traits.name), "--emit", "c",
                                                        "--sos", kSos});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    sft::writeFile(dir_ / "filter.c", emitted.out + kPrinter);
    const Finished compiled = program(
        "cc", {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-o",
               path("filter"), path("filter.c")});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err << emitted.out;
    const Finished ran = program(path("filter"), {});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;

    std::vector<std::int64_t> expected;
    std::uint32_t stages = 0;
    if (traits.element == profiles::Element::binary32) {
      for (float v : profiles::floatCoefficients(traits.profile, kSosValues)) {
        expected.push_back(std::bit_cast<std::uint32_t>(v));
      }
    } else if (traits.element == profiles::Element::q15) {
      for (auto v : profiles::q15Coefficients(traits.profile, kSosValues).values) expected.push_back(v);
    } else {
      for (auto v : profiles::q31Coefficients(traits.profile, kSosValues).values) expected.push_back(v);
    }
    stages = static_cast<std::uint32_t>(expected.size() / traits.coefficientsPerStage);
    std::ostringstream want;
    for (std::int64_t v : expected) want << v << "\n";
    want << "state " << stages * traits.statePerStage << " 1 stages " << stages << "\n";
    EXPECT_EQ(ran.out, want.str()) << emitted.out;
  }
}

TEST_F(EmitC, WritesThePostShiftAndTheFixedPointValues) {
  const Finished run = program(SFILTER_CLI_PATH, {"coefficients", "--profile", "cmsis-df1-q15",
                                                  "--emit", "c", "--post-shift", "1", "--sos",
                                                  "0.5,1,0.5,1,-1.5,0.75"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("#define SFILTER_POST_SHIFT 1\n"), std::string::npos) << run.out;
  // 1.5 at postShift 1 is 1.5·2^14; the feedback negated, the pad 0.
  EXPECT_NE(run.out.find("    8192, /* 0.5 */\n    0, /* 0 */\n    16384, /* 1 */\n"),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    24576, /* 1.5 */\n    -12288, /* -0.75 */\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("arm_biquad_cascade_df1_init_q15(&S, numStages = SFILTER_STAGES, pCoeffs "
                         "= sfilter_coefficients, pState = sfilter_state, postShift = "
                         "SFILTER_POST_SHIFT)"),
            std::string::npos);
}

TEST_F(EmitC, RefusesWhatNoProfileRuns) {
  const Finished noEmit = program(SFILTER_CLI_PATH, {"coefficients", "--profile", "cmsis-df1-f32",
                                                     "--b", "1"});
  EXPECT_EQ(noEmit.exitCode, 2);
  const Finished thirdOrder = program(SFILTER_CLI_PATH, {"coefficients", "--profile", "cmsis-df1-f32",
                                                         "--emit", "c", "--b", "1,2,3,4"});
  EXPECT_EQ(thirdOrder.exitCode, 1);
  EXPECT_NE(thirdOrder.err.find("b has 4 values; the profiles run second-order sections"),
            std::string::npos)
      << thirdOrder.err;
  const Finished unknown = program(SFILTER_CLI_PATH, {"coefficients", "--profile", "cmsis",
                                                      "--emit", "c", "--b", "1"});
  EXPECT_EQ(unknown.exitCode, 2);
}

// A vendor's layout read with --layout is the same filter as its sos rows.
TEST_F(EmitC, LayoutsReadAsTheirSosRows) {
  const Finished cmsis = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-f32",
                                                    "--layout-values", "1,2,3,-0.5,0.25"});
  const Finished ti = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "ti-biquad-f32",
                                                 "--layout-values", "1,2,3,1,0.5,-0.25"});
  const Finished q15 = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-q15",
                                                  "--post-shift", "2", "--layout-values",
                                                  "8192,0,16384,24576,-4096,2048"});
  ASSERT_EQ(cmsis.exitCode, 0) << cmsis.err;
  EXPECT_NE(cmsis.out.find("section 0 a[1]  0x1p-1    0.5"), std::string::npos) << cmsis.out;
  EXPECT_EQ(ti.out, cmsis.out);
  EXPECT_EQ(q15.out, cmsis.out);
  const Finished padded = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-q15",
                                                     "--layout-values", "1,1,0,0,0,0"});
  EXPECT_EQ(padded.exitCode, 1);
  EXPECT_NE(padded.err.find("layout cmsis-df1-q15: "), std::string::npos) << padded.err;
}

// NPY files are read in C order: Audio Weaver's (5, N) matrix row by row,
// in either storage order; a fixed-point layout takes integers.
TEST_F(EmitC, LayoutFilesMayBeNpyMatricesAndIntegerVectors) {
  // Stage 0 is the column {1, 2, 3, 0.5, -0.25}, stage 1 {4, 5, 6, 0.25, 0.125}.
  const std::vector<float> columnMajor = {1, 2, 3, 0.5f, -0.25f, 4, 5, 6, 0.25f, 0.125f};
  sfilter::npy::writeFile(dir_ / "aw.npy", sfilter::npy::DType::Float32,
                          std::vector<std::uint64_t>{5, 2}, std::as_bytes(std::span(columnMajor)));
  const std::vector<std::int16_t> q15 = {8192, 0, 16384, 24576, -4096, 2048};
  sfilter::npy::writeFile(dir_ / "q15.npy", sfilter::npy::DType::Int16,
                          std::vector<std::uint64_t>{6}, std::as_bytes(std::span(q15)));
  const Finished fromNpy = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "audio-weaver",
                                                      "--layout-file", path("aw.npy")});
  const Finished fromText = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "audio-weaver",
                                                       "--layout-values",
                                                       "1,4 2,5 3,6 0.5,0.25 -0.25,0.125"});
  ASSERT_EQ(fromNpy.exitCode, 0) << fromNpy.err;
  EXPECT_EQ(fromNpy.out, fromText.out);
  const Finished integers = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-q15",
                                                       "--post-shift", "2", "--layout-file",
                                                       path("q15.npy")});
  const Finished cmsis = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-f32",
                                                    "--layout-values", "1,2,3,-0.5,0.25"});
  ASSERT_EQ(integers.exitCode, 0) << integers.err;
  EXPECT_EQ(integers.out, cmsis.out);
  const Finished floats = program(SFILTER_CLI_PATH, {"coefficients", "--layout", "cmsis-df1-q15",
                                                     "--layout-file", path("aw.npy")});
  EXPECT_EQ(floats.exitCode, 1);
  EXPECT_NE(floats.err.find("aw.npy: the layout cmsis-df1-q15 takes integer values"),
            std::string::npos) << floats.err;
}

}  // namespace
