// The sfilter program run as a user runs it: NPY files in, NPY files out,
// exit codes and messages.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "npy/npy.h"
#include "numerics/targets.h"
#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;
using Dims = std::vector<std::uint64_t>;

using sft::Finished;

template <class T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <class T>
std::vector<T> valuesOf(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// A v1.0 NPY file written by hand, for orders and dtypes the writer does not make.
std::string npyBytes(const std::string& descr, bool fortranOrder, const std::string& shape,
                     const std::vector<std::byte>& data) {
  std::string header = "{'descr': '" + descr +
                       "', 'fortran_order': " + (fortranOrder ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string file = "\x93NUMPY\x01";
  file += '\0';
  file += static_cast<char>(header.size() & 0xff);
  file += static_cast<char>(header.size() >> 8);
  file += header;
  file.append(reinterpret_cast<const char*>(data.data()), data.size());
  return file;
}

// One fresh folder per test for the input files, the outputs and the program's streams.
class SfilterProgram : public sft::TestInFolder {
 protected:
  SfilterProgram() : TestInFolder("sfilter_cli_") {}
  void SetUp() override {
    TestInFolder::SetUp();
    if (HasFatalFailure()) return;
    outDir_ = dir_ / "results" / "call";  // nested and missing: the program makes it
  }

  Finished run(const std::vector<std::string>& args) const {
    return sft::ProgramRunner(dir_).run(SFILTER_CLI_PATH, args);
  }

  std::string write(const std::string& name, npy::DType dtype, const Dims& dims,
                    const std::vector<std::byte>& data) const {
    npy::writeFile(dir_ / name, dtype, dims, data);
    return (dir_ / name).string();
  }
  std::string writeSingle(const std::string& name, const Dims& dims,
                          const std::vector<float>& values) const {
    return write(name, npy::DType::Float32, dims, bytesOf(values));
  }
  std::string writePosition(const std::string& name, double value) const {
    return write(name, npy::DType::Float64, {}, bytesOf(std::vector<double>{value}));
  }
  std::string writeRaw(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }

  // The call arguments for the given input files.
  std::vector<std::string> callArgs(const std::vector<std::string>& inputs) const {
    std::vector<std::string> args{"call", "--out", outDir_.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  }

  npy::Array output(int slot) const {
    return npy::readFile(outDir_ / ("out" + std::to_string(slot) + ".npy"));
  }
  // Every name in the output folder (none when it was never made).
  std::vector<std::string> outputNames() const {
    std::vector<std::string> names;
    if (!fs::exists(outDir_)) return names;
    for (const auto& entry : fs::directory_iterator(outDir_)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // y = 0.5·x through b = [0.5] (a 0-d file) and a = [1]; histories of one
  // row and `channels` columns, positions 0.
  std::vector<std::string> halvingInputs(const std::string& signal, std::uint64_t channels) const {
    const std::vector<float> zeros(channels, 0.0f);
    return {writeSingle("b.npy", {}, {0.5f}),
            writeSingle("a.npy", {1}, {1.0f}),
            signal,
            writeSingle("xh.npy", {1, channels}, zeros),
            writeSingle("yh.npy", {1, channels}, zeros),
            writePosition("p.npy", 0.0),
            writePosition("q.npy", 0.0)};
  }

  fs::path outDir_;
};

void expectSingleOutput(const npy::Array& file, npy::DType dtype, const Dims& shape,
                        const std::vector<float>& columnMajor) {
  EXPECT_EQ(file.header.dtype, dtype);
  EXPECT_EQ(file.header.shape, shape);
  EXPECT_TRUE(sft::bitsEqual(columnMajor, valuesOf<float>(npy::columnMajorData(file))));
}

void expectPosition(const npy::Array& file, double value) {
  EXPECT_EQ(file.header.dtype, npy::DType::Float64);
  EXPECT_EQ(file.header.shape, (Dims{1, 1}));
  const std::vector<double> values = valuesOf<double>(file.data);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(values[0]), std::bit_cast<std::uint64_t>(value));
}

// --- A whole call ------------------------------------------------------------

// y[n] = (x[n] + 0.5·x[n−1] + 0.5·y[n−1]) / 2 on two channels of four samples,
// starting at input position 1 over a nonzero history; every value is a
// short dyadic fraction, so the expected bits follow by hand.
TEST_F(SfilterProgram, AllRealCallWritesFiveOutputsWithTheirClassesShapesAndBits) {
  const Finished r = run(callArgs({
      writeSingle("b.npy", {2}, {1.0f, 0.5f}),
      writeSingle("a.npy", {2}, {2.0f, -0.5f}),
      writeSingle("x.npy", {4, 2}, {4, 0, 8, 0, /**/ 0, 2, -2, 0}),
      writeSingle("xh.npy", {2, 2}, {2, 0, /**/ 0, 0}),
      writeSingle("yh.npy", {1, 2}, {1, /**/ 0}),
      writePosition("p.npy", 1.0),
      writePosition("q.npy", 0.0),
  }));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(outputNames(),
            (std::vector<std::string>{"out0.npy", "out1.npy", "out2.npy", "out3.npy", "out4.npy"}));
  expectSingleOutput(output(0), npy::DType::Float32, {4, 2},
                     {2.75f, 1.6875f, 4.421875f, 3.10546875f, /**/ 0.0f, 1.0f, -0.25f, -0.5625f});
  expectSingleOutput(output(1), npy::DType::Float32, {2, 2}, {0, 8, /**/ 0, -2});
  expectSingleOutput(output(2), npy::DType::Float32, {1, 2}, {3.10546875f, /**/ -0.5625f});
  expectPosition(output(3), 1.0);  // 1 → 0 → 1 → 0 → 1 over four samples
  expectPosition(output(4), 0.0);
}

// --- Shapes and element classes of the signal --------------------------------

struct SignalCase {
  const char* name;
  std::string file;  // the signal's NPY bytes
  std::uint64_t channels;
  npy::DType dtype;
  Dims shape;
  std::vector<float> expected;  // column-major; (re, im) pairs when complex
};

TEST_F(SfilterProgram, SignalShapesAndClassesReachTheFilterAsTheHostSeesThem) {
  const auto floats = [](std::vector<float> v) { return bytesOf(v); };
  const std::vector<SignalCase> cases{
      {"0-d is 1-by-1", npyBytes("<f4", false, "()", floats({3})), 1,
       npy::DType::Float32, {1, 1}, {1.5f}},
      {"1-d is a column", npyBytes("<f4", false, "(4,)", floats({1, 2, 3, 4})), 1,
       npy::DType::Float32, {4, 1}, {0.5f, 1, 1.5f, 2}},
      // The matrix [1 2; 3 4; 5 6; 7 8] in either order.
      {"2-d in C order", npyBytes("<f4", false, "(4, 2)", floats({1, 2, 3, 4, 5, 6, 7, 8})), 2,
       npy::DType::Float32, {4, 2}, {0.5f, 1.5f, 2.5f, 3.5f, 1, 2, 3, 4}},
      {"2-d in Fortran order", npyBytes("<f4", true, "(4, 2)", floats({1, 3, 5, 7, 2, 4, 6, 8})), 2,
       npy::DType::Float32, {4, 2}, {0.5f, 1.5f, 2.5f, 3.5f, 1, 2, 3, 4}},
      {"3-d keeps its dims", npyBytes("<f4", true, "(2, 1, 2)", floats({1, 2, 3, 4})), 2,
       npy::DType::Float32, {2, 1, 2}, {0.5f, 1, 1.5f, 2}},
      {"complex64 keeps both parts", npyBytes("<c8", false, "(2,)", floats({1, 2, 3, -4})), 1,
       npy::DType::Complex64, {2, 1}, {0.5f, 1, 1.5f, -2}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outDir_);
    const Finished r = run(callArgs(halvingInputs(writeRaw("x.npy", c.file), c.channels)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectSingleOutput(output(0), c.dtype, c.shape, c.expected);
  }
}

// --- Calls the plug-in refuses ------------------------------------------------

struct RefusedCase {
  const char* name;
  int replaced;  // input whose file is replaced by a zero of `dtype`, or -1
  npy::DType dtype;
  int inputsGiven;
  std::vector<std::string> extraArgs;
  const char* abort;  // identifier and the start of the plug-in's message
};

TEST_F(SfilterProgram, RefusedCallsExitWithTheAbortAndWriteNothing) {
  using D = npy::DType;
  const std::vector<RefusedCase> cases{
      {"float64 b is double", 0, D::Float64, 7, {},
       "sfilter:inputClass: input 0 (b) is of class 6"},
      {"complex128 a is double", 1, D::Complex128, 7, {},
       "sfilter:inputClass: input 1 (a) is of class 6"},
      {"int16 signal", 2, D::Int16, 7, {}, "sfilter:inputClass: input 2 (signal) is of class 10"},
      {"uint64 input history", 3, D::UInt64, 7, {},
       "sfilter:inputClass: input 3 (input history) is of class 15"},
      {"bool output history is logical", 4, D::Bool, 7, {},
       "sfilter:inputClass: input 4 (output history) is of class 3"},
      {"float32 position is single", 5, D::Float32, 7, {},
       "sfilter:positionClass: input 5 (input position) is of class 7"},
      {"four output slots", -1, D::Float32, 7, {"--nout", "4"},
       "sfilter:outputCount: the call has 4 output slots"},
      {"six inputs", -1, D::Float32, 6, {}, "sfilter:inputCount: the call has 6 inputs"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs = halvingInputs(writeSingle("x.npy", {2}, {1, 2}), 1);
    if (c.replaced >= 0) {
      const std::size_t bytes = npy::itemSize(c.dtype);
      inputs[c.replaced] = write("replaced.npy", c.dtype, {1}, std::vector<std::byte>(bytes));
    }
    inputs.resize(c.inputsGiven);
    std::vector<std::string> args = callArgs(inputs);
    args.insert(args.begin() + 1, c.extraArgs.begin(), c.extraArgs.end());

    const Finished r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.abort), std::string::npos) << r.err;
    EXPECT_EQ(outputNames(), std::vector<std::string>{});
  }
}

TEST_F(SfilterProgram, SlotsBeyondTheFifthStayUnwrittenAndInputsBeyondTheSeventhUnread) {
  std::vector<std::string> inputs = halvingInputs(writeSingle("x.npy", {2}, {1, 2}), 1);
  inputs.push_back(write("extra.npy", npy::DType::Int8, {3}, std::vector<std::byte>(3)));
  std::vector<std::string> args = callArgs(inputs);
  args.insert(args.begin() + 1, {"--nout", "6"});

  const Finished r = run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(outputNames(),
            (std::vector<std::string>{"out0.npy", "out1.npy", "out2.npy", "out3.npy", "out4.npy"}));
  expectSingleOutput(output(0), npy::DType::Float32, {2, 1}, {0.5f, 1});
}

// --- Faulty files --------------------------------------------------------------

TEST_F(SfilterProgram, FaultyInputFilesAreReportedByNameAndWriteNothing) {
  const std::vector<std::byte> fourFloats = bytesOf(std::vector<float>{1, 2, 3, 4});
  const std::string good = npyBytes("<f4", false, "(4,)", fourFloats);
  std::string badMagic = good;
  badMagic[1] = 'X';
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: the file does not exist
  } cases[] = {
      {"data cut short", good.substr(0, good.size() - 3)},
      {"header cut short", good.substr(0, 9)},
      {"empty file", std::string()},
      {"bad magic", badMagic},
      {"shape claims more than the data", npyBytes("<f4", false, "(5,)", fourFloats)},
      {"data beyond the shape", npyBytes("<f4", false, "(3,)", fourFloats)},
      {"float16 is not supported", npyBytes("<f2", false, "(4,)", fourFloats)},
      {"missing file", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signal = (dir_ / "faulty_signal.npy").string();
    fs::remove(signal);
    if (c.bytes) writeRaw("faulty_signal.npy", *c.bytes);

    const Finished r = run(callArgs(halvingInputs(signal, 1)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("faulty_signal.npy"), std::string::npos) << r.err;
    EXPECT_EQ(outputNames(), std::vector<std::string>{});
  }
}

// --- The other verbs, help and usage -----------------------------------------

TEST_F(SfilterProgram, VersionLabelsTheProgramsThePluginsAndTheRequiredHostVersion) {
  const Finished verb = run({"version"});
  const Finished flag = run({"--version"});
  for (const Finished& r : {verb, flag}) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      lines.push_back(r.out.substr(at, end - at));
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0].rfind("sfilter ", 0), 0u) << r.out;
    EXPECT_EQ(lines[1].rfind("plug-in: ", 0), 0u) << r.out;
    EXPECT_EQ(fs::weakly_canonical(lines[1].substr(9)), fs::weakly_canonical(SFILTER_PLUGIN_PATH));
    // Built together: the plug-in's mark names the program's version.
    EXPECT_EQ(lines[2], "plug-in version: " + lines[0].substr(8)) << r.out;
    EXPECT_EQ(lines[3], "host interface version the plug-in requires: 131435 117440512");
    // The target the processor's probe picks: one of the build's.
    ASSERT_EQ(lines[4].rfind("target: ", 0), 0u) << r.out;
    EXPECT_EQ(lines[4].substr(8), dispatchedTarget().name) << r.out;
  }
  EXPECT_EQ(verb.out, flag.out);

  const Finished missing = run({"version", "--plugin", (dir_ / "no_such_plugin.so").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err.rfind("error:", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find("no_such_plugin.so"), std::string::npos) << missing.err;
}

TEST_F(SfilterProgram, CoefficientsShowsEachBinary32ValueInEveryForm) {
  const Finished r = run({"coefficients", "--b", "0.1,0x1.99999ap-4,0x3dcccccd,0.5-0.25j,-0.5j",
                          "--a", "0x3f800000,0.100000001490116119384765625"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each row: the name, the number given, shortest decimal, hexadecimal, bits, distance.
  const std::vector<std::vector<std::string>> rows{
      {"coefficient", "given", "binary32", "hexadecimal", "bits", "binary32 - given"},
      {"b[0] real", "0.1", "0.1", "0x1.99999ap-4", "0x3dcccccd", "+1.49e-09 (+0.2 ulp)"},
      {"b[0] imag", "(none)", "0", "0x0p+0", "0x00000000", "exact"},
      {"b[1] real", "0x1.99999ap-4", "0.1", "0x1.99999ap-4", "0x3dcccccd", "exact"},
      {"b[2] real", "0x3dcccccd", "0.1", "0x1.99999ap-4", "0x3dcccccd", "exact"},
      {"b[3] real", "0.5", "0.5", "0x1p-1", "0x3f000000", "exact"},
      {"b[3] imag", "-0.25", "-0.25", "-0x1p-2", "0xbe800000", "exact"},
      {"b[4] real", "(none)", "0", "0x0p+0", "0x00000000", "exact"},
      {"a[0]", "0x3f800000", "1", "0x1p+0", "0x3f800000", "exact"},
      // The exact expansion of binary32 0.1.
      {"a[1]", "0.100000001490116119384765625", "0.1", "0x1.99999ap-4", "0x3dcccccd", "exact"},
  };
  for (const auto& row : rows) {
    // Columns are padded with spaces: the cells in order on the row's line.
    const std::size_t at = r.out.find(row[0] + " ");
    ASSERT_NE(at, std::string::npos) << row[0] << " in\n" << r.out;
    const std::string text = r.out.substr(at, r.out.find('\n', at) - at);
    std::size_t from = 0;
    for (const std::string& cell : row) {
      from = text.find(cell, from);
      ASSERT_NE(from, std::string::npos) << "'" << cell << "' in '" << text << "'";
      from += cell.size();
    }
  }

  EXPECT_NE(r.out.find("largest |pole| 0.100000001 "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  const Finished unstable = run({"coefficients", "--b", "1", "--a", "1,-1.5,0.999999999"});
  EXPECT_EQ(unstable.exitCode, 0);
  EXPECT_NE(unstable.err.find("warning: the filter is unstable as rounded to binary32"),
            std::string::npos)
      << unstable.err;

  // A cascade: section by section, each section's poles on their own.
  const Finished cascade =
      run({"coefficients", "--sos", "1,2,1,1,-1.6,0x3f333333;1,0,0,1,-2.5,1"});
  EXPECT_EQ(cascade.exitCode, 0) << cascade.err;
  for (const char* part : {"section 0 a[2]  0x3f333333", "section 1 a[1]  -2.5",
                           "section 0: largest |pole| 0.836660"}) {
    EXPECT_NE(cascade.out.find(part), std::string::npos) << part << " in\n" << cascade.out;
  }
  EXPECT_EQ(cascade.err,
            "warning: section 1: the filter is unstable as rounded to binary32: a pole lies "
            "outside the unit circle (largest |pole| = 2), so the outputs may grow without bound\n");

  const Finished bad = run({"coefficients", "--b", "0.5,0x3f80000"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--b: value 2 of 2, '0x3f80000', is not a number"), std::string::npos)
      << bad.err;
}

// Values below the smallest subnormal round to a zero of their sign, from
// text and from float64 files alike; --strict counts that as a change.
TEST_F(SfilterProgram, CoefficientsStrictRefusesWhatRoundingChangesAndTinyValuesRoundToZero) {
  const std::vector<double> tiny{1e-50, -0x1p-150, 0x1.8p-150};
  const std::string tinyFile = write("tiny.npy", npy::DType::Float64, {3}, bytesOf(tiny));
  const Finished shown = run({"coefficients", "--b-file", tinyFile, "--a", "1,-1e-46"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // Each row: the name, the number given, its bits.
  const std::vector<std::vector<std::string>> rows{
      {"b[0]", "0x1.dee7a4ad4b81fp-167", "0x00000000"},
      {"b[1]", "-0x1p-150", "0x80000000"},  // half the smallest subnormal: to the even zero
      {"b[2]", "0x1.8p-150", "0x00000001"},
      {"a[1]", "-1e-46", "0x80000000"},
  };
  for (const auto& row : rows) {
    const std::size_t at = shown.out.find(row[0] + " ");
    ASSERT_NE(at, std::string::npos) << row[0] << " in\n" << shown.out;
    const std::string text = shown.out.substr(at, shown.out.find('\n', at) - at);
    std::size_t from = 0;
    for (const std::string& cell : row) {
      from = text.find(cell, from);
      ASSERT_NE(from, std::string::npos) << "'" << cell << "' in '" << text << "'";
    }
  }

  const struct {
    std::vector<std::string> args;
    const char* refusal;  // none: nullptr
  } cases[] = {
      {{"--b", "0.5,0x3dcccccd,-0,0x1p-149", "--a", "1,0.25"}, nullptr},
      {{"--b", "0.5,0.1"}, "--strict: b[1] = 0.1 became 0.100000001"},
      {{"--b", "0.5", "--a", "1,1e-46"}, "--strict: a[1] = 1e-46 became 0,"},
      {{"--b", "-1e-46"}, "--strict: b[0] = -1e-46 became -0,"},
      {{"--b-file", tinyFile}, "--strict: b[0] = 0x1.dee7a4ad4b81fp-167 became 0,"},
      {{"--sos", "1,0,0,1,0.5,0;1,0,0,1,0.7,0"}, "--strict: section 1 a[1] = 0.7 became 0.699999988"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"coefficients", "--strict"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = run(args);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("exact"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind(std::string("error: ") + c.refusal, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SfilterProgram, HelpExplainsTheProgramAndEachVerb) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"}, {"call", "version", "demo", "Exit status"}},
      {{"call", "--help"},
       {"--out", "--nout", "b ", "a ", "signal", "input history", "output history",
        "input position", "output position", "out0.npy", "out4.npy"}},
      {{"version", "--help"}, {"--plugin", "version values"}},
      {{"demo", "--help"}, {"--plugin", "block by block", "bit for bit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Finished r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(r.out.find(mention), std::string::npos) << "no '" << mention << "' in\n" << r.out;
    }
  }
}

// The scale as the kernel applies it: s = 1/a[0] rounded once, times each
// finished sum; dividing each sum by a[0] rounds differently.
TEST_F(SfilterProgram, EveryHelpGivesTheKernelsOneScaleRule) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"filter", "--help"},
                                             {"call", "--help"},
                                             {"coefficients", "--help"},
                                             {"compare", "--help"},
                                             {"demo", "--help"},
                                             {"version", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const Finished r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("/ a[0]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s = 1/a[0]"), std::string::npos) << r.out;
    const bool givesFormula = args[0] == "--help" || args[0] == "filter" || args[0] == "call";
    EXPECT_EQ(r.out.find("y[n] = s * (b[0]x[n] + ... + b[nb-1]x[n-nb+1]\n") != std::string::npos,
              givesFormula)
        << r.out;
    if (givesFormula || args[0] == "coefficients") {
      EXPECT_NE(r.out.find("skipped when a[0] is exactly 1"), std::string::npos) << r.out;
    }
  }
}

TEST_F(SfilterProgram, UsageErrorsExitWithTwo) {
  const std::string input = writeSingle("x.npy", {1}, {1});
  const std::vector<std::vector<std::string>> cases{
      {},
      {"frobnicate"},
      {"call", input},                      // no --out
      {"call", "--out", outDir_.string()},  // no inputs
      {"call", "--nout", "-1", "--out", outDir_.string(), input},
      {"call", "--nout", "five", "--out", outDir_.string(), input},
      {"demo", "--block-size", "0"},
      {"demo", "--block", "0"},
      {"version", "--no-such-option"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += arg + ' ';
    SCOPED_TRACE(line);
    const Finished r = run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("error:", 0), 0u) << r.err;
    EXPECT_EQ(outputNames(), std::vector<std::string>{});
  }
}

// Every option that takes a count, across its range's edges and past them:
// a sign, 2^64 and beyond, NaN, text, another base and spaces are usage
// errors naming the option, the value and the range; the edges themselves
// are taken (0 is legal for --nout, --time-axis and --max-ulp).
TEST_F(SfilterProgram, EveryCountOptionRefusesWhatIsOutsideItsRange) {
  const std::string missing = (dir_ / "missing.raw").string();
  const std::vector<std::string> filter{"filter", "--b", "1", "--channels", "1", missing,
                                        (dir_ / "out.raw").string()};
  const std::vector<std::string> compare{"compare", missing, missing};
  const std::vector<std::string> call{"call", "--out", outDir_.string(), missing};
  const std::vector<std::string> demo{"demo", "--out", (dir_ / "demo").string(), "--plugin", missing};
  const struct {
    const std::vector<std::string>* verb;
    const char* option;
    std::uint64_t least;
    std::uint64_t most;
  } options[] = {
      {&filter, "--threads", 1, 1024},
      {&filter, "--block", 1, 2147483647},
      {&filter, "--channels", 1, 2147483647},
      {&filter, "--rate", 1, 2147483647},
      {&filter, "--time-axis", 0, 1},
      {&compare, "--channels", 1, 2147483647},
      {&compare, "--max-ulp", 0, 4294967295},
      {&call, "--nout", 0, 1024},
      {&demo, "--block", 1, 4294967295},
      {&demo, "--block-size", 1, 4294967295},
  };
  for (const auto& o : options) {
    const std::string range = std::to_string(o.least) + " to " + std::to_string(o.most);
    const struct {
      std::string value;
      bool taken;
    } values[] = {
        {"-1", false},
        {"0", o.least == 0},
        {std::to_string(o.most), true},
        {std::to_string(o.most + 1), false},
        {"18446744073709551615", false},
        {"18446744073709551616", false},
        {"nan", false},
        {"many", false},
        {"1e3", false},
        {"0x10", false},
        {"+1", false},
        {" 1", false},
    };
    for (const auto& v : values) {
      SCOPED_TRACE(std::string((*o.verb)[0]) + " " + o.option + " '" + v.value + "'");
      std::vector<std::string> args = *o.verb;
      args.insert(args.begin() + 1, {o.option, v.value});
      const Finished r = run(args);
      // The old spelling is refused under the option's name.
      const std::string named = o.option == std::string("--block-size") ? "--block" : o.option;
      const std::string refusal =
          named + ": '" + v.value + "' is not a whole number from " + range;
      if (v.taken) {
        EXPECT_EQ(r.err.find("is not a whole number"), std::string::npos) << r.err;
        continue;
      }
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_EQ(r.err.rfind("error: " + refusal + "\n", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(outputNames(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "demo"));
}

// A mistyped verb or option: one line naming what was typed and the name
// nearest to it, whatever else CLI11 would have found first.
TEST_F(SfilterProgram, MistypedVerbsAndOptionsAreNamedWithTheNearestName) {
  const struct {
    std::vector<std::string> args;
    std::string error;
    std::string helpFor;
  } cases[] = {
      {{"filtr", "in.wav", "out.wav"}, "'filtr' is not a verb; did you mean 'filter'?", "sfilter"},
      {{"coefficient", "--b", "1"}, "'coefficients'?", "sfilter"},
      {{"vresion"}, "'vresion' is not a verb; did you mean 'version'?", "sfilter"},
      {{"frobnicate"},
       "'frobnicate' is not a verb (the verbs: filter, call, compare, coefficients, version, demo, response, check-blocks, explain)",
       "sfilter"},
      {{"--vers"}, "sfilter has no option --vers; did you mean --version?", "sfilter"},
      {{"filter", "--thread", "4", "--b", "1", "in.wav", "out.wav"},
       "sfilter filter has no option --thread; did you mean --threads?",
       "sfilter filter"},
      // Too few positionals would be the first complaint otherwise.
      {{"filter", "--b", "1", "--blok=5", "in.wav"},
       "sfilter filter has no option --blok; did you mean --block?",
       "sfilter filter"},
      {{"coefficients", "--b", "1", "--stric"},
       "sfilter coefficients has no option --stric; did you mean --strict?",
       "sfilter coefficients"},
      {{"call", "--plugn", "x.so", "--out", "o", "b.npy"},
       "sfilter call has no option --plugn; did you mean --plugin?",
       "sfilter call"},
      {{"compare", "--max-ulps", "2", "a.npy", "b.npy"},
       "sfilter compare has no option --max-ulps; did you mean --max-ulp?",
       "sfilter compare"},
      {{"demo", "--frobnicate"}, "sfilter demo has no option --frobnicate", "sfilter demo"},
      // Nothing mistyped: CLI11's own message.
      {{"filter", "--b", "1", "in.wav"}, "OUTPUT is required", "sfilter filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Finished r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    const std::string last = "\nRun '" + c.helpFor + " --help' for usage.\n";
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error + last), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
}

// Renamed options keep their old spellings, unlisted: the name in help is the
// one every verb shares.
TEST_F(SfilterProgram, OldOptionSpellingsStillWorkUnlisted) {
  for (const char* spelling : {"--block", "--block-size"}) {
    SCOPED_TRACE(spelling);
    const Finished r = run({"demo", spelling, "1000", "--out", (dir_ / "demo").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("48 calls of 1000 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" --block 1000 "), std::string::npos) << r.out;
  }
  const Finished help = run({"demo", "--help"});
  EXPECT_NE(help.out.find("\n  --block N "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--block-size"), std::string::npos) << help.out;
}

// Each option's and verb's description starts on its own line, the default
// after it, and no line of the lists passes 80 columns.
TEST_F(SfilterProgram, HelpListsDescribeEachNameOnItsOwnLine) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"filter", "--help"},
                                             {"call", "--help"},
                                             {"compare", "--help"},
                                             {"coefficients", "--help"},
                                             {"version", "--help"},
                                             {"demo", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const Finished r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    bool inList = false;
    std::size_t entries = 0, column = 0;
    while (std::getline(lines, line)) {
      if (line == "Options:" || line == "Positionals:" || line == "Subcommands:") {
        inList = true;
        continue;
      }
      if (line.empty()) inList = false;
      if (!inList) continue;
      EXPECT_LE(line.size(), 80u) << line;
      if (line.starts_with("   ")) continue;  // a description's next line
      ++entries;
      // "  NAME VALUE", two or more spaces, the description.
      const std::size_t gap = line.find("  ", 2);
      ASSERT_NE(gap, std::string::npos) << "no description on '" << line << "'";
      const std::size_t text = line.find_first_not_of(' ', gap);
      ASSERT_NE(text, std::string::npos) << "no description on '" << line << "'";
      EXPECT_EQ(line.substr(0, gap).find("(default"), std::string::npos) << line;
      if (column == 0) column = text;
      EXPECT_EQ(text, column) << "description not in the list's column: '" << line << "'";
    }
    EXPECT_GT(entries, 1u) << r.out;
  }
  const Finished filter = run({"filter", "--help"});
  for (const char* line :
       {"\n  --block N                 Frames per plug-in call (default: 8 MiB of input\n",
        "\n  --a LIST                  Denominator coefficients a[0], a[1], ...\n"
        "                            (default: 1)\n"}) {
    EXPECT_NE(filter.out.find(line), std::string::npos) << line << " in\n" << filter.out;
  }
  EXPECT_EQ(filter.out.find("--state "), std::string::npos) << filter.out;  // the retired option
}

}  // namespace
