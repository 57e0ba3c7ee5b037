// Every file-system operation of a whole run, failed in turn. The program
// built with the fault seam (sfilter_with_faults) fails its k-th operation
// (open, read, write, fsync, close, rename or link, unlink) with ENOSPC,
// EIO or EINTR; k runs from 1 until a run makes no more operations than k.
// After every run: a failure exits 1 with "error:", the old output and state
// are byte for byte what they were and no temporary is left; a run that
// succeeds (EINTR is retried; a failed removal of a temporary is tried again)
// leaves exactly what a run without faults leaves.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "npy/npy.h"
#include "tests/noise.h"
#include "tests/run_program.h"
#include "tests/test_folder.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;
using sft::noise;
using sft::slurp;
using sft::writeFile;

std::string bytesOf(const std::vector<float>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

// Column-major data of a (frames, channels) float32 NPY file.
void writeNpy(const fs::path& path, const std::vector<float>& frameMajor, std::uint64_t channels) {
  const std::uint64_t frames = frameMajor.size() / channels;
  std::vector<float> columns(frameMajor.size());
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) columns[c * frames + f] = frameMajor[f * channels + c];
  }
  npy::writeFile(path, npy::DType::Float32, std::vector<std::uint64_t>{frames, channels},
                 std::as_bytes(std::span(columns)));
}

void writeWav(const fs::path& path, const std::vector<float>& frames, int channels) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
  sf_close(sound);
}

// The names and sizes, for a message: the contents are too long to show.
std::string namesOf(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, content] : files) {
    text += name + " (" + std::to_string(content.size()) + " bytes) ";
  }
  return text;
}

struct Job {
  const char* name;
  const char* input;   // "raw", "npy" or "wav"; "call" for the call verb
  const char* output;  // the output's file name
  bool state;
};

const Job kJobs[] = {
    {"raw", "raw", "out.raw", false},       {"raw_with_state", "raw", "out.raw", true},
    {"npy", "npy", "out.npy", false},       {"npy_with_state", "npy", "out.npy", true},
    {"flac", "wav", "out.flac", false},     {"wav_with_state", "wav", "out.wav", true},
    {"call", "call", "", false},
};
const char* const kErrors[] = {"ENOSPC", "EIO", "EINTR"};

class FaultLoop : public sft::TestInFolder,
                  public ::testing::WithParamInterface<std::tuple<Job, const char*>> {
 protected:
  FaultLoop() : TestInFolder("sfilter_faults_") {}
  void SetUp() override {
    TestInFolder::SetUp();
    if (HasFatalFailure()) return;
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }

  sft::ProgramResult run(const std::vector<std::string>& args, const std::string& fault,
                         std::string& errors) const {
    std::vector<std::string> argv{SFILTER_FAULTS_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    sft::ProgramRun program{argv, std::nullopt, dir_ / "stdout", dir_ / "stderr", {}};
    if (!fault.empty()) program.environment.push_back("SFILTER_FAIL_OPERATION=" + fault);
    const sft::ProgramResult result = sft::waitForProgram(sft::startProgram(program));
    errors = slurp(dir_ / "stderr");
    return result;
  }

  std::string file(const std::string& name) const { return (work_ / name).string(); }

  // Every file in the work folder with its contents.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.is_regular_file()) all[fs::relative(entry.path(), work_)] = slurp(entry.path());
    }
    return all;
  }
  void restore(const std::map<std::string, std::string>& files) const {
    fs::remove_all(work_);
    fs::create_directory(work_);
    for (const auto& [name, content] : files) {
      fs::create_directories((work_ / name).parent_path());
      writeFile(work_ / name, content);
    }
  }

  fs::path work_;
};

TEST_P(FaultLoop, EveryFaultLeavesTheOldFilesOrTheNewOnes) {
  const auto& [job, error] = GetParam();
  const std::string input = job.input;
  constexpr std::uint64_t kChannels = 2, kFrames = 3000;
  const std::vector<float> part1 = noise(kFrames * kChannels, 0.5f, 1), part2 = noise(kFrames * kChannels, 0.5f, 2);

  std::vector<std::string> args;
  if (input == "call") {
    const auto single = [&](const std::string& name, std::vector<std::uint64_t> dims,
                            const std::vector<float>& values) {
      npy::writeFile(work_ / name, npy::DType::Float32, dims, std::as_bytes(std::span(values)));
      return file(name);
    };
    const auto position = [&](const std::string& name) {
      const std::vector<double> zero{0.0};
      npy::writeFile(work_ / name, npy::DType::Float64, std::vector<std::uint64_t>{},
                     std::as_bytes(std::span(zero)));
      return file(name);
    };
    args = {"call", "--out", file("out"),
            single("b.npy", {3}, {0.25f, 0.5f, 0.25f}),
            single("a.npy", {2}, {1.0f, -0.5f}),
            single("x.npy", {kFrames, kChannels}, part1),
            single("xh.npy", {3, kChannels}, std::vector<float>(3 * kChannels)),
            single("yh.npy", {1, kChannels}, std::vector<float>(kChannels)),
            position("p.npy"),
            position("q.npy")};
    fs::create_directory(work_ / "out");
    for (int slot = 0; slot < 5; ++slot) {
      writeFile(work_ / "out" / ("out" + std::to_string(slot) + ".npy"), "old output");
    }
  } else {
    const std::string first = "part1." + input, second = "part2." + input;
    for (const auto& [name, values] : {std::pair{first, part1}, std::pair{second, part2}}) {
      if (input == "raw") writeFile(work_ / name, bytesOf(values));
      if (input == "npy") writeNpy(work_ / name, values, kChannels);
      if (input == "wav") writeWav(work_ / name, values, kChannels);
    }
    args = {"filter", "--b", "0.25,0.5,0.25", "--a", "1,-0.5", "--quiet", "--force",
            "--block", "1024"};
    if (input == "raw") args.insert(args.end(), {"--channels", "2"});
    if (std::string(job.output).ends_with(".flac")) args.insert(args.end(), {"--subtype", "pcm24"});
    if (job.state) {
      // The state of the first part, for the run under test to go on from.
      std::vector<std::string> firstRun = args;
      const std::string firstOut = file("first" + fs::path(job.output).extension().string());
      firstRun.insert(firstRun.end(), {"--state-out", file("run.state"), file(first), firstOut});
      std::string errors;
      ASSERT_EQ(run(firstRun, "", errors).exitCode, 0) << errors;
      fs::remove(firstOut);
      // Updated in place: resumed from and saved to one file (--force is given).
      args.insert(args.end(), {"--resume", file("run.state"), "--state-out", file("run.state")});
    }
    writeFile(work_ / job.output, "old output");
    args.insert(args.end(), {file(second), file(job.output)});
  }

  const std::map<std::string, std::string> before = contents();
  std::string errors;
  ASSERT_EQ(run(args, "", errors).exitCode, 0) << errors;
  const std::map<std::string, std::string> after = contents();
  ASSERT_NE(after, before);

  std::uint64_t injected = 0;
  for (std::uint64_t k = 1;; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k) + " fails with " + error);
    restore(before);
    const sft::ProgramResult result = run(args, std::to_string(k) + ":" + error, errors);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.signal, 0) << errors;
    const bool faulted = errors.find("fault injected") != std::string::npos;
    ASSERT_TRUE(faulted || errors.find("fault not injected") != std::string::npos) << errors;
    const std::map<std::string, std::string> left = contents();
    if (result.exitCode == 0) {
      EXPECT_TRUE(left == after) << "not what a run without faults leaves: " << namesOf(left)
                                 << "\n" << errors;
    } else {
      EXPECT_EQ(result.exitCode, 1) << errors;
      EXPECT_NE(errors.find("error: "), std::string::npos) << errors;
      EXPECT_TRUE(left == before) << "the old files are not as they were: " << namesOf(left)
                                  << "\n" << errors;
      EXPECT_STRNE(error, "EINTR") << "an interrupted call is retried: " << errors;
    }
    if (!faulted) {
      EXPECT_EQ(result.exitCode, 0) << errors;
      break;
    }
    ++injected;
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << job.name << " with " << error << ": " << injected << " fault points swept\n";
  EXPECT_GT(injected, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    WholeRuns, FaultLoop, ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::ValuesIn(kErrors)),
    [](const ::testing::TestParamInfo<std::tuple<Job, const char*>>& param) {
      return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param);
    });

}  // namespace
