// `sfilter compare` run as a user runs it: exit statuses, what it says, the
// formats it reads and the plot. The facts it reports on crafted pairs are
// checked against sfilter.compare in python/tests/test_compare.py.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "npy/npy.h"
#include "tests/support/noise.h"
#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;

using sft::Finished;

using sft::slurp;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Frame-major samples of `channels` channels: 1/7, 2/7, ...
std::vector<float> ramp(std::size_t frames, std::size_t channels) {
  std::vector<float> values(frames * channels);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1) / 7.0f;
  return values;
}

std::vector<float> nudged(std::vector<float> values, std::size_t index, std::int32_t ulps) {
  values[index] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(values[index]) + ulps);
  return values;
}

// A made-up device: y[n] = 0.25 x[n] + 0.5 x[n-1] + 0.75 y[n-1] in binary32,
// one channel, its state zeroed at every multiple of `reset` frames (0: never).
std::vector<float> device(const std::vector<float>& x, std::size_t reset) {
  std::vector<float> y(x.size());
  float x1 = 0, y1 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    if (reset > 0 && n % reset == 0) x1 = y1 = 0;
    const float b0 = 0.25f * x[n], b1 = 0.5f * x1, fb = 0.75f * y1;
    y[n] = (b0 + b1) + fb;
    x1 = x[n];
    y1 = y[n];
  }
  return y;
}

class CompareProgram : public sft::TestInFolder {
 protected:
  CompareProgram() : TestInFolder("sfilter_compare_") {}

  Finished run(const std::string& program, const std::vector<std::string>& args) const {
    return sft::ProgramRunner(dir_).run(program, args);
  }
  Finished compare(std::vector<std::string> args) const {
    args.insert(args.begin(), "compare");
    return run(SFILTER_CLI_PATH, args);
  }

  std::string writeRaw(const std::string& name, const std::vector<float>& values) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    return path(name);
  }
  std::string writeWav(const std::string& name, const std::vector<float>& values, int channels,
                       int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) const {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(values.size() / channels);
    EXPECT_EQ(sf_writef_float(file, values.data(), frames), frames);
    sf_close(file);
    return path(name);
  }
  // A (frames, channels) float32 NPY file of frame-major values.
  std::string writeNpy(const std::string& name, const std::vector<float>& values,
                       std::uint64_t channels) const {
    const std::uint64_t frames = values.size() / channels;
    std::vector<float> columns(values.size());
    for (std::uint64_t f = 0; f < frames; ++f)
      for (std::uint64_t c = 0; c < channels; ++c) columns[c * frames + f] = values[f * channels + c];
    npy::writeFile(path(name), npy::DType::Float32, std::vector<std::uint64_t>{frames, channels},
                   std::as_bytes(std::span(columns)));
    return path(name);
  }
};

TEST_F(CompareProgram, ExitStatusSaysIdenticalWithinOrDifferentAcrossFormats) {
  const std::vector<float> reference = ramp(1000, 3);
  const std::vector<float> oneUlp = nudged(reference, 3 * 999 + 2, 1);  // the last frame
  writeWav("ref.wav", reference, 3);
  writeRaw("ref.raw", reference);
  writeNpy("ref.npy", reference, 3);
  writeRaw("device.raw", oneUlp);
  writeWav("device.wav", oneUlp, 3);
  writeRaw("short.raw", std::vector<float>(reference.begin(), reference.end() - 3));

  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> says;
  } cases[] = {
      {{path("ref.wav"), path("ref.npy")}, 0, {"identical: ", "1000 frames x 3 channels"}},
      {{"--channels", "3", path("ref.raw"), path("ref.wav")}, 0, {"identical"}},
      // A raw file takes the other's channel count.
      {{path("ref.wav"), path("device.raw")},
       1,
       {"different: ", "first difference: frame 999 (0.124875 s), channel 2",
        "0x43d64925) in", "1 ulp apart", "differing values: 1 of 3000", "(channel 2: 1)"}},
      {{"--max-ulp", "1", path("ref.npy"), path("device.wav")}, 0, {"within 1 ulp: "}},
      {{"--channels", "3", path("ref.raw"), path("short.raw")},
       1,
       {"ref.raw has 1000 frames x 3 channels", "short.raw 999 frames x 3 channels",
        "differing values: 0 of 2997 in 999 frames"}},
      {{"--channels", "1", path("ref.raw"), path("ref.wav")},
       1,
       {"ref.raw has 3000 frames x 1 channel", "no values compared"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    const Finished r = compare(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& part : c.says) EXPECT_TRUE(contains(r.out, part)) << r.out;
  }
}

// Standard input as A or B: raw with --channels, else read as the other file is.
TEST_F(CompareProgram, EitherSignalCanComeThroughAPipe) {
  const std::vector<float> reference = ramp(5000, 3);
  writeRaw("ref.raw", reference);
  writeWav("ref.wav", reference, 3);
  writeWav("device.wav", nudged(reference, 7, 1), 3);
  const std::string program = SFILTER_CLI_PATH;
  const struct {
    std::string pipeline;
    int exitCode;
    const char* says;
  } cases[] = {
      {program + " filter --quiet --b 1 --channels 3 '" + path("ref.raw") + "' - | " + program +
           " compare --channels 3 - '" + path("ref.raw") + "'",
       0, "identical: - and "},
      {"cat '" + path("device.wav") + "' | " + program + " compare '" + path("ref.wav") + "' -", 1,
       "first difference: frame 2 (0.00025 s), channel 1"},
      {"cat '" + path("ref.raw") + "' | " + program + " compare - -", 2,
       "A and B are both standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipeline);
    const Finished r = run("sh", {"-c", c.pipeline});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.says)) << r.out << r.err;
  }
}

TEST_F(CompareProgram, FaultsExitWithTwo) {
  writeRaw("a.raw", ramp(10, 2));
  writeRaw("odd.raw", ramp(3, 1));
  std::ofstream(path("text.wav")) << "not audio";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{path("a.raw"), path("a.raw")}, "give --channels"},
      {{"--channels", "2", path("a.raw"), path("odd.raw")}, "not a whole number of frames"},
      {{path("text.wav"), path("text.wav")}, "text.wav: cannot read it as audio"},
      {{path("a.raw"), path("missing.npy")}, "missing.npy"},
      {{"--channels", "2", path("text.wav"), path("text.wav")}, "--channels is for raw inputs"},
      {{path("a.raw")}, "B is required"},
      {{"--max-ulp", "many", path("a.raw"), path("a.raw")}, "--max-ulp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Finished r = compare(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST_F(CompareProgram, JsonHoldsTheFactsForScripts) {
  const std::vector<float> reference = ramp(4, 2);
  writeNpy("a.npy", reference, 2);
  writeNpy("b.npy", nudged(reference, 5, -2), 2);
  const Finished r = compare({"--json", path("a.npy"), path("b.npy")});
  EXPECT_EQ(r.exitCode, 1);
  for (const char* part : {"\"identical\": false", "\"frame\": 2", "\"channel\": 1",
                           "\"differing_per_channel\": [\n    0,\n    1\n  ]",
                           "\"largest_ulp\": 2", "\"bits\": \"0x3f5b6db7\""}) {
    EXPECT_TRUE(contains(r.out, part)) << part << " not in\n" << r.out;
  }
}

TEST_F(CompareProgram, PlotShowsWhereTheDifferencesAreAndRenders) {
  const std::vector<float> reference = ramp(200000, 2);
  std::vector<float> device = nudged(reference, 2 * 150000 + 1, 5);
  device[2 * 10] = std::bit_cast<float>(0x7fc00000u);
  writeRaw("ref.raw", reference);
  writeRaw("device.raw", device);
  const Finished r = compare(
      {"--channels", "2", "--plot", path("where.svg"), path("ref.raw"), path("device.raw")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string svg = slurp(path("where.svg"));
  EXPECT_TRUE(contains(svg, "channel 0")) << svg;
  EXPECT_TRUE(contains(svg, "channel 1")) << svg;
  EXPECT_TRUE(contains(svg, "1 differ, largest 0 ulps, NaN")) << svg;
  EXPECT_TRUE(contains(svg, "1 differ, largest 5 ulps</title>")) << svg;
  const Finished render =
      run("rsvg-convert", {"--format", "png", "--output", path("where.png"), path("where.svg")});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  EXPECT_EQ(slurp(path("where.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");

  // An existing plot is replaced only with --force.
  const Finished again = compare(
      {"--channels", "2", "--plot", path("where.svg"), path("ref.raw"), path("device.raw")});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_TRUE(contains(again.err, "exists; give --force")) << again.err;
  EXPECT_EQ(slurp(path("where.svg")), svg);
}

TEST_F(CompareProgram, CriteriaPassTogetherOrNameWhichFailed) {
  // a = 10, b = 11 in one of four values: |b - a| = 1 and an SNR of exactly 20 dB.
  writeNpy("a.npy", {10, 0, 0, 0}, 1);
  writeNpy("b.npy", {11, 0, 0, 0}, 1);
  struct Case {
    std::vector<std::string> criteria;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{}, 1, "different: "},
      {{"--abs", "1"}, 0, "passed --abs 1 --rel 0: "},
      {{"--abs", "0.5", "--rel", "0.05"}, 0, "passed --abs 0.5 --rel 0.05: "},
      {{"--abs", "0.5", "--rel", "0.04"}, 1, "failed --abs/--rel (of --abs 0.5 --rel 0.04): "},
      {{"--min-snr", "20"}, 0, "passed --min-snr 20: "},
      {{"--min-snr", "20.001"}, 1, "failed --min-snr (of --min-snr 20.001): "},
      {{"--min-snr", "20", "--max-ulp", "3"}, 1, "failed --max-ulp (of --max-ulp 3, --min-snr 20): "},
      {{"--abs", "0.1", "--min-snr", "30"}, 1,
       "failed --abs/--rel, --min-snr (of --abs 0.1 --rel 0, --min-snr 30): "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.criteria;
    args.push_back(path("a.npy"));
    args.push_back(path("b.npy"));
    const Finished r = compare(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.says)) << c.says << " not in\n" << r.out;
    EXPECT_TRUE(contains(r.out, "SNR of " + path("b.npy") + " against " + path("a.npy") + ": 20.00 dB"))
        << r.out;
  }
}

TEST_F(CompareProgram, ReportFindsAStateNotCarriedAcrossBlocks) {
  const std::vector<float> x = sft::noise(2048, 1.0f, 3);
  writeNpy("ref.npy", device(x, 0), 1);
  writeNpy("dev.npy", device(x, 256), 1);
  const Finished text = compare({"--block", "256", "--differences", "2", path("ref.npy"), path("dev.npy")});
  EXPECT_EQ(text.exitCode, 1);
  for (const char* part : {"first difference: frame 256, channel 0", "runs of differing frames (any channel): 7: frames 256-",
                           "blocks of 256 frames: 7 of 7 runs start at a block boundary",
                           "the differences start at block boundaries", "the first 2 differences:\n    frame 256,"}) {
    EXPECT_TRUE(contains(text.out, part)) << part << " not in\n" << text.out;
  }
  const Finished json = compare({"--json", "--block", "256", path("ref.npy"), path("dev.npy")});
  for (const char* part : {"\"at_boundaries\": true", "\"runs_at_boundary\": 7", "\"count\": 7"}) {
    EXPECT_TRUE(contains(json.out, part)) << part << " not in\n" << json.out;
  }
  // The plot marks the boundaries, the runs and the largest difference.
  ASSERT_EQ(compare({"--block", "256", "--plot", path("where.svg"), path("ref.npy"), path("dev.npy")}).exitCode, 1);
  const std::string svg = slurp(path("where.svg"));
  for (const char* part : {"<title>block boundary at frame 256</title>", "<title>run: frames 256-",
                           "<title>the largest difference: frame "}) {
    EXPECT_TRUE(contains(svg, part)) << part;
  }
}

TEST_F(CompareProgram, LagAndWarmUpAreFoundAndLeftOut) {
  const std::vector<float> reference = device(sft::noise(5000, 1.0f, 5), 0);
  std::vector<float> late(reference.size(), 0.5f);  // a warm-up of 100 frames, then 3 frames late
  std::copy(reference.begin() + 97, reference.end() - 3, late.begin() + 100);
  writeNpy("ref.npy", reference, 1);
  writeNpy("dev.npy", late, 1);
  const Finished r = compare({"--skip", "100", "--lag", "auto", path("ref.npy"), path("dev.npy")});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "skipped: the first 100 frames of")) << r.out;
  EXPECT_TRUE(contains(r.out, "'s frame n + 3 compared with")) << r.out;
  const Finished unskipped = compare({"--lag", "8", path("ref.npy"), path("dev.npy")});
  EXPECT_EQ(unskipped.exitCode, 1);
  EXPECT_TRUE(contains(unskipped.out, "first difference: frame 0,")) << unskipped.out;
  EXPECT_EQ(compare({"--lag", "soon", path("ref.npy"), path("dev.npy")}).exitCode, 2);
}

TEST_F(CompareProgram, BinaryReferenceSaysWhichIsTheMoreAccurate) {
  const std::vector<float> x = sft::noise(3000, 1.0f, 9);
  writeNpy("x.npy", x, 1);
  const Finished filtered = run(SFILTER_CLI_PATH, {"filter", "--b", "0.25,0.5", "--a", "1,-0.75",
                                                   path("x.npy"), path("a.npy")});
  ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
  std::vector<float> worse(x.size());
  {
    const npy::Array a = npy::readFile(path("a.npy"));
    std::memcpy(worse.data(), a.data.data(), worse.size() * sizeof(float));
    for (float& v : worse) v = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) + 40);
  }
  writeNpy("b.npy", worse, 1);
  const Finished r = compare({"--reference-double", "--input", path("x.npy"), "--b", "0.25,0.5",
                              "--a", "1,-0.75", path("a.npy"), path("b.npy")});
  EXPECT_TRUE(contains(r.out, path("a.npy") + " is the more accurate")) << r.out << r.err;
  const Finished json = compare({"--json", "--reference-double", "--input", path("x.npy"), "--b",
                                 "0.25,0.5", "--a", "1,-0.75", path("b.npy"), path("a.npy")});
  EXPECT_TRUE(contains(json.out, "\"more_accurate\": \"b\"")) << json.out;

  // A float64 file instead, and what is refused.
  std::vector<double> exact(x.size());
  double x1 = 0, y1 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    exact[n] = 0.25 * x[n] + 0.5 * x1 + 0.75 * y1;
    x1 = x[n];
    y1 = exact[n];
  }
  npy::writeFile(path("r.npy"), npy::DType::Float64, std::vector<std::uint64_t>{x.size(), 1},
                 std::as_bytes(std::span(exact)));
  const Finished file = compare({"--reference", path("r.npy"), path("a.npy"), path("b.npy")});
  EXPECT_TRUE(contains(file.out, path("a.npy") + " is the more accurate")) << file.out << file.err;
  const Finished noInput = compare({"--reference-double", "--b", "1", path("a.npy"), path("b.npy")});
  EXPECT_EQ(noInput.exitCode, 2);
  EXPECT_TRUE(contains(noInput.err, "give --input")) << noInput.err;
  const Finished notDouble = compare({"--reference", path("x.npy"), path("a.npy"), path("b.npy")});
  EXPECT_EQ(notDouble.exitCode, 2);
  EXPECT_TRUE(contains(notDouble.err, "holds a float32 array")) << notDouble.err;
}

TEST_F(CompareProgram, CheckBlocksConfirmsBlocksAndFindsTheDevicesBoundary) {
  const std::vector<float> x = sft::noise(1000, 1.0f, 4);
  writeNpy("x.npy", x, 1);
  const std::vector<std::string> filter{"check-blocks", "--b", "0.25,0.5", "--a", "1,-0.75"};
  std::vector<std::string> args = filter;
  args.insert(args.end(), {"--block", "1", "--block", "100", path("x.npy")});
  const Finished own = run(SFILTER_CLI_PATH, args);
  EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
  EXPECT_TRUE(contains(own.out, "in blocks of 100 against whole: identical bit for bit")) << own.out;

  const Finished whole = run(SFILTER_CLI_PATH, {"filter", "--b", "0.25,0.5", "--a", "1,-0.75",
                                                path("x.npy"), path("whole.npy")});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  std::vector<float> blockwise(x.size());
  for (std::size_t start = 0; start < x.size(); start += 128) {
    // Each block of the device's run from rest: a state not carried.
    const std::vector<float> part(x.begin() + static_cast<std::ptrdiff_t>(start),
                                  x.begin() + static_cast<std::ptrdiff_t>(std::min(start + 128, x.size())));
    writeNpy("part.npy", part, 1);
    ASSERT_EQ(run(SFILTER_CLI_PATH, {"filter", "--force", "--b", "0.25,0.5", "--a", "1,-0.75",
                                     path("part.npy"), path("part_out.npy")}).exitCode, 0);
    const npy::Array out = npy::readFile(path("part_out.npy"));
    std::memcpy(blockwise.data() + start, out.data.data(), part.size() * sizeof(float));
  }
  writeNpy("blocks.npy", blockwise, 1);
  args = filter;
  args.insert(args.end(), {"--block", "128", "--whole", path("whole.npy"), "--blocks",
                           path("blocks.npy"), path("x.npy")});
  const Finished device = run(SFILTER_CLI_PATH, args);
  EXPECT_EQ(device.exitCode, 1) << device.out << device.err;
  EXPECT_TRUE(contains(device.out, "(whole) against sfilter: identical bit for bit")) << device.out;
  EXPECT_TRUE(contains(device.out, "against " + path("whole.npy") +
                                       ": departs at frame 128, channel 0 (at a block boundary"))
      << device.out;
}

}  // namespace
