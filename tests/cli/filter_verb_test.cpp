// `sfilter filter` and `sfilter demo` run as a user runs them, on files the
// tests make: every filtered output is compared, bit for bit, with one
// plug-in call over the whole signal from rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "npy/npy.h"
#include "tests/support/npy_test_files.h"
#include "tests/support/noise.h"
#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;

using sft::Finished;
using sft::noise;

// Frame-major samples (frame f, channel c at f * channels + c; a complex
// sample as two floats, real then imaginary).
struct Signal {
  std::uint64_t channels = 0;
  bool complex = false;
  std::vector<float> samples;
  int soundFormat = 0;  // libsndfile's format code, for audio files

  std::uint64_t floatsPerFrame() const { return complex ? 2 * channels : channels; }
  std::uint64_t frames() const { return samples.size() / floatsPerFrame(); }
  Signal framesFrom(std::uint64_t first, std::uint64_t count) const {
    const auto from = samples.begin() + static_cast<std::ptrdiff_t>(first * floatsPerFrame());
    return {
        channels, complex, {from, from + static_cast<std::ptrdiff_t>(count * floatsPerFrame())}, 0};
  }
};

// Beyond full scale on purpose: float outputs must keep such values.
Signal testSignal(std::uint64_t frames, std::uint64_t channels, bool complex = false,
                  std::uint32_t seed = 1) {
  return {channels, complex, noise(frames * channels * (complex ? 2 : 1), 3.0f, seed), 0};
}

Signal joined(const Signal& first, const Signal& second) {
  Signal all = first;
  all.samples.insert(all.samples.end(), second.samples.begin(), second.samples.end());
  return all;
}

using sft::slurp;

// Coefficients as the reference call takes them.
struct Taps {
  std::vector<ComplexSingle> values;
  bool complex = false;
};
Taps realTaps(const std::vector<float>& values) {
  Taps taps;
  for (const float v : values) taps.values.push_back({v, 0.0f});
  return taps;
}
Taps complexTaps(std::vector<ComplexSingle> values) { return {std::move(values), true}; }

zq::ArrayPtr arrayOf(const Taps& taps) {
  if (taps.complex) return sft::complexSingle(taps.values);
  std::vector<float> real;
  for (const ComplexSingle& v : taps.values) real.push_back(v.re);
  return sft::single(real);
}

// One plug-in call over the whole signal, from zero histories and positions 0.
Signal oneCall(const Signal& x, const Taps& b, const Taps& a) {
  const std::uint64_t frames = x.frames(), channels = x.channels;
  sft::FilterInputs in = sft::FilterInputs::atRest(arrayOf(b), arrayOf(a), channels);
  std::vector<ComplexSingle> columns(frames * channels);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) {
      const std::uint64_t i = f * x.floatsPerFrame() + (x.complex ? 2 * c : c);
      columns[c * frames + f] = {x.samples[i], x.complex ? x.samples[i + 1] : 0.0f};
    }
  }
  if (x.complex) {
    in.signal = sft::complexSingle(columns, {frames, channels});
  } else {
    std::vector<float> real;
    for (const ComplexSingle& v : columns) real.push_back(v.re);
    in.signal = sft::single(real, {frames, channels});
  }
  const zq::CallResult result = sft::callFilter(in);
  const zq::Array& y = *result.outputs[0];
  Signal out{channels, y.isComplex(), {}, 0};
  const std::vector<ComplexSingle> pairs = sft::pairsOf(y);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) {
      out.samples.push_back(pairs[c * frames + f].re);
      if (out.complex) out.samples.push_back(pairs[c * frames + f].im);
    }
  }
  return out;
}

::testing::AssertionResult sameSignal(const Signal& expected, const Signal& actual) {
  if (expected.channels != actual.channels || expected.complex != actual.complex) {
    return ::testing::AssertionFailure()
           << "expected " << expected.channels << (expected.complex ? " complex" : " real")
           << " channels, got " << actual.channels << (actual.complex ? " complex" : " real");
  }
  return sft::bitsEqual(expected.samples, actual.samples);
}

// The coefficients most tests filter with: a[0] is not 1, so the plug-in's
// 1/a[0] scale takes part.
const std::vector<std::string> kCoefficientArgs{"--b", "0.2,0.4,0.2", "--a", "1.25,-0.3,0.1"};
const Taps kB = realTaps({0.2f, 0.4f, 0.2f});
const Taps kA = realTaps({1.25f, -0.3f, 0.1f});

// One fresh folder per test, for the files the test makes and the program writes.
class FilterProgram : public sft::TestInFolder {
 protected:
  FilterProgram() : TestInFolder("sfilter_filter_") {}

  // Starts `program` (a path, or looked up in PATH) with its streams going to files.
  pid_t start(const std::string& program, const std::vector<std::string>& args) const {
    return sft::ProgramRunner(dir_).start(program, args);
  }
  Finished finish(pid_t pid) const { return sft::ProgramRunner(dir_).finish(pid); }

  Finished run(const std::vector<std::string>& args) const {
    return finish(start(SFILTER_CLI_PATH, args));
  }
  Finished filter(std::vector<std::string> args) const {
    args.insert(args.begin(), "filter");
    return run(args);
  }
  Finished filterWith(const std::vector<std::string>& coefficients,
                      std::vector<std::string> args) const {
    args.insert(args.begin(), coefficients.begin(), coefficients.end());
    return filter(args);
  }

  // --b 0.5 of the inputs `args` name, into `output` in the folder.
  Finished halveInto(std::vector<std::string> args, const std::string& output) const {
    args.push_back(path(output));
    return filterWith({"--b", "0.5"}, std::move(args));
  }

  // `tag` sets the file's strings and channel map before its frames go in.
  void writeWav(const std::string& name, const Signal& x,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT, int sampleRate = 48000,
                const std::function<void(SNDFILE*)>& tag = {}) const {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(x.channels);
    info.format = format;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (tag) tag(file);
    EXPECT_EQ(sf_writef_float(file, x.samples.data(), static_cast<sf_count_t>(x.frames())),
              static_cast<sf_count_t>(x.frames()));
    EXPECT_EQ(sf_close(file), 0);
  }
  void writeNpy(const std::string& name, const Signal& x) const {
    // npy::writeFile takes column-major data: transpose the frames.
    const std::uint64_t frames = x.frames(), width = x.complex ? 2 : 1;
    std::vector<float> columns(x.samples.size());
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::uint64_t c = 0; c < x.channels; ++c) {
        for (std::uint64_t part = 0; part < width; ++part) {
          columns[(c * frames + f) * width + part] =
              x.samples[f * x.floatsPerFrame() + c * width + part];
        }
      }
    }
    npy::writeFile(path(name), x.complex ? npy::DType::Complex64 : npy::DType::Float32,
                   std::vector<std::uint64_t>{frames, x.channels},
                   std::as_bytes(std::span(columns)));
  }
  void writeRaw(const std::string& name, const Signal& x) const {
    writeText(name, std::string(reinterpret_cast<const char*>(x.samples.data()),
                                x.samples.size() * sizeof(float)));
  }
  void writeText(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  // Any output: audio through libsndfile, NPY, or raw with `rawChannels`.
  Signal readSignal(const std::string& name, std::uint64_t rawChannels = 0) const {
    const fs::path file = path(name);
    Signal x;
    if (file.extension() == ".npy") {
      const npy::Array array = npy::readFile(file);
      EXPECT_EQ(array.header.shape.size(), 2u);
      x.channels = array.header.shape.at(1);
      x.complex = array.header.dtype == npy::DType::Complex64;
      EXPECT_TRUE(x.complex || array.header.dtype == npy::DType::Float32);
      x.samples.resize(array.data.size() / sizeof(float));
      std::memcpy(x.samples.data(), array.data.data(), array.data.size());
      EXPECT_FALSE(array.header.fortranOrder);  // so the data is frame-major already
    } else if (file.extension() == ".raw") {
      const std::string bytes = slurp(file);
      x.channels = rawChannels;
      x.samples.resize(bytes.size() / sizeof(float));
      std::memcpy(x.samples.data(), bytes.data(), bytes.size());
    } else {
      SF_INFO info{};
      SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
      EXPECT_NE(sound, nullptr) << name << ": " << sf_strerror(nullptr);
      if (sound == nullptr) return x;
      x.channels = static_cast<std::uint64_t>(info.channels);
      x.soundFormat = info.format;
      x.samples.resize(static_cast<std::size_t>(info.frames) * x.channels);
      EXPECT_EQ(sf_readf_float(sound, x.samples.data(), info.frames), info.frames);
      sf_close(sound);
    }
    return x;
  }

  // Every name in the test's folder, the program's streams aside.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (name != "stdout.txt" && name != "stderr.txt") found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

// --- Formats and blocks ------------------------------------------------------

TEST_F(FilterProgram, EveryFormatAndBlockSizeGivesTheBitsOfOneCall) {
  const Signal x = testSignal(300, 3);
  writeWav("in.wav", x);
  writeNpy("in.npy", x);
  writeRaw("in.raw", x);
  const Signal expected = oneCall(x, kB, kA);
  const struct {
    const char* input;
    const char* output;
    std::vector<std::string> options;
  } cases[] = {
      {"in.wav", "out.wav", {}},
      {"in.npy", "out.npy", {}},
      {"in.raw", "out.raw", {"--channels", "3"}},
      {"in.wav", "out.npy", {}},
      {"in.npy", "out.wav", {}},
  };
  for (const auto& c : cases) {
    for (const std::string block : {"1", "7", ""}) {
      SCOPED_TRACE(std::string(c.input) + " to " + c.output + ", block " +
                   (block.empty() ? "default" : block));
      std::vector<std::string> args = c.options;
      if (!block.empty()) args.insert(args.end(), {"--block", block});
      args.insert(args.end(), {"--force", path(c.input), path(c.output)});
      const Finished r = filterWith(kCoefficientArgs, args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const Signal y = readSignal(c.output, 3);
      EXPECT_TRUE(sameSignal(expected, y));
      if (std::string(c.output) == "out.wav") {
        EXPECT_EQ(y.soundFormat, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
      }
      // Not a terminal: no progress line, only the summary.
      EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
      EXPECT_EQ(r.err.rfind("filtered 300 frames x 3 channels", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

TEST_F(FilterProgram, CoefficientsFromFilesAndDefaultsAreTheValuesWritten) {
  const Signal x = testSignal(120, 2);
  writeNpy("x.npy", x);
  writeText("b.txt", "# taps\n0.2, 0.4\n0.2\n");
  writeText("bhex.txt", "0x3e4ccccd 0x1.99999ap-2\n0x1.99999ap-3  # b[2]\n");
  const std::vector<double> a64{1.25, -0.3, 0.1};
  npy::writeFile(path("a64.npy"), npy::DType::Float64, std::vector<std::uint64_t>{3},
                 std::as_bytes(std::span(a64)));
  const std::vector<double> b128{0.5, 0.25, 0.0, -0.5};  // 0.5+0.25j, -0.5j
  npy::writeFile(path("b128.npy"), npy::DType::Complex128, std::vector<std::uint64_t>{2},
                 std::as_bytes(std::span(b128)));
  // float64 values are rounded to nearest binary32, as the conversion does.
  const auto narrow = [](double d) { return static_cast<float>(d); };
  const struct {
    std::vector<std::string> args;
    Taps b, a;
  } cases[] = {
      {{"--b-file", path("b.txt"), "--a-file", path("a64.npy")},
       kB,
       realTaps({narrow(1.25), narrow(-0.3), narrow(0.1)})},
      {{"--b-file", path("bhex.txt"), "--a", "1.25,-0.3,0.1"}, kB, kA},
      {{"--b-file", path("b128.npy")}, complexTaps({{0.5f, 0.25f}, {0.0f, -0.5f}}), realTaps({1})},
      {{"--b", "0.5+0.25j,-0.5j,3-1e-3j", "--a", "1 -0.25j"},
       complexTaps({{0.5f, 0.25f}, {0.0f, -0.5f}, {3.0f, -1e-3f}}),
       complexTaps({{1.0f, 0.0f}, {0.0f, -0.25f}})},
      {{"--b", "0.5"}, realTaps({0.5f}), realTaps({1.0f})},  // --a defaults to 1
      // The same binary32 values as hexadecimal floating-point and bit patterns.
      {{"--b", "0x1.99999ap-3,0x3ecccccd,0x3E4CCCCD", "--a", "0x3fa00000,-0x1.333334p-2,0.1"},
       kB,
       kA},
      {{"--b", "0x3f000000+0x1p-2j,-0x1p-1j"},
       complexTaps({{0.5f, 0.25f}, {0.0f, -0.5f}}),
       realTaps({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--force", path("x.npy"), path("y.npy")});
    const Finished r = filter(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameSignal(oneCall(x, c.b, c.a), readSignal("y.npy")));
  }
}

// A (channels, frames) file along --time-axis 1 is the (frames, channels)
// file read across: its output, kept as (channels, frames), is bit for bit
// the transpose of the other's. The warning shows where rows look like
// channels, and only there.
TEST_F(FilterProgram, TimeAxisOneFiltersRowsAsChannelsAndKeepsTheirShape) {
  const Signal x = testSignal(300, 3);
  writeNpy("frames.npy", x);
  std::vector<float> rows(x.samples.size());
  for (std::uint64_t f = 0; f < 300; ++f) {
    for (std::uint64_t c = 0; c < 3; ++c) rows[c * 300 + f] = x.samples[f * 3 + c];
  }
  npytest::writeRaw(path("rows.npy"), npytest::npyFile("<f4", false, "(3, 300)",
                                                       npytest::bytesOf(rows)));
  const Signal expected = oneCall(x, kB, kA);
  for (const std::string block : {"1", "7", ""}) {
    SCOPED_TRACE("block " + (block.empty() ? std::string("default") : block));
    std::vector<std::string> args{"--time-axis", "1", "--force", path("rows.npy"), path("out.npy")};
    if (!block.empty()) args.insert(args.begin(), {"--block", block});
    const Finished r = filterWith(kCoefficientArgs, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("filtered 300 frames x 3 channels"), std::string::npos) << r.err;
    const npy::Array y = npy::readFile(path("out.npy"));
    EXPECT_EQ(y.header.shape, (std::vector<std::uint64_t>{3, 300}));
    // Element (c, f) in column-major order sits at c + 3 f: frame-major.
    EXPECT_TRUE(sft::bitsEqual(expected.samples,
                               npytest::valuesOf<float>(npy::columnMajorData(y))));
  }
  // Audio outputs hold frame after frame whatever the input's axes.
  const Finished wav = filterWith(kCoefficientArgs,
                                  {"--time-axis", "1", path("rows.npy"), path("out.wav")});
  ASSERT_EQ(wav.exitCode, 0) << wav.err;
  EXPECT_TRUE(sameSignal(expected, readSignal("out.wav")));

  const Finished across = filter({"--b", "1", path("rows.npy"), path("across.npy")});
  ASSERT_EQ(across.exitCode, 0) << across.err;
  EXPECT_EQ(across.err.rfind("warning: " + path("rows.npy") + ": read as 3 frames x 300 channels",
                             0),
            0u)
      << across.err;
  EXPECT_NE(across.err.find("give --time-axis 1"), std::string::npos) << across.err;
  const Finished quiet = filter({"--b", "1", "--quiet", path("rows.npy"), path("quiet.npy")});
  EXPECT_NE(quiet.err.find("warning: "), std::string::npos) << quiet.err;
  const Finished down = filter({"--b", "1", path("frames.npy"), path("down.npy")});
  EXPECT_EQ(down.err.find("warning"), std::string::npos) << down.err;
  // The warning changes nothing: the rows were filtered as 3 frames.
  const Signal asRead{300, false, rows, 0};
  EXPECT_TRUE(sameSignal(asRead, readSignal("across.npy")));
}

// NPY signals of other dtypes are converted as NumPy's astype(float32)
// converts them: float64 rounded to nearest (ties to even), integers kept as
// numbers, never scaled.
TEST_F(FilterProgram, NpySignalsOfOtherDtypesAreConvertedAsAstypeConvertsThem) {
  const Signal x = testSignal(40, 2);
  std::vector<double> wide(x.samples.begin(), x.samples.end());
  Signal narrowed = x;
  wide[1] = 0.1;  // frame 0, channel 1
  narrowed.samples[1] = std::bit_cast<float>(0x3dcccccdu);
  wide[6] = 1.0 + std::ldexp(1.0, -24);  // halfway between 1 and its successor: to even
  narrowed.samples[6] = 1.0f;
  npy::writeFile(path("x64.npy"), npy::DType::Float64, std::vector<std::uint64_t>{40, 2},
                 std::as_bytes(std::span(wide)));
  // writeFile takes column-major data: value i is frame i % 40 of channel i / 40.
  Signal columnsNarrowed = x;
  for (std::uint64_t f = 0; f < 40; ++f) {
    for (std::uint64_t c = 0; c < 2; ++c) {
      columnsNarrowed.samples[f * 2 + c] = narrowed.samples[c * 40 + f];
    }
  }
  const Finished r = filterWith(kCoefficientArgs, {path("x64.npy"), path("y64.npy")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sameSignal(oneCall(columnsNarrowed, kB, kA), readSignal("y64.npy")));
  EXPECT_NE(r.err.find("; 2 input samples rounded to binary32 (frame 1, channel 0: "
                       "0.10000000000000001 became 0.100000001)"),
            std::string::npos)
      << r.err;
  // Coefficients binary32 holds, so that only the signal is refused.
  const Finished strict =
      filter({"--b", "0.5", "--strict", path("x64.npy"), path("strict.npy")});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find("--strict: " + path("x64.npy") + ": frame 1, channel 0: the float64 "
                            "sample 0.10000000000000001 would become 0.100000001"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(fs::exists(path("strict.npy")));

  const std::vector<std::int16_t> pcm{1000, -32768, 7, 32767, -1, 0};
  npy::writeFile(path("x16.npy"), npy::DType::Int16, std::vector<std::uint64_t>{3, 2},
                 std::as_bytes(std::span(pcm)));
  // Columns 1000, -32768, 7 and 32767, -1, 0.
  const Signal integers{2, false, {1000, 32767, -32768, -1, 7, 0}, 0};
  const Finished i16 =
      filter({"--b", "0.5,0.25", "--a", "1,-0.5", "--strict", path("x16.npy"), path("y16.npy")});
  ASSERT_EQ(i16.exitCode, 0) << i16.err;
  EXPECT_EQ(i16.err.find("rounded"), std::string::npos) << i16.err;
  EXPECT_TRUE(sameSignal(oneCall(integers, realTaps({0.5f, 0.25f}), realTaps({1.0f, -0.5f})),
                         readSignal("y16.npy")));
}

// A WAV file of a known length is plain RIFF: no PAD or PEAK chunk, which
// readers such as SciPy's warn about on every read.
TEST_F(FilterProgram, WavOutputsOfAKnownLengthHoldOnlyTheChunksReadersKnow) {
  writeNpy("x.npy", testSignal(100, 2));
  ASSERT_NO_FATAL_FAILURE(writeWav("titled.wav", testSignal(50, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                    48000, [](SNDFILE* file) {
                                      sf_set_string(file, SF_STR_TITLE, "Take 3");
                                    }));
  const auto chunks = [&](const std::string& name) {
    const std::string bytes = slurp(path(name));
    std::vector<std::string> ids;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
      std::uint32_t size = 0;
      std::memcpy(&size, bytes.data() + at + 4, 4);
      ids.push_back(bytes.substr(at, 4));
      at += 8 + size + (size & 1);
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  const struct {
    std::vector<std::string> args;
    const char* output;
    Ids ids;
  } cases[] = {
      {{path("x.npy")}, "float.wav", Ids{"fmt ", "fact", "data"}},
      {{"--subtype", "double", path("x.npy")}, "double.wav", Ids{"fmt ", "fact", "data"}},
      {{"--subtype", "pcm16", path("x.npy")}, "pcm16.wav", Ids{"fmt ", "data"}},
      {{path("titled.wav")}, "titled-out.wav", Ids{"fmt ", "fact", "data", "LIST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Finished r = halveInto(c.args, c.output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(chunks(c.output), c.ids);
  }
  {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path("titled-out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr);
    const char* title = sf_get_string(sound, SF_STR_TITLE);
    EXPECT_STREQ(title == nullptr ? "" : title, "Take 3");
    sf_close(sound);
  }

  const std::string python = "/usr/bin/python3";
  sft::ProgramRunner runner(dir_);
  if (!fs::exists(python) ||
      runner.finish(runner.start(python, {"-I", "-c", "import scipy.io.wavfile"})).exitCode != 0) {
    GTEST_SKIP() << "no SciPy under " << python;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Finished read = runner.finish(runner.start(
        python, {"-I", "-c",
                 "import sys, scipy.io.wavfile, warnings; warnings.simplefilter('error'); "
                 "scipy.io.wavfile.read(sys.argv[1])",
                 path(c.output)}));
    EXPECT_EQ(read.exitCode, 0) << read.err;
  }
}

// --- State and threads -------------------------------------------------------

TEST_F(FilterProgram, TwoRunsWithTheStateGiveTheBitsOfOneRun) {
  const struct {
    const char* name;
    bool complexSignal;
    std::vector<std::string> coefficients;
    Taps b, a;
  } cases[] = {
      {"real", false, kCoefficientArgs, kB, kA},
      {"complex signal", true, kCoefficientArgs, kB, kA},
      {"complex coefficients",
       false,
       {"--b", "0.5+0.25j,-0.5j", "--a", "1,-0.5j"},
       complexTaps({{0.5f, 0.25f}, {0.0f, -0.5f}}),
       complexTaps({{1.0f, 0.0f}, {0.0f, -0.5f}})},
      {"no feedback",
       false,
       {"--b", "0.5,0.25,0.125,0.0625"},
       realTaps({0.5f, 0.25f, 0.125f, 0.0625f}),
       realTaps({1.0f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Signal x = testSignal(250, 2, c.complexSignal);
    writeNpy("all.npy", x);
    writeNpy("part1.npy", x.framesFrom(0, 97));
    writeNpy("part2.npy", x.framesFrom(97, 153));

    // Each part with its own block size and thread count: the state depends on neither.
    const Finished first = filterWith(
        c.coefficients, {"--state-out", path("1.state"), "--block", "7", "--threads", "2",
                         "--force", path("part1.npy"), path("out1.npy")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Finished second = filterWith(
        c.coefficients, {"--resume", path("1.state"), "--state-out", path("2.state"), "--block",
                         "50", "--threads", "1", "--force", path("part2.npy"), path("out2.npy")});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find("resumed after 97"), std::string::npos) << second.err;
    const Finished whole = filterWith(c.coefficients, {"--state-out", path("whole.state"),
                                                       "--force", path("all.npy"), path("out.npy")});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;

    const Signal expected = oneCall(x, c.b, c.a);
    EXPECT_TRUE(sameSignal(expected, readSignal("out.npy")));
    EXPECT_TRUE(sameSignal(expected, joined(readSignal("out1.npy"), readSignal("out2.npy"))));
    EXPECT_EQ(slurp(path("2.state")), slurp(path("whole.state")));
  }
}

TEST_F(FilterProgram, ThreadCountsGiveTheBitsOfOneThread) {
  const Signal x = testSignal(200, 5);
  writeWav("in.wav", x);
  const Signal expected = oneCall(x, kB, kA);
  for (const std::string threads : {"1", "3", "8"}) {
    SCOPED_TRACE("threads " + threads);
    const Finished r = filterWith(kCoefficientArgs, {"--threads", threads, "--block", "64",
                                                     "--force", path("in.wav"), path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameSignal(expected, readSignal("out.wav")));
  }
}

// A block longer than one write (1 MiB) goes to the file in pieces cut at
// the file's 1 MiB boundaries (behind the header: a short first one), the
// last one short; every frame arrives in order.
TEST_F(FilterProgram, ABlockOfSeveralWritesKeepsEveryFrame) {
  const Signal x = testSignal(400001, 2);
  writeWav("in.wav", x);
  writeNpy("in.npy", x);
  for (const char* format : {"wav", "npy"}) {
    SCOPED_TRACE(format);
    const std::string in = path(std::string("in.") + format), out = path(std::string("out.") + format);
    const Finished r = filterWith(kCoefficientArgs, {"--block", "400001", "--threads", "1", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameSignal(oneCall(x, kB, kA), readSignal(std::string("out.") + format)));
  }
}

// Channels in groups of whole lanes and a narrower last one, or spread
// evenly over the threads (a biquad; a real third-order filter keeps whole
// lanes whenever channels outnumber threads); blocks whose frames do not
// fill the transposes' tiles; real and complex frames.
TEST_F(FilterProgram, LaneGroupsAndTileEdgesGiveTheBitsOfOneCall) {
  struct Filter {
    std::vector<std::string> args;
    Taps b, a;
  };
  const Filter filters[] = {
      {kCoefficientArgs, kB, kA},
      {{"--b", "0.1,0.3,0.3,0.1", "--a", "1.5,-0.5,0.25,-0.125"},
       realTaps({0.1f, 0.3f, 0.3f, 0.1f}),
       realTaps({1.5f, -0.5f, 0.25f, -0.125f})}};
  for (const Filter& filter : filters) {
    for (const bool complex : {false, true}) {
      for (const std::uint64_t channels : {std::uint64_t{3}, std::uint64_t{21}}) {
        SCOPED_TRACE(::testing::Message() << filter.a.values.size() << " denominator taps, "
                                          << (complex ? "complex" : "real") << ", " << channels
                                          << " channels");
        const Signal x = testSignal(301, channels, complex);
        writeNpy("in.npy", x);
        const Signal expected = oneCall(x, filter.b, filter.a);
        for (const char* threads : {"1", "2", "3", "15"}) {
          for (const char* block : {"301", "61", "16"}) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads << ", block " << block);
            const Finished r = filterWith(filter.args, {"--threads", threads, "--block", block,
                                                        "--force", path("in.npy"),
                                                        path("out.npy")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(sameSignal(expected, readSignal("out.npy")));
          }
        }
      }
    }
  }
}

TEST_F(FilterProgram, AStateSavedForAnotherRunIsRefused) {
  writeNpy("x.npy", testSignal(50, 2));
  writeNpy("x3.npy", testSignal(50, 3));
  writeNpy("xc.npy", testSignal(50, 2, true));
  const Finished saved = filterWith(
      kCoefficientArgs, {"--state-out", path("run.state"), path("x.npy"), path("first.npy")});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const std::string state = slurp(path("run.state"));

  const struct {
    const char* what;
    std::vector<std::string> coefficients;
    const char* input;
    const char* message;
  } cases[] = {
      // 0.20000002 rounds to the binary32 just above 0.2.
      {"b", {"--b", "0.2,0.4,0.20000002", "--a", "1.25,-0.3,0.1"}, "x.npy", "other coefficients"},
      {"a", {"--b", "0.2,0.4,0.2", "--a", "1.25,-0.3"}, "x.npy", "other coefficients"},
      {"channels", kCoefficientArgs, "x3.npy", "saved for 2 channels, and this input has 3"},
      {"complexity", kCoefficientArgs, "xc.npy",
       "saved for a real signal, and this input is complex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished r =
        filterWith(c.coefficients, {"--resume", path("run.state"), path(c.input), path("y.npy")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot continue this run"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("y.npy")));
    EXPECT_EQ(slurp(path("run.state")), state);
  }
}

// --- Cascades, resuming, rounding -------------------------------------------

// Two sections, a[0] = 1.25 in the first; the whole cascade as text.
const std::string kSections = "0.2,0.4,0.2,1.25,-0.3,0.1;1,-0.5,0.25,1,0.2,-0.1";
const std::vector<std::pair<Taps, Taps>> kSectionTaps{
    {kB, kA}, {realTaps({1.0f, -0.5f, 0.25f}), realTaps({1.0f, 0.2f, -0.1f})}};

Signal sectionBySection(Signal x, const std::vector<std::pair<Taps, Taps>>& sections) {
  for (const auto& [b, a] : sections) x = oneCall(x, b, a);
  return x;
}

TEST_F(FilterProgram, CascadesGiveEachSectionOverTheWholeSignalInTurn) {
  writeText("sos.txt", "# two sections\n0.2 0.4 0.2 1.25 -0.3 0.1\n1, -0.5, 0.25, 1, 0.2, -0.1\n");
  // Column-major, as npy::writeFile takes it: b0 of both sections, then b1, ...
  const std::vector<double> sos64{0.2, 1, 0.4, -0.5, 0.2, 0.25, 1.25, 1, -0.3, 0.2, 0.1, -0.1};
  npy::writeFile(path("sos.npy"), npy::DType::Float64, std::vector<std::uint64_t>{2, 6},
                 std::as_bytes(std::span(sos64)));
  for (const bool complexSignal : {false, true}) {
    const Signal x = testSignal(230, 3, complexSignal);
    writeNpy("x.npy", x);
    const Signal expected = sectionBySection(x, kSectionTaps);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--sos", kSections},
          {"--sos", kSections, "--block", "1", "--threads", "3"},
          {"--sos-file", path("sos.txt"), "--block", "17"},
          {"--sos-file", path("sos.npy"), "--threads", "2", "--block", "64"}}) {
      SCOPED_TRACE(options[0] + " " + options.back() + (complexSignal ? ", complex" : ", real"));
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--force", path("x.npy"), path("y.npy")});
      const Finished r = filter(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(sameSignal(expected, readSignal("y.npy")));
    }
  }
  // Complex sections.
  const Signal x = testSignal(100, 2);
  writeNpy("x.npy", x);
  const Finished r = filter({"--sos", "0.5+0.25j,-0.5j,0,1,-0.5j,0;1,0.5,0,1,0,0", "--block", "9",
                             "--force", path("x.npy"), path("y.npy")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Taps zero = complexTaps({{0.5f, 0.25f}, {0.0f, -0.5f}, {0.0f, 0.0f}});
  const Taps pole = complexTaps({{1.0f, 0.0f}, {0.0f, -0.5f}, {0.0f, 0.0f}});
  EXPECT_TRUE(sameSignal(
      sectionBySection(x, {{zero, pole}, {realTaps({1, 0.5f, 0}), realTaps({1, 0, 0})}}),
      readSignal("y.npy")));
}

TEST_F(FilterProgram, ACascadeResumesSectionBySection) {
  const Signal x = testSignal(180, 2, false, 9);
  writeNpy("part1.npy", x.framesFrom(0, 61));
  writeNpy("part2.npy", x.framesFrom(61, 119));
  ASSERT_EQ(filter({"--sos", kSections, "--state-out", path("1.state"), path("part1.npy"),
                    path("out1.npy")})
                .exitCode,
            0);
  const std::string state = slurp(path("1.state"));
  EXPECT_NE(state.find("sfilter-state 2\n"), std::string::npos) << state;
  EXPECT_NE(state.find("sections 2\nsection 0\n"), std::string::npos) << state;
  EXPECT_NE(state.find("\nsection 1\n"), std::string::npos) << state;
  const Finished second = filter({"--sos", kSections, "--resume", path("1.state"), "--block", "5",
                                  path("part2.npy"), path("out2.npy")});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(sameSignal(sectionBySection(x, kSectionTaps),
                         joined(readSignal("out1.npy"), readSignal("out2.npy"))));
  // The same sections in another order are other coefficients.
  const Finished swapped = filter({"--sos", "1,-0.5,0.25,1,0.2,-0.1;0.2,0.4,0.2,1.25,-0.3,0.1",
                                   "--resume", path("1.state"), path("part2.npy"), path("o.npy")});
  EXPECT_EQ(swapped.exitCode, 1);
  EXPECT_NE(swapped.err.find("other coefficients: 2 sections"), std::string::npos) << swapped.err;
}

// Mono and stereo blocks long enough to be filtered along their length
// (chunks in lanes and threads, engine/calls/speculative_calls.h): the bits
// of one call per section, and the state file of blocks too short for it,
// on every thread count and block split, a resumed run included.
TEST_F(FilterProgram, LongMonoAndStereoBlocksGiveTheBitsAndStateOfShortOnes) {
  const std::string sections = "0.02,0.04,0.02,1,-1.6,0.68;0.05,0.1,0.05,1,-1.4,0.6";
  const std::vector<std::pair<Taps, Taps>> taps{
      {realTaps({0.02f, 0.04f, 0.02f}), realTaps({1.0f, -1.6f, 0.68f})},
      {realTaps({0.05f, 0.1f, 0.05f}), realTaps({1.0f, -1.4f, 0.6f})}};
  for (const std::uint64_t channels : {1u, 2u}) {
    const Signal x = testSignal(150000, channels, false, 4);
    writeNpy("x.npy", x);
    writeNpy("part1.npy", x.framesFrom(0, 90000));
    writeNpy("part2.npy", x.framesFrom(90000, 60000));
    const Signal expected = sectionBySection(x, taps);
    ASSERT_EQ(filter({"--sos", sections, "--block", "1000", "--state-out", path("short.state"),
                      "--force", path("x.npy"), path("short.npy")})
                  .exitCode,
              0);
    for (const char* threads : {"1", "2", "3", "4"}) {
      for (const char* block : {"150000", "70000", "40000"}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels, threads " << threads
                                          << ", block " << block);
        const Finished r = filter({"--sos", sections, "--threads", threads, "--block", block,
                                   "--state-out", path("long.state"), "--force", path("x.npy"),
                                   path("y.npy")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(sameSignal(expected, readSignal("y.npy")));
        EXPECT_EQ(slurp(path("long.state")), slurp(path("short.state")));
      }
    }
    ASSERT_EQ(filter({"--sos", sections, "--threads", "3", "--state-out", path("1.state"),
                      "--force", path("part1.npy"), path("out1.npy")})
                  .exitCode,
              0);
    ASSERT_EQ(filter({"--sos", sections, "--threads", "2", "--resume", path("1.state"),
                      "--force", path("part2.npy"), path("out2.npy")})
                  .exitCode,
              0);
    EXPECT_TRUE(sameSignal(expected, joined(readSignal("out1.npy"), readSignal("out2.npy"))));
  }
}

// One real channel is filtered in place (read where the reader put it,
// filtered straight into the writer's block), forward and backward alike:
// it must give the bits of the same channel filtered among others, whose
// frames are moved into columns and back.
TEST_F(FilterProgram, OneChannelAloneGivesTheBitsOfThatChannelAmongOthers) {
  const std::string sections = "0.02,0.04,0.02,1,-1.6,0.68;0.05,0.1,0.05,1,-1.4,0.6";
  const Signal stereo = testSignal(5001, 2, false, 7);
  Signal mono{1, false, {}, 0};
  for (std::uint64_t f = 0; f < stereo.frames(); ++f) mono.samples.push_back(stereo.samples[2 * f]);
  writeNpy("stereo.npy", stereo);
  writeNpy("mono.npy", mono);
  for (const std::vector<std::string>& pass :
       {std::vector<std::string>{}, {"--zero-phase"}, {"--zero-phase", "--padlen", "0"}}) {
    for (const char* block : {"1", "333", "5001"}) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(pass) << ", block " << block);
      std::vector<std::string> args{"--sos", sections, "--block", block, "--force"};
      args.insert(args.end(), pass.begin(), pass.end());
      std::vector<std::string> both = args, one = args;
      both.insert(both.end(), {path("stereo.npy"), path("both.npy")});
      one.insert(one.end(), {path("mono.npy"), path("one.npy")});
      ASSERT_EQ(filter(both).exitCode, 0);
      ASSERT_EQ(filter(one).exitCode, 0);
      const Signal together = readSignal("both.npy");
      Signal first{1, false, {}, 0};
      for (std::uint64_t f = 0; f < together.frames(); ++f) {
        first.samples.push_back(together.samples[2 * f]);
      }
      EXPECT_TRUE(sameSignal(first, readSignal("one.npy")));
    }
  }
}

TEST_F(FilterProgram, AStateFileIsReadOnlyWhenResumingAndNeverReplacedByAccident) {
  writeNpy("part1.npy", testSignal(40, 2));
  const std::vector<std::string> firstPart{"--state-out", path("1.state"), "--force",
                                           path("part1.npy"), path("out1.npy")};
  ASSERT_EQ(filterWith(kCoefficientArgs, firstPart).exitCode, 0);
  const std::string saved = slurp(path("1.state"));
  const std::string output = slurp(path("out1.npy"));

  // The same command again, as a stray re-run would be: refused, nothing written.
  std::vector<std::string> again = firstPart;
  again.erase(again.begin() + 2);  // without --force
  const Finished r = filterWith(kCoefficientArgs, again);
  EXPECT_EQ(r.exitCode, 1);
  for (const std::string& hint : {std::string("1.state exists"), std::string("nothing was read from it"),
                                  "--resume " + path("1.state"), std::string("to start over from rest")}) {
    EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(path("1.state")), saved);
  EXPECT_EQ(slurp(path("out1.npy")), output);

  // The old option that read and wrote one file is gone, with a pointer.
  const Finished old = filterWith(kCoefficientArgs, {"--state", path("1.state"), path("part1.npy"),
                                                     path("other.npy")});
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_NE(old.err.find("--state-out"), std::string::npos) << old.err;
  EXPECT_NE(old.err.find("--resume"), std::string::npos) << old.err;
  const Finished missing = filterWith(kCoefficientArgs, {"--resume", path("none.state"),
                                                         path("part1.npy"), path("other.npy")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.state: cannot open"), std::string::npos) << missing.err;
}

TEST_F(FilterProgram, AVersionOneStateFileIsStillRead) {
  const Signal x = testSignal(30, 2);
  writeNpy("x.npy", x);
  // b = 0.5, 0.5 and a = 1, -0.25 after one sample 0.25, 0 (channel 0) and -1, 2 (channel 1).
  writeText("v1.state",
            "# sfilter filter state; values are binary32 bit patterns in hex\n"
            "sfilter-state 1\nchannels 2\nsignal real\n"
            "b real 2 3f000000 3f000000\na real 2 3f800000 be800000\nframes 1\n"
            "input-position 1\noutput-position 0\n"
            "input-history 0 3e800000 00000000\ninput-history 1 bf800000 00000000\n"
            "output-history 0 3e000000\noutput-history 1 bf000000\n");
  const Finished r = filter({"--b", "0.5,0.5", "--a", "1,-0.25", "--resume", path("v1.state"),
                             path("x.npy"), path("y.npy")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("resumed after 1"), std::string::npos) << r.err;
  // The same as filtering both samples in one run.
  Signal both{2, false, {0.25f, -1.0f}, 0};
  both = joined(both, x);
  const Signal whole = oneCall(both, realTaps({0.5f, 0.5f}), realTaps({1.0f, -0.25f}));
  EXPECT_TRUE(sameSignal(whole.framesFrom(1, 30), readSignal("y.npy")));
}

// Positions and counts are whole numbers written in decimal digits only:
// no fraction, exponent or sign, never truncated to one. sfilter.State.load
// refuses the same lines in the same words (python/tests/test_state_file.py).
TEST_F(FilterProgram, AStateFileWithAPositionThatIsNotAWholeNumberIsRefused) {
  writeNpy("x.npy", testSignal(3, 2));
  const std::string before =
      "sfilter-state 1\nchannels 2\nsignal real\n"
      "b real 2 3f000000 3f000000\na real 2 3f800000 be800000\nframes 1\n";
  const std::string histories =
      "input-history 0 3e800000 00000000\ninput-history 1 bf800000 00000000\n"
      "output-history 0 3e000000\noutput-history 1 bf000000\n";
  const struct {
    const char* input;
    const char* output;
    const char* says;
  } cases[] = {
      {"2.5", "0", "line 7: input-position '2.5' is not a whole number up to 1"},
      {"1.0", "0", "line 7: input-position '1.0' is not a whole number up to 1"},
      {"1e0", "0", "line 7: input-position '1e0' is not a whole number up to 1"},
      {"-1", "0", "line 7: input-position '-1' is not a whole number up to 1"},
      {"+1", "0", "line 7: input-position '+1' is not a whole number up to 1"},
      {"0x1", "0", "line 7: input-position '0x1' is not a whole number up to 1"},
      {"1", "-0", "line 8: output-position '-0' is not a whole number up to 0"},
      {"1", "0.", "line 8: output-position '0.' is not a whole number up to 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    writeText("bad.state", before + "input-position " + c.input + "\noutput-position " + c.output +
                               "\n" + histories);
    const Finished r = filter({"--b", "0.5,0.5", "--a", "1,-0.25", "--resume", path("bad.state"),
                               "--force", path("x.npy"), path("y.npy")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("state file " + path("bad.state") + ": " + c.says), std::string::npos)
        << r.err;
  }
}

TEST_F(FilterProgram, RoundedCoefficientsAreReportedAndStrictRefusesThem) {
  writeNpy("x.npy", testSignal(20, 1));
  const Finished rounded = filter({"--b", "0.5,0.1", "--a", "1,0.2", path("x.npy"), path("y.npy")});
  ASSERT_EQ(rounded.exitCode, 0) << rounded.err;
  EXPECT_NE(rounded.err.find("2 coefficients rounded to binary32 (b[1] = 0.1 became 0.100000001)"),
            std::string::npos)
      << rounded.err;
  const Finished exact = filter({"--b", "0.5,0.25,1e0,-3.0625,0.100000001490116119384765625",
                                 "--force", path("x.npy"), path("y.npy")});
  ASSERT_EQ(exact.exitCode, 0) << exact.err;
  EXPECT_EQ(exact.err.find("rounded"), std::string::npos) << exact.err;

  const std::vector<double> b64{0.5, 0.3};
  npy::writeFile(path("b64.npy"), npy::DType::Float64, std::vector<std::uint64_t>{2},
                 std::as_bytes(std::span(b64)));
  const struct {
    std::vector<std::string> coefficients;
    const char* first;
  } refused[] = {
      {{"--b", "0.5,0.1"}, "b[1] = 0.1 became 0.100000001"},
      {{"--b", "0.5", "--a", "1,-1e-46"}, "a[1] = -1e-46 became -0,"},
      {{"--b-file", path("b64.npy")}, "b[1] = 0x1.3333333333333p-2 became 0.300000012"},
      {{"--sos", "1,0,0,1,0,0;1,0,0,1,0.7,0"}, "section 1 a[1] = 0.7 became 0.699999988"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    std::vector<std::string> args = c.coefficients;
    args.insert(args.end(), {"--strict", path("x.npy"), path("z.npy")});
    const Finished r = filter(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string("--strict: ") + c.first), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("z.npy")));
  }
}

TEST_F(FilterProgram, StrictRefusesSamplesBinary32WouldRound) {
  // 32-bit integer samples: 2^31 - 1 needs 31 bits; 2^30 is exact.
  const std::vector<int> pcm{1 << 30, 0, 0x7fffffff};
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* file = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_write_int(file, pcm.data(), 3);
  sf_close(file);
  const Finished strict = filter({"--b", "1", "--strict", path("in.wav"), path("out.npy")});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find("frame 2, channel 0"), std::string::npos) << strict.err;
  EXPECT_FALSE(fs::exists(path("out.npy")));
  const Finished rounded = filter({"--b", "1", path("in.wav"), path("out.npy")});
  EXPECT_EQ(rounded.exitCode, 0) << rounded.err;
}

// --- Faults ------------------------------------------------------------------

TEST_F(FilterProgram, FaultyInputsFailClearlyAndLeaveNoFiles) {
  writeWav("in.wav", testSignal(40, 2));
  writeNpy("xc.npy", testSignal(40, 2, true));
  writeText("text.wav", "this is not audio at all, only some text");
  writeText("short.wav", slurp(path("in.wav")).substr(0, 30));
  const std::vector<float> f32(8);
  npy::writeFile(path("cube.npy"), npy::DType::Float32, std::vector<std::uint64_t>{2, 2, 2},
                 std::as_bytes(std::span(f32)));
  npy::writeFile(path("cut.npy"), npy::DType::Float32, std::vector<std::uint64_t>{4, 2},
                 std::as_bytes(std::span(f32)));
  const std::string whole = slurp(path("cut.npy"));
  writeText("cut.npy", whole.substr(0, whole.size() - 4));  // the last value missing
  writeText("odd.raw", std::string(10, '\0'));
  writeText("b.txt", "0.2, 0.x\n");
  const std::vector<std::int32_t> i32{1, 2};
  npy::writeFile(path("i32.npy"), npy::DType::Int32, std::vector<std::uint64_t>{2},
                 std::as_bytes(std::span(i32)));
  writeText("bad.state", "hello\n");

  const std::string in = path("in.wav");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--b", "1", path("text.wav"), path("out.wav")}, 1, "text.wav: cannot read it as audio"},
      {{"--b", "1", path("short.wav"), path("out.wav")}, 1, "short.wav: cannot read it as audio"},
      {{"--b", "1", path("cube.npy"), path("out.npy")}, 1, "2-d (frames, channels)"},
      {{"--b", "1", path("cut.npy"), path("out.npy")}, 1, "truncated"},
      {{"--b", "1", "--channels", "2", path("odd.raw"), path("out.raw")},
       1,
       "10 bytes are not a whole number of frames of 2 channel(s)"},
      {{"--b", "1", path("odd.raw"), path("out.raw")}, 1, "give --channels"},
      {{"--b", "1", "--channels", "2", in, path("out.wav")}, 1, "--channels is for raw input"},
      {{"--b-file", path("b.txt"), in, path("out.wav")},
       1,
       "b.txt: value 2 of 2, '0.x', is not a number"},
      {{"--b-file", path("i32.npy"), in, path("out.wav")}, 1, "not int32"},
      {{"--b", "0.2,0.x,0.2,1", in, path("out.wav")},
       2,
       "--b: value 2 of 4, '0.x', is not a number"},
      {{"--b", "1,,2", in, path("out.wav")}, 2, "value 2 of 3 is empty"},
      {{"--b", "1", "--a", "1,1e50", in, path("out.wav")},
       2,
       "value 2 of 2, '1e50', is outside the range of binary32"},
      {{"--b", "1+j", in, path("out.wav")}, 2, "'1+j', is not a number"},
      {{"--b", "0.5,0x3dccccc", in, path("out.wav")},
       2,
       "--b: value 2 of 2, '0x3dccccc', is not a number (a bit pattern is 0x and exactly 8 hex "
       "digits"},
      {{"--b", "1", "--a", "1,0x1.8", in, path("out.wav")}, 2, "'0x1.8', is not a number"},
      {{"--b", "-0x3f800000", in, path("out.wav")}, 2, "a bit pattern takes no sign"},
      {{"--b", "0x1p200", in, path("out.wav")}, 2, "'0x1p200', is outside the range of binary32"},
      {{in, path("out.wav")}, 2, "--b or --b-file"},
      {{"--b", "1", "--resume", path("bad.state"), in, path("out.wav")},
       1,
       "bad.state: line 1: expected 'sfilter-state'"},
      {{"--b", "1", path("xc.npy"), path("out.wav")}, 1, "wav files hold only real samples"},
      {{"--b", "1j", in, path("out.raw")}, 1, "raw files hold only real samples"},
      {{"--b", "1", "--subtype", "float", in, path("out.flac")},
       1,
       "choose --subtype pcm8, pcm16 or pcm24"},
      {{"--b", "1", "--rate", "44100", in, path("out.wav")},
       1,
       "--rate 44100: " + in + " is at 48000 Hz, and filtering does not resample"},
      {{"--b", "1", "--subtype", "pcm12", in, path("out.wav")},
       1,
       "'pcm12' is not a sample subtype"},
      {{"--b", "1", in, path("out.xyz")}, 1, "name it with --format"},
      {{"--b", "1", "--time-axis", "1", in, path("out.wav")},
       1,
       "--time-axis 1 is for NPY and .mat inputs; " + in + " is audio"},
      {{"--b", "1", "--time-axis", "2", in, path("out.wav")}, 2, "--time-axis"},
      {{"--b", "1", in, path("no/such/folder/out.wav")}, 1, "does not exist"},
  };
  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += fs::path(arg).filename().string() + ' ';
    SCOPED_TRACE(line);
    const Finished r = filter(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
  }
}

TEST_F(FilterProgram, AnExistingOutputIsReplacedOnlyWithForce) {
  writeWav("in.wav", testSignal(40, 1));
  writeText("out.wav", "keep me");
  const Finished refused = filter({"--b", "0.5", path("in.wav"), path("out.wav")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("exists; give --force"), std::string::npos) << refused.err;
  EXPECT_EQ(slurp(path("out.wav")), "keep me");

  const Finished forced = filter({"--b", "0.5", "--force", path("in.wav"), path("out.wav")});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(readSignal("out.wav").frames(), 40u);
  EXPECT_EQ(names(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Ctrl-C midway: the output and the state keep their old contents, and the
// temporaries are gone.
TEST_F(FilterProgram, AnInterruptLeavesOutputAndStateAsTheyWere) {
  writeNpy("short.npy", testSignal(10, 1));
  ASSERT_EQ(
      filter({"--b", "0.5", "--state-out", path("run.state"), path("short.npy"), path("out.npy")})
          .exitCode,
      0);
  const std::string state = slurp(path("run.state"));
  const std::string output = slurp(path("out.npy"));
  // Long enough, one frame per call, that it is still running when interrupted.
  writeNpy("long.npy", testSignal(4'000'000, 1));
  const std::vector<std::string> before = names();

  const pid_t pid =
      start(SFILTER_CLI_PATH, {"filter", "--b", "0.5", "--block", "1", "--resume",
                               path("run.state"), "--state-out", path("run.state"), "--force",
                               path("long.npy"), path("out.npy")});
  ASSERT_GT(pid, 0);
  // The temporary output appears once the handler is in place and filtering has begun.
  const auto startedFiltering = [&] {
    return std::ranges::any_of(names(),
                               [](const std::string& n) { return n.ends_with(".partial"); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!startedFiltering() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const Finished r = finish(pid);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(path("run.state")), state);
  EXPECT_EQ(slurp(path("out.npy")), output);
  EXPECT_EQ(names(), before);
}

// --- Full scale --------------------------------------------------------------

TEST_F(FilterProgram, IntegerSubtypesClipExplicitlyAndCount) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Through b = 1, the identity: the output is the input.
  const Signal x{1, false, {0.25f, 1.5f, -2.0f, nan, 1.0f, -1.0f, -0.5f, 3.0f}, 0};
  writeWav("in.wav", x);

  const Finished kept = filter({"--b", "1", path("in.wav"), path("float.wav")});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_TRUE(sameSignal(x, readSignal("float.wav")));
  EXPECT_EQ(kept.err.find("clipped"), std::string::npos) << kept.err;

  for (const char* subtype : {"pcm16", "pcm24", "pcm32"}) {
    SCOPED_TRACE(subtype);
    const std::string out = std::string(subtype) + ".wav";
    const Finished r = filter({"--b", "1", "--subtype", subtype, path("in.wav"), path(out)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 1.5, -2, 3 and the NaN; exactly full scale fits.
    EXPECT_NE(r.err.find("; 4 samples clipped to [-1, 1]"), std::string::npos) << r.err;
    const Signal y = readSignal(out);
    ASSERT_EQ(y.samples.size(), x.samples.size());
    const std::vector<float> fullScale{1.5f, -2.0f, 1.0f, -1.0f, 3.0f};
    for (std::size_t i = 0; i < x.samples.size(); ++i) {
      SCOPED_TRACE("sample " + std::to_string(i));
      const float in = x.samples[i], got = y.samples[i];
      if (std::isnan(in)) {
        EXPECT_EQ(got, 0.0f);
      } else if (std::fabs(in) >= 1.0f) {
        // Saturated with its own sign, never wrapped around.
        EXPECT_GT(got * std::copysign(1.0f, in), 0.999f) << got;
      } else {
        EXPECT_EQ(got, in);
      }
    }
  }
}

// A b-bit PCM sample stores the nearest step k / 2^(b-1) (ties to even),
// full scale saturating at (2^(b-1) - 1) / 2^(b-1): every value on the
// grid is kept exactly, and the summary counts exactly the samples stored
// as something else.
TEST_F(FilterProgram, IntegerSubtypesStoreTheNearestStepAndCountWhatChanged) {
  const float step16 = std::ldexp(1.0f, -15);
  const Signal x{1, false,
                 {0.75f, -32767 * step16, 3 * step16, 0.1f, 1.0f, -1.0f, 1.5f,
                  std::ldexp(1.0f, -20), -std::ldexp(1.0f, -9), 2.5f * step16},
                 0};
  writeNpy("x.npy", x);
  // By hand for pcm16: 0.1 is 3276.8 steps, 2.5 steps round to 2, 1.0 and 1.5 saturate.
  const std::vector<int> pcm16{24576, -32767, 3, 3277, 32767, -32768, 32767, 0, -64, 2};
  // The same rule for every width, and what it leaves unchanged.
  const auto stored = [&](int bits, std::uint64_t& changed) {
    std::vector<int> integers;
    changed = 0;
    const double scale = std::ldexp(1.0, bits - 1);
    for (const float v : x.samples) {
      const double q =
          std::min(std::nearbyint(std::clamp(static_cast<double>(v), -1.0, 1.0) * scale), scale - 1);
      changed += q / scale != v;
      integers.push_back(static_cast<int>(static_cast<std::int64_t>(q) << (32 - bits)));
    }
    return integers;
  };
  std::uint64_t changed16 = 0;
  std::vector<int> expected16 = stored(16, changed16);
  for (int& v : expected16) v >>= 16;
  EXPECT_EQ(expected16, pcm16);
  EXPECT_EQ(changed16, 5u);

  const struct {
    std::vector<std::string> subtype;
    const char* output;
    int bits;
  } cases[] = {
      {{"--subtype", "pcm8"}, "8.wav", 8},     {{"--subtype", "pcm16"}, "16.wav", 16},
      {{"--subtype", "pcm24"}, "24.wav", 24},  {{"--subtype", "pcm32"}, "32.wav", 32},
      {{"--subtype", "pcm16"}, "16.flac", 16}, {{}, "24.flac", 24},
      {{"--subtype", "pcm16"}, "16.aiff", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{"--b", "1"};
    args.insert(args.end(), c.subtype.begin(), c.subtype.end());
    args.insert(args.end(), {path("x.npy"), path(c.output)});
    const Finished r = filter(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::uint64_t changed = 0;
    const std::vector<int> expected = stored(c.bits, changed);
    EXPECT_NE(r.err.find("; " + std::to_string(changed) + " samples quantised to pcm" +
                         std::to_string(c.bits) +
                         " (their stored values differ from the binary32 output); 1 samples "
                         "clipped to [-1, 1]"),
              std::string::npos)
        << r.err;
    SF_INFO info{};
    SNDFILE* sound = sf_open(path(c.output).c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<int> got(x.samples.size());
    EXPECT_EQ(sf_read_int(sound, got.data(), static_cast<sf_count_t>(got.size())),
              static_cast<sf_count_t>(got.size()));
    sf_close(sound);
    EXPECT_EQ(got, expected);
  }
  // Through float, nothing is quantised.
  const Finished kept = filter({"--b", "1", path("x.npy"), path("float.wav")});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(kept.err.find("quantised"), std::string::npos) << kept.err;
  EXPECT_TRUE(sameSignal(x, readSignal("float.wav")));
}

// --- What an audio output takes on from its input ------------------------------

struct SoundFacts {
  int format = 0;
  int rate = 0;
  std::vector<int> channelMap;  // empty: none
  std::string title, comment;
};

SoundFacts soundFacts(const std::string& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  EXPECT_NE(sound, nullptr) << file << ": " << sf_strerror(nullptr);
  SoundFacts facts;
  if (sound == nullptr) return facts;
  facts.format = info.format;
  facts.rate = info.samplerate;
  std::vector<int> map(static_cast<std::size_t>(info.channels));
  if (sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    facts.channelMap = map;
  }
  if (const char* title = sf_get_string(sound, SF_STR_TITLE)) facts.title = title;
  if (const char* comment = sf_get_string(sound, SF_STR_COMMENT)) facts.comment = comment;
  sf_close(sound);
  return facts;
}

TEST_F(FilterProgram, AudioOutputsKeepTheInputsStringsAndChannelMapButAreFloat) {
  // A 5.1 WAVE_FORMAT_EXTENSIBLE recording with a title and a comment.
  const std::vector<int> surround{SF_CHANNEL_MAP_LEFT,  SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  ASSERT_NO_FATAL_FAILURE(writeWav(
      "surround.wav", testSignal(50, 6), SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100,
      [&](SNDFILE* file) {
        std::vector<int> map = surround;
        ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
        sf_set_string(file, SF_STR_TITLE, "Take 3");
        sf_set_string(file, SF_STR_COMMENT, "room B, 5.1");
      }));
  writeWav("pcm16.wav", Signal{1, false, {0.25f, -0.5f}, 0}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  writeNpy("x.npy", testSignal(20, 2));
  const std::vector<int> none;
  const struct {
    std::vector<std::string> args;  // then the output
    const char* output;
    int format;
    std::vector<int> channelMap;
    const char* title;
    const char* says;  // in the summary
  } cases[] = {
      // A plain WAV file holds no channel map: the output becomes WAVE_FORMAT_EXTENSIBLE.
      {{path("surround.wav")}, "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, surround, "Take 3",
       "(wavex, float; wavex keeps the channel map)"},
      {{path("surround.wav")}, "out.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, surround, "Take 3",
       "(caf, float)"},
      // FLAC holds no float samples, nor a channel map; its strings it does.
      {{path("surround.wav")}, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, none, "Take 3",
       "(flac, pcm24; flac files hold no float samples)"},
      {{"--subtype", "pcm16", path("surround.wav")}, "out16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       none, "Take 3", "(flac, pcm16)"},
      // The output is the filter's binary32, whatever the input's subtype.
      {{path("pcm16.wav")}, "from16.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, none, "",
       "(wav, float)"},
      {{path("x.npy")}, "x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, none, "",
       "(flac, pcm24; flac files hold no float samples)"},
      {{path("x.npy")}, "x.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, none, "", "(wav, float)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Finished r = halveInto(c.args, c.output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const SoundFacts out = soundFacts(path(c.output));
    EXPECT_EQ(out.format, c.format) << std::hex << out.format;
    EXPECT_EQ(out.channelMap, c.channelMap);
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.comment, std::string(c.title).empty() ? "" : "room B, 5.1");
  }
}

// --rate names the rate of an input that has none of its own; an audio input keeps its own.
TEST_F(FilterProgram, RateIsForInputsWithoutOne) {
  writeRaw("x.raw", testSignal(10, 2));
  writeWav("x.wav", testSignal(10, 2));
  const Finished raw = filter({"--b", "1", "--channels", "2", "--rate", "44100", path("x.raw"),
                               path("raw.wav")});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(soundFacts(path("raw.wav")).rate, 44100);
  const Finished same = filter({"--b", "1", "--rate", "48000", path("x.wav"), path("same.wav")});
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(soundFacts(path("same.wav")).rate, 48000);
  const Finished other = filter({"--b", "1", "--rate", "96000", path("x.wav"), path("other.wav")});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("another rate would only relabel the samples"), std::string::npos)
      << other.err;
  EXPECT_FALSE(fs::exists(path("other.wav")));
}

TEST_F(FilterProgram, OnClipErrorFailsWhereASampleWouldClipAndWritesNothing) {
  writeWav("loud.wav", Signal{2, false, {0.25f, -0.5f, 0.75f, 1.5f, 0.0f, 0.0f}, 0});
  writeWav("quiet.wav", Signal{2, false, {0.25f, -0.5f, 1.0f, -1.0f}, 0});
  const std::vector<std::string> before = names();
  const Finished refused = filter(
      {"--b", "1", "--subtype", "pcm16", "--on-clip", "error", path("loud.wav"), path("o.wav")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("o.wav: the output at frame 1, channel 1 is 1.5, outside the [-1, 1]"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(names(), before);

  // Full scale fits, and float outputs never clip.
  for (const auto& [input, subtype] :
       {std::pair{"quiet.wav", "pcm16"}, std::pair{"loud.wav", "float"}}) {
    SCOPED_TRACE(std::string(input) + " as " + subtype);
    const Finished r = filter({"--b", "1", "--subtype", subtype, "--on-clip", "error", "--force",
                               path(input), path("o.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
    EXPECT_EQ(readSignal("o.wav").frames(), readSignal(input).frames());
  }
}

// --- Warnings ----------------------------------------------------------------

// Warnings go to stderr before the filter runs and never change its output.
TEST_F(FilterProgram, WarningsFireExactlyForFiltersThatCannotStayFinite) {
  const Signal x = testSignal(64, 2);
  writeNpy("x.npy", x);
  const struct {
    const char* name;
    std::vector<std::string> coefficients;
    const char* warning;  // none: nullptr
  } cases[] = {
      {"stable", kCoefficientArgs, nullptr},
      {"poles just inside", {"--b", "1", "--a", "1,-1.9999,0.99999"}, nullptr},
      {"complex, stable", {"--b", "1", "--a", "1,-0.5j"}, nullptr},
      {"a[0] = 0", {"--b", "1", "--a", "0,1"}, "warning: a[0] is 0: every sum is multiplied by"},
      {"complex a[0] = 0", {"--b", "1", "--a", "0j,1"}, "warning: a[0] is 0"},
      {"an integrator: a pole on the circle",
       {"--b", "1", "--a", "1,-1"},
       "warning: the filter is unstable as rounded to binary32: a pole lies on the unit circle "
       "(largest |pole| = 1)"},
      {"a pole outside", {"--b", "1", "--a", "1,-2"}, "a pole lies outside the unit circle (largest |pole| = 2)"},
      // Stable as written (|pole|^2 = 0.999999999), on the circle once a[2] rounds to 1.
      {"unstable once rounded", {"--b", "1", "--a", "1,-1.5,0.999999999"}, "a pole lies on the unit circle"},
      {"complex pole outside", {"--b", "1", "--a", "1,-1.25j"}, "a pole lies outside"},
      {"b not finite", {"--b", "1,inf", "--a", "1"}, "warning: b[1] is inf, so the outputs cannot be finite"},
      {"a not finite", {"--b", "1", "--a", "1,nan"}, "warning: a[1] is nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished r = filterWith(c.coefficients, {"--force", path("x.npy"), path("y.npy")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("not finite"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.rfind("warning: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // and the summary
    }
  }
}

// --on-unstable error turns the same findings into a refusal before any work:
// nothing written, the state file included.
TEST_F(FilterProgram, OnUnstableErrorRefusesWhatWouldWarnAndWritesNothing) {
  writeNpy("x.npy", testSignal(64, 2));
  // Third order as (b, a): (z - 1.25)(z^2 + 0.25), a pole at 1.25.
  const std::vector<std::string> highOrder{"--b", "1,3,3,1", "--a", "1,-1.25,0.25,-0.3125"};
  const char* const sosHint = "give it as sections with --sos or --sos-file";
  const struct {
    const char* name;
    std::vector<std::string> coefficients;
    std::vector<std::string> errors;  // none: the run succeeds
    bool sosHinted;
  } cases[] = {
      {"stable", kCoefficientArgs, {}, false},
      {"a pole outside", {"--b", "1", "--a", "1,-2"},
       {"error: the filter is unstable as rounded to binary32: a pole lies outside the unit "
        "circle (largest |pole| = 2), so the outputs may grow without bound"},
       false},
      {"high order, as (b, a)", highOrder, {"error: the filter is unstable as rounded"}, true},
      {"a[0] = 0", {"--b", "1", "--a", "0,1,0.5,0.25"}, {"error: a[0] is 0"}, false},
      {"b and a not finite", {"--b", "nan", "--a", "1,inf"},
       {"error: b[0] is nan, so the outputs cannot be finite",
        "error: a[1] is inf, so the outputs cannot be finite"},
       false},
      {"one section of a cascade", {"--sos", "1,0,0,1,0.5,0;1,0,0,1,-2.5,1;1,1,0,1,0,0"},
       {"error: section 1: the filter is unstable as rounded to binary32: a pole lies outside"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished r = filterWith(c.coefficients, {"--on-unstable", "error", "--state-out",
                                                   path("y.state"), path("x.npy"), path("y.npy")});
    if (c.errors.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
      fs::remove(path("y.npy"));
      fs::remove(path("y.state"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    for (const std::string& error : c.errors) {
      EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    }
    // Each finding on its line, then one hint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), std::ssize(c.errors) + 1) << r.err;
    EXPECT_NE(r.err.find("\nhint: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--on-unstable warn filters it as it is"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(sosHint) != std::string::npos, c.sosHinted) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"x.npy"});

    // warn, the default, filters it all the same, with the findings as warnings.
    const Finished warned = filterWith(c.coefficients, {"--on-unstable", "warn", "--force",
                                                        path("x.npy"), path("y.npy")});
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: " + c.errors[0].substr(7)), std::string::npos)
        << warned.err;
    fs::remove(path("y.npy"));
  }

  const Finished bad = filter({"--b", "1", "--on-unstable", "ignore", path("x.npy"), path("y.npy")});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--on-unstable"), std::string::npos) << bad.err;
}

TEST_F(FilterProgram, TheSummaryCountsOutputsThatAreNotFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  writeNpy("x.npy", Signal{2, false, {1.0f, inf, 0.5f, 0.25f, -inf, 0.0f}, 0});
  writeNpy("z.npy", Signal{1, true, {1.0f, inf, 0.5f, 0.25f}, 0});
  // One real channel is filtered in place, in the output's own block.
  writeNpy("m.npy", Signal{1, false, {1.0f, -inf, 0.5f, inf, 0.25f}, 0});
  // Counted over every block, whether one thread moves the frames or each
  // thread a stretch of them.
  for (const std::vector<std::string>& split :
       {std::vector<std::string>{}, {"--threads", "1", "--block", "1"},
        {"--threads", "2", "--block", "2"}}) {
    SCOPED_TRACE(::testing::PrintToString(split));
    std::vector<std::string> real = {"--b", "1", "--force", path("x.npy"), path("y.npy")};
    real.insert(real.begin(), split.begin(), split.end());
    const Finished r = filter(real);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("; 2 outputs not finite (infinite or NaN)"), std::string::npos) << r.err;
    std::vector<std::string> mono = {"--b", "1", "--force", path("m.npy"), path("n.npy")};
    mono.insert(mono.begin(), split.begin(), split.end());
    const Finished m = filter(mono);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_NE(m.err.find("; 2 outputs not finite (infinite or NaN)"), std::string::npos) << m.err;
    // A complex sample counts once, whichever part is not finite.
    std::vector<std::string> complex = {"--b", "1", "--force", path("z.npy"), path("w.npy")};
    complex.insert(complex.begin(), split.begin(), split.end());
    const Finished c = filter(complex);
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_NE(c.err.find("; 1 output not finite"), std::string::npos) << c.err;
  }
}

TEST_F(FilterProgram, QuietSilencesProgressAndSummaryButNoWarning) {
  writeWav("in.wav", Signal{1, false, {0.25f, 1.5f, -2.0f, 0.5f}, 0});
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--b", "0.5"}, {}},
      // 1.5 and -2 are stored as full scale; 0.25 and 0.5 exactly.
      {{"--b", "1", "--subtype", "pcm16"},
       {"warning: 2 samples quantised to pcm16 (their stored values differ from the binary32 "
        "output)",
        "warning: 2 samples clipped to [-1, 1]"}},
      {{"--b", "1", "--a", "0,1"},
       {"warning: a[0] is 0: every sum is multiplied by 1/a[0], which is infinite, so the outputs "
        "are infinite or NaN",
        "warning: 4 outputs not finite (infinite or NaN)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--quiet", "--force", path("in.wav"), path("out.wav")});
    const Finished r = filter(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(r.err, expected);
  }
}

// --- Help and demo -----------------------------------------------------------

TEST_F(FilterProgram, HelpTeachesFormatsStateAndResuming) {
  const Finished top = run({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_NE(top.out.find("sfilter filter --help"), std::string::npos) << top.out;
  const Finished r = run({"filter", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* mention : {"--b", "--a-file", "--sos", "--sos-file", "--state-out", "--resume",
                              "--strict", "resum", "--threads", "--block",
                              "--force", "--format", "--subtype", "pcm16", ".npy", "--channels",
                              "clipped", "complex", "Examples", "Exit status"}) {
    EXPECT_NE(r.out.find(mention), std::string::npos) << "no '" << mention << "' in\n" << r.out;
  }
}

TEST_F(FilterProgram, DemoWritesItsRecordingsAndAFigureThatRenders) {
  const fs::path folder = dir_ / "demo";
  const Finished r = run({"demo", "--out", folder.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("bit-identical: yes"), std::string::npos) << r.out;
  for (const char* name : {"recording.wav", "filtered.wav", "filter.svg"}) {
    EXPECT_NE(r.out.find((folder / name).string()), std::string::npos) << r.out;
  }
  for (const char* name : {"demo/recording.wav", "demo/filtered.wav"}) {
    SCOPED_TRACE(name);
    const Signal y = readSignal(name);
    EXPECT_EQ(y.channels, 4u);
    EXPECT_EQ(y.frames(), 48000u);
    EXPECT_EQ(y.soundFormat, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  }

  const Finished render =
      finish(start("rsvg-convert", {"--format", "png", "--output", path("figure.png"),
                                    (folder / "filter.svg").string()}));
  ASSERT_EQ(render.exitCode, 0) << render.err;
  EXPECT_EQ(slurp(path("figure.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
