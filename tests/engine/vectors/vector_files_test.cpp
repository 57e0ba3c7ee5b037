// The test-vector formats on their own: every format written and read back
// to the same words (NaN payloads, signed zeros and subnormals included),
// the layouts other tools write read as they mean them, and each malformed
// input refused with a message naming the file, the place, what it held
// and what was expected.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_target.h"
#include "engine/files/staged_files.h"
#include "engine/vectors/vector_files.h"
#include "engine/vectors/vector_signal.h"
#include "tests/support/test_folder.h"

namespace {

using sfilter::vectors::ReadOptions;
using sfilter::vectors::VectorFormat;
using sfilter::vectors::VectorSignal;
using sfilter::vectors::WordType;
using sfilter::vectors::WriteOptions;

// Special values first: signed zeros, the smallest subnormal, the largest
// finite value, infinities, quiet and signalling NaNs with payloads, and
// values decimals do not hold exactly.
const std::vector<std::uint32_t> kSpecialWords = {
    0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x7f7fffff, 0xff7fffff, 0x7f800000,
    0xff800000, 0x7fc00000, 0xffc00000, 0x7fc00001, 0x7f800001, 0xffbfffff, 0x3dcccccd,
    0xbf8ccccd, 0x3ca3d70a};

const std::vector<std::uint32_t> kInt16Words = {0xffff8000, 0xffffffff, 0, 1, 0x7fff, 0x1234};
const std::vector<std::uint32_t> kInt32Words = {0x80000000, 0xffffffff, 0, 1, 0x7fffffff,
                                                0x12345678};

ReadOptions named(const std::string& variable) {
  ReadOptions options;
  options.variable = variable;
  return options;
}

VectorSignal signalOf(std::vector<std::uint32_t> words, std::uint64_t channels, bool complex,
                      WordType type) {
  VectorSignal signal;
  signal.channels = channels;
  signal.complex = complex;
  signal.type = type;
  signal.words = std::move(words);
  signal.frames = signal.words.size() / signal.floatsPerFrame();
  return signal;
}

class VectorFilesTest : public sft::TestInFolder {
 protected:
  VectorFilesTest() : TestInFolder("sfilter-vectors-") {}

  std::string write(const std::string& name, const std::string& text) {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  VectorSignal read(VectorFormat format, const std::string& file, ReadOptions options = {}) {
    sfilter::files::InputFile input(file);
    return sfilter::vectors::readVectorFile(format, input, options);
  }

  // Through the file layer, as the program and the package write.
  void save(VectorFormat format, const VectorSignal& signal, const std::string& file,
            const WriteOptions& options = {}) {
    sfilter::files::StagedFiles staged;
    const sfilter::files::OutputTarget target =
        sfilter::files::resolveOutput(file, false, "a test vector");
    const auto output = staged.stage(target, true);
    sfilter::vectors::writeVectorFile(format, signal, *output, file, options);
    staged.commit();
  }

  // The message of what reading `text` as `format` throws.
  std::string refusal(VectorFormat format, const std::string& name, const std::string& text,
                      ReadOptions options = {}) {
    try {
      read(format, write(name, text), options);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(read without an error)";
  }
};

struct RoundTripCase {
  const char* name;
  VectorFormat format;
  const char* file;
  std::uint64_t channels;
  bool complex;
  WordType type;
};

class VectorRoundTrip : public VectorFilesTest,
                        public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(VectorRoundTrip, WritesAndReadsBackTheSameWords) {
  const RoundTripCase& c = GetParam();
  if (c.format == VectorFormat::Mat && !sfilter::vectors::matFilesBuilt()) {
    GTEST_SKIP() << "built without .mat files";
  }
  std::vector<std::uint32_t> words = c.type == WordType::Int16   ? kInt16Words
                                     : c.type == WordType::Int32 ? kInt32Words
                                                                 : kSpecialWords;
  const std::uint64_t perFrame = c.complex ? 2 * c.channels : c.channels;
  while (words.size() % perFrame != 0) words.push_back(words[words.size() % 7]);
  const VectorSignal written = signalOf(words, c.channels, c.complex, c.type);
  const std::string file = path(c.file);
  save(c.format, written, file, WriteOptions{"vectors", false});
  ReadOptions options;
  options.type = c.type;
  const VectorSignal back = read(c.format, file, options);
  EXPECT_EQ(back.channels, written.channels);
  EXPECT_EQ(back.frames, written.frames);
  EXPECT_EQ(back.complex, written.complex);
  EXPECT_EQ(back.type, written.type);
  EXPECT_EQ(back.words, written.words);
  // CSV's shortest decimals name their values only to the nearest binary32
  // (0.1 for 0x3dcccccd), which reading counts as rounding; the others hold
  // the words themselves.
  if (c.format != VectorFormat::Csv || c.type != WordType::Binary32) {
    EXPECT_EQ(back.rounded, 0u) << back.firstRounded;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VectorRoundTrip,
    ::testing::Values(
        RoundTripCase{"hex_binary32_one_channel", VectorFormat::Hex, "v.hex", 1, false,
                      WordType::Binary32},
        RoundTripCase{"hex_binary32_three_channels", VectorFormat::Hex, "v.hex", 3, false,
                      WordType::Binary32},
        RoundTripCase{"hex_complex", VectorFormat::Hex, "v.mem", 2, true, WordType::Binary32},
        RoundTripCase{"hex_int16", VectorFormat::Hex, "v.hex", 2, false, WordType::Int16},
        RoundTripCase{"hex_int32", VectorFormat::Hex, "v.hex", 1, false, WordType::Int32},
        RoundTripCase{"pattern_binary32", VectorFormat::Pattern, "v_f32.txt", 1, false,
                      WordType::Binary32},
        RoundTripCase{"pattern_int16", VectorFormat::Pattern, "v_q15.txt", 1, false,
                      WordType::Int16},
        RoundTripCase{"pattern_int32", VectorFormat::Pattern, "v_q31.txt", 1, false,
                      WordType::Int32},
        RoundTripCase{"c_binary32_one_channel", VectorFormat::CArray, "v.h", 1, false,
                      WordType::Binary32},
        RoundTripCase{"c_binary32_two_channels", VectorFormat::CArray, "v.h", 2, false,
                      WordType::Binary32},
        RoundTripCase{"c_int16", VectorFormat::CArray, "v.h", 3, false, WordType::Int16},
        RoundTripCase{"c_int32", VectorFormat::CArray, "v.h", 1, false, WordType::Int32},
        RoundTripCase{"csv_binary32", VectorFormat::Csv, "v.csv", 4, false, WordType::Binary32},
        RoundTripCase{"csv_int16", VectorFormat::Csv, "v.csv", 1, false, WordType::Int16},
        RoundTripCase{"csv_int32", VectorFormat::Csv, "v.csv", 2, false, WordType::Int32},
        RoundTripCase{"mat_single", VectorFormat::Mat, "v.mat", 2, false, WordType::Binary32},
        RoundTripCase{"mat_complex_single", VectorFormat::Mat, "v.mat", 3, true,
                      WordType::Binary32},
        RoundTripCase{"mat_int16", VectorFormat::Mat, "v.mat", 1, false, WordType::Int16},
        RoundTripCase{"mat_int32", VectorFormat::Mat, "v.mat", 2, false, WordType::Int32}),
    [](const ::testing::TestParamInfo<RoundTripCase>& param) { return std::string(param.param.name); });

TEST_F(VectorFilesTest, MatKeepsItsAxesEitherWay) {
  if (!sfilter::vectors::matFilesBuilt()) GTEST_SKIP() << "built without .mat files";
  const VectorSignal written = signalOf({1, 2, 3, 4, 5, 6}, 2, false, WordType::Int32);
  save(VectorFormat::Mat, written, path("t.mat"), WriteOptions{"x", true});
  ReadOptions channelsFirst;
  channelsFirst.timeAxis = 1;
  EXPECT_EQ(read(VectorFormat::Mat, path("t.mat"), channelsFirst).words, written.words);
  // Read with rows as frames, the 2 x 3 matrix is 2 frames of 3 channels.
  const VectorSignal across = read(VectorFormat::Mat, path("t.mat"));
  EXPECT_EQ(across.frames, 2u);
  EXPECT_EQ(across.words, (std::vector<std::uint32_t>{1, 3, 5, 2, 4, 6}));
}

TEST_F(VectorFilesTest, MatVariablesAreChosenByName) {
  if (!sfilter::vectors::matFilesBuilt()) GTEST_SKIP() << "built without .mat files";
  save(VectorFormat::Mat, signalOf({0x3f800000}, 1, false, WordType::Binary32), path("t.mat"),
       WriteOptions{"b", false});
  EXPECT_EQ(read(VectorFormat::Mat, path("t.mat"), named("b")).words,
            (std::vector<std::uint32_t>{0x3f800000}));
  try {
    read(VectorFormat::Mat, path("t.mat"), named("a"));
    FAIL() << "read a variable the file does not hold";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("t.mat: holds no variable named 'a' (it holds b)"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(VectorFilesTest, PatternFilesAreReadAsTheFrameworkWritesThem) {
  // Its generator's layout: the width letter, the count, then "// %f" and
  // Python's hex() of the bits (no leading zeros) for each value.
  const VectorSignal f32 = read(
      VectorFormat::Pattern,
      write("Coefs2_f32.txt", "W\n3\n// 0.020000\n0x3ca3d70a\n// -1.000000\n0xbf800000\n"
                              "// 0.000000\n0x0\n"));
  EXPECT_EQ(f32.type, WordType::Binary32);
  EXPECT_EQ(f32.words, (std::vector<std::uint32_t>{0x3ca3d70a, 0xbf800000, 0}));
  const VectorSignal q31 =
      read(VectorFormat::Pattern, write("Input1_q31.txt", "W\n2\n// 0.5\n0x40000000\n"
                                                          "// -1\n0x80000000\n"));
  EXPECT_EQ(q31.type, WordType::Int32);
  EXPECT_EQ(q31.words, (std::vector<std::uint32_t>{0x40000000, 0x80000000}));
  const VectorSignal q15 = read(VectorFormat::Pattern,
                                write("Input1_q15.txt", "H\n2\n// -0.000031\n0xFFFF\n0x7FFF\n"));
  EXPECT_EQ(q15.type, WordType::Int16);
  EXPECT_EQ(q15.words, (std::vector<std::uint32_t>{0xffffffff, 0x7fff}));
  // float64 patterns are rounded to binary32 once, and counted.
  const VectorSignal f64 = read(VectorFormat::Pattern,
                                write("Input1_f64.txt", "D\n2\n// 0.100000\n0x3fb999999999999a\n"
                                                        "0x3ff0000000000000\n"));
  EXPECT_EQ(f64.words, (std::vector<std::uint32_t>{0x3dcccccd, 0x3f800000}));
  EXPECT_EQ(f64.rounded, 1u);
  EXPECT_NE(f64.firstRounded.find("line 4: 0.10000000000000001 became 0.1"), std::string::npos)
      << f64.firstRounded;
}

TEST_F(VectorFilesTest, HexTextTakesReadmemhLayouts) {
  const VectorSignal hex = read(VectorFormat::Hex,
                                write("t.hex", "// two channels\n\n@0\n3f800000 0x40000000\r\n"
                                               "3F00_0000   bf800000 // trailing\n@4\n0 1\n"));
  EXPECT_EQ(hex.channels, 2u);
  EXPECT_EQ(hex.words, (std::vector<std::uint32_t>{0x3f800000, 0x40000000, 0x3f000000,
                                                   0xbf800000, 0, 1}));
  ReadOptions int16;
  int16.type = WordType::Int16;
  EXPECT_EQ(read(VectorFormat::Hex, write("t16.hex", "ffff\n8000\n7fff\n"), int16).words,
            (std::vector<std::uint32_t>{0xffffffff, 0xffff8000, 0x7fff}));
}

TEST_F(VectorFilesTest, DecimalsAreRoundedOnceAndCounted) {
  const VectorSignal c = read(
      VectorFormat::CArray,
      write("t.h", "#include <stdint.h>\n/* coefficients */\nconst float taps[4] = {\n"
                   "  0.1f, -2.5,  // comment\n  1e-3F, 0x1.8p+1 };\n"
                   "const int16_t other[2] = {0xFFFF, -32768};\n"),
      named("taps"));
  EXPECT_EQ(c.words, (std::vector<std::uint32_t>{0x3dcccccd, 0xc0200000, 0x3a83126f, 0x40400000}));
  EXPECT_EQ(c.rounded, 2u);
  EXPECT_NE(c.firstRounded.find("line 4: 0.1 became 0.1"), std::string::npos) << c.firstRounded;
  EXPECT_EQ(read(VectorFormat::CArray, path("t.h"), named("other")).words,
            (std::vector<std::uint32_t>{0xffffffff, 0xffff8000}));

  const VectorSignal csv =
      read(VectorFormat::Csv, write("t.csv", "left, right\n0.1,1\n-0,inf\n-nan,0x00000001\n"));
  EXPECT_EQ(csv.channels, 2u);
  EXPECT_EQ(csv.words, (std::vector<std::uint32_t>{0x3dcccccd, 0x3f800000, 0x80000000,
                                                   0x7f800000, 0xffc00000, 0x00000001}));
  EXPECT_EQ(csv.rounded, 1u);
  EXPECT_NE(csv.firstRounded.find("line 2, field 1: 0.1 became 0.1"), std::string::npos)
      << csv.firstRounded;
}

struct MalformedCase {
  const char* name;
  VectorFormat format;
  const char* file;
  const char* text;
  const char* says;  // what the message must hold, after the file's name
  std::optional<WordType> type = std::nullopt;
  bool strict = false;
};

class VectorMalformed : public VectorFilesTest,
                        public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(VectorMalformed, IsRefusedNamingThePlace) {
  const MalformedCase& c = GetParam();
  if (c.format == VectorFormat::Mat && !sfilter::vectors::matFilesBuilt()) {
    GTEST_SKIP() << "built without .mat files";
  }
  ReadOptions options;
  options.type = c.type;
  options.strict = c.strict;
  const std::string message = refusal(c.format, c.file, c.text, options);
  EXPECT_NE(message.find(path(c.file) + ": " + c.says), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VectorMalformed,
    ::testing::Values(
        MalformedCase{"hex_not_a_digit", VectorFormat::Hex, "t.hex", "3f800000\n3f80000g\n",
                      "line 2: '3f80000g' is not a hex word"},
        MalformedCase{"hex_too_many_digits", VectorFormat::Hex, "t.hex", "13f800000\n",
                      "line 1: '13f800000' has 9 hex digits; a binary32 word has at most 8"},
        MalformedCase{"hex_int16_too_wide", VectorFormat::Hex, "t.hex", "12345\n",
                      "line 1: '12345' has 5 hex digits; a int16 word has at most 4",
                      WordType::Int16},
        MalformedCase{"hex_ragged_frame", VectorFormat::Hex, "t.hex", "0 0\n// x\n0\n",
                      "line 3: holds 1 real values; expected 2"},
        MalformedCase{"hex_address_jump", VectorFormat::Hex, "t.hex", "0\n@10\n0\n",
                      "line 2: '@10' moves to another address"},
        MalformedCase{"hex_nothing", VectorFormat::Hex, "t.hex", "// empty\n\n",
                      "holds no values"},
        MalformedCase{"pattern_letter", VectorFormat::Pattern, "t.txt", "Q\n1\n0x0\n",
                      "line 1: 'Q' is not a sample width's letter"},
        MalformedCase{"pattern_bytes", VectorFormat::Pattern, "t.txt", "B\n1\n0x7F\n",
                      "line 1: 'B' holds 8-bit samples"},
        MalformedCase{"pattern_count_short", VectorFormat::Pattern, "t.txt", "W\n3\n0x0\n",
                      "holds 1 values; its count, on line 2, says 3"},
        MalformedCase{"pattern_count_long", VectorFormat::Pattern, "t.txt", "W\n1\n0x0\n0x1\n",
                      "line 4: '0x1' is one value more than the count, 1"},
        MalformedCase{"pattern_not_a_count", VectorFormat::Pattern, "t.txt", "W\nmany\n",
                      "line 2: 'many' is not the count of values"},
        MalformedCase{"pattern_type_asked", VectorFormat::Pattern, "t.txt", "H\n1\n0x0\n",
                      "its H header says it holds int16 values, not the int32 asked for",
                      WordType::Int32},
        MalformedCase{"c_no_array", VectorFormat::CArray, "t.h", "#define N 3\n",
                      "holds no array initializer"},
        MalformedCase{"c_not_a_literal", VectorFormat::CArray, "t.h",
                      "const float x[2] = {\n0.5f,\nabc};\n",
                      "line 3: 'abc' is not a floating-point literal"},
        MalformedCase{"c_bits_in_float", VectorFormat::CArray, "t.h",
                      "const float x[1] = {0x3f800000};\n",
                      "line 1: '0x3f800000' in a float array is the integer 1065353216 to C"},
        MalformedCase{"c_size", VectorFormat::CArray, "t.h", "const float x[3] = {1, 2};\n",
                      "line 1: array x[3] holds 2 frames"},
        MalformedCase{"c_int16_range", VectorFormat::CArray, "t.h",
                      "const int16_t x[] = {1, 40000};\n", "line 1: '40000' is not an int16 value"},
        MalformedCase{"c_ragged_rows", VectorFormat::CArray, "t.h",
                      "const uint32_t x[2][2] = {{0, 0},\n {0}};\n",
                      "line 2: array x: a row of 1 values; expected 2"},
        MalformedCase{"c_several", VectorFormat::CArray, "t.h",
                      "const float a[1] = {1};\nconst float b[1] = {2};\n",
                      "holds several arrays (a, b); name one as FILE:NAME"},
        MalformedCase{"csv_faulty_first_row", VectorFormat::Csv, "t.csv", "0.5,0.x\n1,2\n",
                      "line 1, field 2: '0.x' is not a number"},
        MalformedCase{"csv_ragged", VectorFormat::Csv, "t.csv", "1,2\n3\n",
                      "line 2: holds 1 fields; expected 2"},
        MalformedCase{"csv_not_a_number", VectorFormat::Csv, "t.csv", "1,2\n3,4x\n",
                      "line 2, field 2: '4x' is not a number"},
        MalformedCase{"csv_overflow", VectorFormat::Csv, "t.csv", "1\n1e39\n",
                      "line 2, field 1: '1e39' is not a number"},
        MalformedCase{"csv_bad_nan", VectorFormat::Csv, "t.csv", "1\nnan:0x3f800000\n",
                      "line 2, field 1: 'nan:0x3f800000' is not a number"},
        MalformedCase{"csv_int16_range", VectorFormat::Csv, "t.csv", "1\n-32769\n",
                      "line 2, field 1: '-32769' is not an int16 value", WordType::Int16},
        MalformedCase{"csv_strict", VectorFormat::Csv, "t.csv", "0.5\n0.1\n",
                      "line 2, field 1: 0.1 became 0.1", std::nullopt, true},
        MalformedCase{"mat_not_one", VectorFormat::Mat, "t.mat", "not a mat file",
                      "is not a MAT file"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return std::string(param.param.name); });

TEST(VectorWrites, RefuseWhatTheFormatCannotHold) {
  using sfilter::vectors::checkWritable;
  EXPECT_THROW(checkWritable(VectorFormat::Pattern, 2, false, WordType::Binary32),
               std::runtime_error);
  EXPECT_THROW(checkWritable(VectorFormat::Csv, 1, true, WordType::Binary32), std::runtime_error);
  EXPECT_THROW(checkWritable(VectorFormat::CArray, 1, true, WordType::Binary32),
               std::runtime_error);
  EXPECT_THROW(checkWritable(VectorFormat::Mat, 1, true, WordType::Int16), std::runtime_error);
  // Only its name tells an int32 pattern file from a binary32 one.
  EXPECT_THROW(checkWritable(VectorFormat::Pattern, 1, false, WordType::Int32, "dir/v.txt"),
               std::runtime_error);
  EXPECT_NO_THROW(checkWritable(VectorFormat::Pattern, 1, false, WordType::Int32, "dir/v_q31.txt"));
  // An int16 word that is no sign-extended int16 is not written as one.
  EXPECT_THROW(sfilter::vectors::printVectorText(VectorFormat::Hex,
                                                 signalOf({0x00018000}, 1, false, WordType::Int16),
                                                 {}),
               std::runtime_error);
}

// Valid files with bytes changed, dropped and repeated at seeded random
// places: each parse gives a signal or a runtime_error, never a crash or an
// out-of-bounds read (run under the asan preset too).
TEST(VectorParsers, TakeDamagedFilesWithoutCrashing) {
  const std::vector<std::pair<VectorFormat, std::string>> seeds = {
      {VectorFormat::Hex, "// x\n@0\n3f800000 0x40000000\n3f00_0000:bf800000 1\n"},
      {VectorFormat::Pattern, "W\n2\n// 0.020000\n0x3ca3d70a\n// 1\n0x3f800000\n"},
      {VectorFormat::Pattern, "D\n1\n0x3fb999999999999a\n"},
      {VectorFormat::CArray, "#include <stdint.h>\n/* c */ static const int16_t q[2][2] = "
                             "{{1, 0xFFFF}, {-2, 3}}; // x\nconst float f[] = {0.1f, 0x1p-3};\n"},
      {VectorFormat::Csv, "a,b\n0.1,nan:0x7fc00001\n-inf,0x3f800000\n"},
  };
  const std::string alphabet = "0123456789abcdefxX:@,;{}[]=/*\n\r\t .-+_fnaiWHD";
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const auto& [format, seed] : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      for (std::uint64_t edits = 1 + next() % 4; edits > 0 && !text.empty(); --edits) {
        const std::size_t at = next() % text.size();
        switch (next() % 3) {
          case 0:
            text[at] = alphabet[next() % alphabet.size()];
            break;
          case 1:
            text.erase(at, 1 + next() % 3);
            break;
          default:
            text.insert(at, text.substr(at, 1 + next() % 8));
        }
      }
      ReadOptions options;
      options.variable = format == VectorFormat::CArray ? "q" : "";
      try {
        const VectorSignal signal = sfilter::vectors::parseVectorText(format, text, "t", options);
        ASSERT_EQ(signal.words.size(), signal.frames * signal.floatsPerFrame()) << text;
      } catch (const std::runtime_error&) {
      }
    }
  }
}

TEST(VectorPaths, NameAVariableAfterAMatOrHeaderOnly) {
  using sfilter::vectors::splitVariable;
  EXPECT_EQ(splitVariable("c.mat:b").path, "c.mat");
  EXPECT_EQ(splitVariable("c.mat:b").variable, "b");
  EXPECT_EQ(splitVariable("dir/taps.H:lowpass").variable, "lowpass");
  EXPECT_EQ(splitVariable("a:b.wav").path, "a:b.wav");
  EXPECT_EQ(splitVariable("x.csv:y").path, "x.csv:y");
  EXPECT_EQ(splitVariable("x.mat").variable, "");
}

}  // namespace
