// Every file-system operation of a whole run, failed in turn. The program
// built with the fault seam (sfilter_with_faults) fails its k-th operation
// (open, read, write, fsync, close, rename or link, unlink) with ENOSPC,
// EIO or EINTR; k runs from 1 until a run makes no more operations than k.
// After every run: a failure exits 1 with "error:", the old output and state
// are byte for byte what they were and no temporary is left; a run that
// succeeds (EINTR is retried; a failed removal of a temporary is tried again)
// leaves exactly what a run without faults leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "npy/npy.h"
#include "tests/support/call_inputs.h"
#include "tests/support/noise.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_files.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;
using sft::noise;
using sft::slurp;
using sft::writeFile;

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
  bool noLinks = false;  // every hard link fails with EPERM, as on vfat: backups are moved aside
};

const Job kJobs[] = {
    {"raw", "raw", "out.raw", false},       {"raw_with_state", "raw", "out.raw", true},
    {"npy", "npy", "out.npy", false},       {"npy_with_state", "npy", "out.npy", true},
    {"flac", "wav", "out.flac", false},     {"wav_with_state", "wav", "out.wav", true},
    {"call", "call", "", false},
    {"npy_with_state_without_links", "npy", "out.npy", true, true},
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
    const std::string plan =
        std::get<0>(GetParam()).noLinks ? "link:EPERM" + (fault.empty() ? "" : "," + fault) : fault;
    if (!plan.empty()) program.environment.push_back("SFILTER_FAIL_OPERATION=" + plan);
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
    args = {"call", "--out", file("out")};
    for (std::string& callInput : sft::writeCallInputs(work_, kFrames, kChannels, part1)) {
      args.push_back(std::move(callInput));
    }
    fs::create_directory(work_ / "out");
    for (int slot = 0; slot < 5; ++slot) {
      writeFile(work_ / "out" / ("out" + std::to_string(slot) + ".npy"), "old output");
    }
  } else {
    const std::string first = "part1." + input, second = "part2." + input;
    for (const auto& [name, values] : {std::pair{first, part1}, std::pair{second, part2}}) {
      if (input == "raw") writeFile(work_ / name, sft::rawBytes(values));
      if (input == "npy") sft::writeNpySignal(work_ / name, values, kChannels);
      if (input == "wav") sft::writeWavSignal(work_ / name, values, static_cast<int>(kChannels));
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

// --- Hidden files of other runs ---------------------------------------------

// Leftovers of dead runs, and the files of live ones, beside an output and
// its state. The fault seam forces the random part of names, kills a run
// (SIGKILL) or holds it (SIGSTOP) at an operation.
class HiddenFiles : public sft::TestInFolder {
 protected:
  HiddenFiles() : TestInFolder("sfilter_hidden_") {}
  void SetUp() override {
    TestInFolder::SetUp();
    if (HasFatalFailure()) return;
    streams_ = dir_.parent_path() / (dir_.filename().string() + ".streams");
    fs::create_directory(streams_);
    writeFile(dir_ / "first.raw", sft::rawBytes(noise(2000, 0.5f, 1)));
    writeFile(dir_ / "second.raw", sft::rawBytes(noise(2000, 0.5f, 2)));
    ASSERT_EQ(finish(start(command("first.raw"), {})), 0) << errors();
  }
  void TearDown() override {
    fs::remove_all(streams_);
    TestInFolder::TearDown();
  }

  std::vector<std::string> command(const std::string& input) const {
    return {SFILTER_FAULTS_CLI_PATH, "filter", "--b", "0.5", "--channels", "2", "--input-format",
            "raw", "--force", "--state-out", path("run.state"), path(input), path("out.raw")};
  }
  pid_t start(const std::vector<std::string>& args, std::vector<std::string> environment,
              const std::string& streams = "") const {
    return sft::startProgram({args, std::nullopt, streams_ / (streams + "stdout"),
                              streams_ / (streams + "stderr"), std::move(environment)});
  }
  int finish(pid_t pid) const {
    const sft::ProgramResult result = sft::waitForProgram(pid);
    EXPECT_FALSE(result.timedOut);
    return result.exitCode;
  }
  std::string errors(const std::string& streams = "") const { return slurp(streams_ / (streams + "stderr")); }
  std::vector<std::string> hidden() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // What a run of `command(input)` makes, from a copy of the folder.
  std::pair<std::string, std::string> resultOf(const std::string& input) const {
    const fs::path copy = streams_ / "copy";
    fs::remove_all(copy);
    fs::copy(dir_, copy);
    std::vector<std::string> args = command(input);
    for (std::string& arg : args) {
      if (arg.starts_with(dir_.string())) arg = (copy / fs::path(arg).filename()).string();
    }
    EXPECT_EQ(finish(start(args, {}, "copy-")), 0) << errors("copy-");
    return {slurp(copy / "out.raw"), slurp(copy / "run.state")};
  }

  fs::path streams_;
};

// What runs that were killed left (temporaries under random names, and the
// PID-numbered ones of earlier versions, which runs in one PID namespace
// shared) is removed by the next run over the same output; another
// output's is not.
TEST_F(HiddenFiles, WhatDeadRunsLeftIsRemovedByTheNextRunOverTheOutput) {
  EXPECT_EQ(finish(start(command("second.raw"), {"SFILTER_FAIL_OPERATION=20:SIGKILL"})), 128 + SIGKILL);
  ASSERT_FALSE(hidden().empty()) << "the killed run left no temporary";
  writeFile(dir_ / ".out.raw.1-0.partial", "stale");
  writeFile(dir_ / ".run.state.1-1.partial", "stale");
  writeFile(dir_ / ".other.raw.1-0.partial", "another output's");
  const auto expected = resultOf("second.raw");
  ASSERT_EQ(finish(start(command("second.raw"), {})), 0) << errors();
  EXPECT_EQ(hidden(), std::vector<std::string>{".other.raw.1-0.partial"});
  EXPECT_TRUE(slurp(dir_ / "out.raw") == expected.first);
  EXPECT_EQ(slurp(dir_ / "run.state"), expected.second);
}

// Two runs that draw the same random names (one seed, as two runs in one
// PID namespace once had the same PID) over one output: the second finds
// the first's temporary taken, makes another, and leaves the first's alone.
TEST_F(HiddenFiles, ALiveRunsTemporaryIsNeverTakenOrRemoved) {
  ASSERT_EQ(::mkfifo(path("held").c_str(), 0600), 0);
  const std::vector<std::string> seed{"SFILTER_RANDOM_SEED=5"};
  const pid_t held = start(command("held"), seed, "held-");
  const int feed = ::open(path("held").c_str(), O_WRONLY);  // waits for the run to open it
  ASSERT_GE(feed, 0);
  while (hidden().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<std::string> live = hidden();
  EXPECT_EQ(finish(start(command("second.raw"), seed)), 0) << errors();
  EXPECT_EQ(hidden(), live) << "the live run's temporary is gone, or the second run left one";
  const std::string first = slurp(dir_ / "first.raw");
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ::close(feed);
  EXPECT_EQ(finish(held), 0) << errors("held-");
  EXPECT_TRUE(hidden().empty());
}

// A run held in its commit, its journal in place: a second run over the
// same output refuses at once and touches nothing; the first then commits.
TEST_F(HiddenFiles, ARunCommittingHoldsItsSetAgainstASecondRun) {
  const pid_t counting = start(command("second.raw"), {"SFILTER_FAIL_OPERATION=1000000000:SIGSTOP"});
  ASSERT_EQ(finish(counting), 0) << errors();
  const std::string report = errors();
  const int operations = std::stoi(report.substr(report.find("fault injection: ") + 17));
  const auto expected = resultOf("second.raw");
  const auto old = std::pair{slurp(dir_ / "out.raw"), slurp(dir_ / "run.state")};
  bool held = false;
  for (int k = operations; k > 0 && !held; --k) {
    const pid_t first =
        start(command("second.raw"), {"SFILTER_FAIL_OPERATION=" + std::to_string(k) + ":SIGSTOP"}, "held-");
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(status)) << errors("held-");
    const std::vector<std::string> names = hidden();
    held = std::ranges::any_of(names, [](const std::string& n) { return n.ends_with(".journal"); });
    if (held) {
      SCOPED_TRACE("held at operation " + std::to_string(k));
      const std::vector<std::string> during = hidden();
      const auto files = std::pair{slurp(dir_ / "out.raw"), slurp(dir_ / "run.state")};
      EXPECT_EQ(finish(start(command("first.raw"), {})), 1);
      EXPECT_NE(errors().find("out.raw: another run is committing it right now"), std::string::npos)
          << errors();
      EXPECT_EQ(hidden(), during);
      EXPECT_TRUE(files == std::pair(slurp(dir_ / "out.raw"), slurp(dir_ / "run.state")));
    }
    ::kill(first, SIGCONT);
    EXPECT_EQ(finish(first), 0) << errors("held-");
    EXPECT_TRUE(hidden().empty());
    EXPECT_TRUE(expected == std::pair(slurp(dir_ / "out.raw"), slurp(dir_ / "run.state")));
    // Back to where the held run began.
    writeFile(dir_ / "out.raw", old.first);
    writeFile(dir_ / "run.state", old.second);
  }
  EXPECT_TRUE(held) << "no operation of the commit found its journal in place";
}

}  // namespace
