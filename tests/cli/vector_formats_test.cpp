// The test-vector formats as the program takes them: chosen by extension
// or by --input-format/--format NAME[:TYPE], FILE:NAME for a .mat variable
// or C array, every format of the output reading back to the same words,
// the rounding report and --strict on decimals, the word type a writer
// stores checked against the signal's, and coefficient files in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"

namespace {

class VectorFormatsProgram : public sft::TestInFolder {
 protected:
  VectorFormatsProgram() : TestInFolder("sfilter_vectors_") {}

  sft::Finished run(std::vector<std::string> args) {
    return sft::ProgramRunner(dir_).run(SFILTER_CLI_PATH, args);
  }
  void write(const std::string& name, const std::string& text) { sft::writeFile(path(name), text); }
  std::string read(const std::string& name) { return sft::slurp(path(name)); }

  // Two channels of words no decimal shortens to an exact value, a
  // subnormal, a signed zero and a NaN with a payload; --b 1 leaves them as
  // they are (1 * x is x, and the quiet NaN keeps its payload).
  static constexpr const char* kHex =
      "// in\n3dcccccd 00000001\n80000000 7fc00001\nbf8ccccd 7f7fffff\n";
  static constexpr const char* kHexOut =
      "3dcccccd 00000001\n80000000 7fc00001\nbf8ccccd 7f7fffff\n";
};

// Everything after the header comment line a hex output starts with.
std::string hexBody(const std::string& text) { return text.substr(text.find('\n') + 1); }

TEST_F(VectorFormatsProgram, EveryOutputFormatReadsBackToTheSameWords) {
  write("in.hex", kHex);
  for (const char* name : {"out.csv", "out.h", "out.mat", "out.mem"}) {
    SCOPED_TRACE(name);
    if (!SFILTER_MAT_FILES && std::string(name) == "out.mat") continue;
    const sft::Finished there = run({"filter", "--b", "1", path("in.hex"),
                                     path(name), "--force"});
    ASSERT_EQ(there.exitCode, 0) << there.err;
    const std::string source = std::string(name) == "out.h" ? path(name) + ":out" : path(name);
    const sft::Finished back = run({"filter", "--quiet", "--b", "1", source,
                                    path("back.hex"), "--force"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(hexBody(read("back.hex")), kHexOut);
    const sft::Finished same = run({"compare", path("in.hex"), source});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  }
}

TEST_F(VectorFormatsProgram, DecimalsAreRoundedOnceReportedAndRefusedUnderStrict) {
  write("in.csv", "left,right\n0.1,0.5\n0.25,-2\n");
  const sft::Finished rounded =
      run({"filter", "--b", "1", path("in.csv"), path("out.hex")});
  ASSERT_EQ(rounded.exitCode, 0) << rounded.err;
  EXPECT_NE(rounded.err.find("1 input sample rounded to binary32 (line 2, field 1: 0.1 became "
                             "0.1"),
            std::string::npos)
      << rounded.err;
  EXPECT_EQ(hexBody(read("out.hex")), "3dcccccd 3f000000\n3e800000 c0000000\n");
  const sft::Finished strict = run({"filter", "--strict", "--b", "1",
                                    path("in.csv"), path("strict.hex")});
  EXPECT_NE(strict.exitCode, 0);
  EXPECT_NE(strict.err.find(path("in.csv") + ": line 2, field 1: 0.1 became 0.1"),
            std::string::npos)
      << strict.err;
}

TEST_F(VectorFormatsProgram, OptionsNameFormatsAndTypes) {
  write("in.dat", kHex);
  const sft::Finished named = run({"filter", "--b", "1", "--input-format", "hex",
                                   "--format", "csv", path("in.dat"), path("out.dat")});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(read("out.dat"), "0.1,1e-45\n-0,nan:0x7fc00001\n-1.1,3.4028235e+38\n");

  struct Refused {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Refused> refusals = {
      {{"--input-format", "hex:int8", path("in.dat"), path("x.csv")},
       "--input-format 'hex:int8': 'int8' is not one of binary32, int16, int32"},
      {{"--input-format", "npy:int16", path("in.dat"), path("x.csv")},
       "a word type is named for the test-vector formats (hex, pattern, c, csv, mat) only"},
      {{"--input-format", "vhdl", path("in.dat"), path("x.csv")},
       "is not one of audio, npy, raw, hex, pattern, c, csv, mat"},
      {{"--input-format", "hex", "--format", "c:int16", path("in.dat"), path("x.h")},
       "--format c:int16 stores int16 words, and the signal written holds binary32 ones"},
      {{"--input-format", "hex", path("in.dat"), path("x.txt")},
       "the signal has 2 channels, and a test pattern file holds one"},
      {{"--input-format", "hex", "--time-axis", "1", path("in.dat"), path("x.csv")},
       "--time-axis 1 is for NPY and .mat inputs"},
  };
  for (const Refused& refused : refusals) {
    std::vector<std::string> args = {"filter", "--b", "1"};
    args.insert(args.end(), refused.args.begin(), refused.args.end());
    const sft::Finished result = run(args);
    EXPECT_NE(result.exitCode, 0) << refused.says;
    EXPECT_NE(result.err.find(refused.says), std::string::npos) << result.err;
  }
}

// The verbs that read signals whole take them as filter does: any format,
// named by --input-format from the same table, FILE:NAME for a C array.
TEST_F(VectorFormatsProgram, ExplainAndCheckBlocksReadEveryFormat) {
  write("in.hex", kHex);
  const sft::Finished device = run({"filter", "--b", "1", path("in.hex"), path("dev.h")});
  ASSERT_EQ(device.exitCode, 0) << device.err;
  const std::vector<std::vector<std::string>> agreeing = {
      {"explain", "--b", "1", path("in.hex"), path("dev.h") + ":dev"},
      {"check-blocks", "--b", "1", "--block", "1", "--whole", path("dev.h") + ":dev",
       path("in.hex")},
  };
  for (const std::vector<std::string>& args : agreeing) {
    SCOPED_TRACE(args[0]);
    const sft::Finished result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const sft::Finished unknown =
        run({args[0], "--b", "1", "--input-format", "vhdl", path("in.hex"), path("dev.h")});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find("is not one of audio, npy, raw, hex, pattern, c, csv, mat"),
              std::string::npos)
        << unknown.err;
  }
}

TEST_F(VectorFormatsProgram, MatVariablesAreNamedAfterTheFile) {
  if (!SFILTER_MAT_FILES) GTEST_SKIP() << "built without .mat files";
  write("in.hex", kHex);
  ASSERT_EQ(run({"filter", "--quiet", "--b", "1", path("in.hex"), path("x.mat")})
                .exitCode,
            0);
  const sft::Finished wrong = run({"filter", "--b", "1", path("x.mat") + ":y",
                                   path("out.hex")});
  EXPECT_NE(wrong.exitCode, 0);
  EXPECT_NE(wrong.err.find("x.mat: holds no variable named 'y' (it holds x)"), std::string::npos)
      << wrong.err;
}

TEST_F(VectorFormatsProgram, CoefficientFilesInEachFormat) {
  write("in.csv", "1\n0\n0\n0\n");
  write("coefs.h",
        "static const float b[3] = {0.25f, 0.5f, 0.25f};\nstatic const float a[2] = {1, -0.5f};\n");
  write("a_f32.txt", "W\n2\n// 1.000000\n0x3f800000\n// -0.500000\n0xbf000000\n");
  write("sos.csv", "b0,b1,b2,a0,a1,a2\n0.25,0.5,0.25,1,-0.5,0\n");
  write("list.txt", "0.25, 0.5, 0.25\n");  // coefficient text, as before
  const std::vector<std::vector<std::string>> choices = {
      {"--b-file", path("coefs.h"), "--a-file", path("coefs.h")},
      {"--b-file", path("coefs.h") + ":b", "--a-file", path("a_f32.txt")},
      {"--b-file", path("list.txt"), "--a-file", path("coefs.h") + ":a"},
      {"--sos-file", path("sos.csv")},
  };
  for (const auto& choice : choices) {
    std::vector<std::string> args = {"filter", "--quiet", "--force"};
    args.insert(args.end(), choice.begin(), choice.end());
    args.insert(args.end(), {path("in.csv"), path("out.csv")});
    const sft::Finished result = run(args);
    ASSERT_EQ(result.exitCode, 0) << choice[1] << ": " << result.err;
    // The impulse response of (0.25 + 0.5 z^-1 + 0.25 z^-2) / (1 - 0.5 z^-1), exact in binary32.
    EXPECT_EQ(read("out.csv"), "0.25\n0.625\n0.5625\n0.28125\n") << choice[1];
  }
  write("ints.h", "const int16_t b[2] = {1, 2};\n");
  const sft::Finished ints = run({"filter", "--b-file", path("ints.h"),
                                  path("in.csv"), path("o.csv")});
  EXPECT_NE(ints.err.find("ints.h: holds int16 values; coefficients are binary32 values"),
            std::string::npos)
      << ints.err;
}

}  // namespace
