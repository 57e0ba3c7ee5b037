// Runs killed with SIGKILL while they commit, again and again: a `filter`
// job with its state over an existing output and state (raw, NPY, WAV; the
// state in the output's folder or in another), the same where the file
// system has no hard links (the seam fails every link with EPERM, and, when
// run as root, on a real vfat image loop-mounted in the test's folder), and
// a `call` over five existing outputs. Each is killed at every one of its file
// operations (the seam raises SIGKILL there), and at seeded random moments.
// After each kill, a run that only touches the files (and fails on purpose
// before it writes anything) must find them all old or all new, byte for
// byte, with nothing else left in the folder; it says so in one line when it
// rolled a set back. Where it found the old files, the same command again
// must then make the new ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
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

constexpr int kRandomKillsPerJob = 45;
constexpr std::uint64_t kChannels = 2, kFrames = 3000;
constexpr const char* kRolledBack = "warning: an earlier run was stopped while committing";

using Files = std::map<std::string, std::string>;

std::string namesOf(const Files& files) {
  std::string text;
  for (const auto& [name, content] : files) text += name + " (" + std::to_string(content.size()) + " bytes) ";
  return text;
}

struct Job {
  const char* name;
  const char* input;  // "raw", "npy", "wav", or "call"
  const char* stateFolder;  // within the work folder: "" for the output's
  bool noLinks;
  bool onVfat = false;  // the work folder on a real vfat file system, loop-mounted (root only)
};

const Job kJobs[] = {
    {"raw", "raw", "", false},
    {"npy", "npy", "", false},
    {"wav", "wav", "", false},
    {"raw_state_elsewhere", "raw", "states", false},
    {"npy_without_links", "npy", "", true},
    {"call", "call", "", false},
    {"npy_on_vfat", "npy", "", false, true},
};

class CrashLoop : public sft::TestInFolder, public ::testing::WithParamInterface<Job> {
 protected:
  CrashLoop() : TestInFolder("sfilter_crash_") {}
  void SetUp() override {
    TestInFolder::SetUp();
    if (HasFatalFailure()) return;
    work_ = dir_ / "work";
    if (GetParam().onVfat) {
      mountVfat();
      if (IsSkipped() || HasFatalFailure()) return;
      work_ = dir_ / "mnt" / "work";
    }
    fs::create_directory(work_);
  }
  void TearDown() override {
    if (mounted_) {
      const sft::ProgramResult result = sft::waitForProgram(sft::startProgram(
          {{"umount", (dir_ / "mnt").string()}, std::nullopt, dir_ / "stdout", dir_ / "stderr", {}}));
      EXPECT_EQ(result.exitCode, 0) << slurp(dir_ / "stderr");
    }
    TestInFolder::TearDown();
  }

  // A vfat image in the test's folder, mounted there with `mount -o loop`.
  void mountVfat() {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a vfat image needs root";
    const auto tool = [&](std::vector<std::string> args) {
      const sft::ProgramResult result = sft::waitForProgram(
          sft::startProgram({args, std::nullopt, dir_ / "stdout", dir_ / "stderr", {}}));
      return result.exitCode == 0 ? std::string() : args[0] + ": " + slurp(dir_ / "stderr");
    };
    const fs::path image = dir_ / "vfat.img";
    {
      std::ofstream(image).close();
      fs::resize_file(image, std::uint64_t{16} << 20);
    }
    fs::create_directory(dir_ / "mnt");
    if (const std::string failed = tool({"mkfs.vfat", image.string()}); !failed.empty()) {
      GTEST_SKIP() << "no vfat file system (install dosfstools): " << failed;
    }
    if (const std::string failed = tool({"mount", "-o", "loop", "-t", "vfat", image.string(),
                                         (dir_ / "mnt").string()});
        !failed.empty()) {
      GTEST_SKIP() << "cannot loop-mount a vfat image here: " << failed;
    }
    mounted_ = true;
  }

  std::string file(const std::string& name) const { return (work_ / name).string(); }

  sft::ProgramRun runOf(const std::vector<std::string>& args, const std::string& fault) const {
    std::vector<std::string> argv{SFILTER_FAULTS_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    sft::ProgramRun program{argv, std::nullopt, dir_ / "stdout", dir_ / "stderr", {}};
    std::string plan = GetParam().noLinks ? "link:EPERM" : "";
    if (!fault.empty()) plan += (plan.empty() ? "" : ",") + fault;
    if (!plan.empty()) program.environment.push_back("SFILTER_FAIL_OPERATION=" + plan);
    return program;
  }
  sft::ProgramResult run(const std::vector<std::string>& args, const std::string& fault,
                         std::string& errors) const {
    const sft::ProgramResult result = sft::waitForProgram(sft::startProgram(runOf(args, fault)));
    errors = slurp(dir_ / "stderr");
    return result;
  }

  Files contents() const {
    Files all;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.is_regular_file()) all[fs::relative(entry.path(), work_)] = slurp(entry.path());
    }
    return all;
  }
  void restore(const Files& files) const {
    fs::remove_all(work_);
    fs::create_directory(work_);
    for (const auto& [name, content] : files) {
      fs::create_directories((work_ / name).parent_path());
      writeFile(work_ / name, content);
    }
  }
  bool anyJournal() const {
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (entry.path().extension() == ".journal") return true;
    }
    return false;
  }
  // The primary copy, in the first target's folder: only a set it names is rolled back.
  bool primaryJournal() const {
    const fs::path folder = std::string(GetParam().input) == "call" ? work_ / "out" : work_;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".journal") return true;
    }
    return false;
  }

  // Makes the inputs and the old outputs; sets the command and the touch.
  void prepare() {
    const Job& job = GetParam();
    const std::string input = job.input;
    const std::vector<float> part1 = noise(kFrames * kChannels, 0.5f, 1),
                             part2 = noise(kFrames * kChannels, 0.5f, 2);
    if (input == "call") {
      command_ = {"call", "--out", file("out")};
      for (std::string& callInput : sft::writeCallInputs(work_, kFrames, kChannels, part1)) {
        command_.push_back(std::move(callInput));
      }
      fs::create_directory(work_ / "out");
      for (int slot = 0; slot < 5; ++slot) {
        writeFile(work_ / "out" / ("out" + std::to_string(slot) + ".npy"), "old output " + std::to_string(slot));
      }
      // Reads an output, as a later call would, and writes nothing (no output slots).
      touch_ = {"call", "--out", file("out"), "--nout", "0", file("out/out0.npy")};
      return;
    }
    const std::string first = "part1." + input, second = "part2." + input;
    for (const auto& [name, values] : {std::pair{first, part1}, std::pair{second, part2}}) {
      if (input == "raw") writeFile(work_ / name, sft::rawBytes(values));
      if (input == "npy") sft::writeNpySignal(work_ / name, values, kChannels);
      if (input == "wav") sft::writeWavSignal(work_ / name, values, static_cast<int>(kChannels));
    }
    std::vector<std::string> filter{"filter", "--b", "0.25,0.5,0.25", "--a", "1,-0.5", "--quiet",
                                    "--block", "1024"};
    if (input == "raw") filter.insert(filter.end(), {"--channels", "2"});
    if (*job.stateFolder != '\0') fs::create_directory(work_ / job.stateFolder);
    const std::string state = file((fs::path(job.stateFolder) / "run.state").string());
    const std::string output = file("out." + input);
    std::vector<std::string> firstRun = filter;
    firstRun.insert(firstRun.end(), {"--state-out", state, file(first), output});
    std::string errors;
    ASSERT_EQ(run(firstRun, "", errors).exitCode, 0) << errors;
    // The state is updated in place, and the output replaced.
    filter.insert(filter.end(), {"--resume", state, "--state-out", state, file(second), output});
    touch_ = filter;  // without --force it stops at the state, which it finds there
    // With the state elsewhere, the touch writes there only: the set is found from the state's copy of the journal.
    if (*job.stateFolder != '\0') touch_.back() = file((fs::path(job.stateFolder) / "other.raw").string());
    command_ = filter;
    command_.insert(command_.begin() + 1, "--force");
  }

  // After a kill: the touch finds the old files or the new ones, and nothing
  // else; the command then succeeds from there.
  void checkAfterKill(const std::string& when, std::mt19937_64& random) {
    SCOPED_TRACE(when);
    // These touches sweep no leftovers of the outputs: they write none of them.
    const bool reads = std::string(GetParam().input) == "call" || *GetParam().stateFolder != '\0';
    std::string errors;
    // The touch itself killed once, at one of its first operations: the next touch finishes the roll-back.
    const std::string cut = std::to_string(1 + random() % 12) + ":SIGKILL";
    run(touch_, cut, errors);
    const bool journal = primaryJournal();
    const sft::ProgramResult touched = run(touch_, "", errors);
    ASSERT_FALSE(touched.timedOut);
    ASSERT_EQ(touched.signal, 0) << errors;
    EXPECT_EQ(errors.find(kRolledBack) != std::string::npos, journal) << errors;
    Files left = contents();
    if (reads) {
      // It rolls back, but leaves the sweeping to the next run that writes them.
      EXPECT_FALSE(anyJournal());
      std::erase_if(left, [](const auto& file) { return fs::path(file.first).filename().string()[0] == '.'; });
    }
    EXPECT_TRUE(left == before_ || left == after_) << "a mix, or leftovers: " << namesOf(left) << "\n"
                                                    << errors;
    // Killed after its commit point, the run has done its work: run again, it would go on from its state.
    if (left == after_) return;
    const sft::ProgramResult again = run(command_, "", errors);
    EXPECT_EQ(again.exitCode, 0) << errors;
    const Files done = contents();
    EXPECT_TRUE(done == after_) << "not what a run without a kill leaves: " << namesOf(done) << "\n"
                                << errors;
  }

  fs::path work_;
  bool mounted_ = false;
  std::vector<std::string> command_, touch_;
  Files before_, after_;
};

TEST_P(CrashLoop, AKillAtAnyMomentLeavesTheOldFilesOrTheNewOnes) {
  prepare();
  if (HasFatalFailure()) return;
  before_ = contents();
  std::string errors;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(command_, "", errors).exitCode, 0) << errors;
  const auto took = std::chrono::steady_clock::now() - start;
  after_ = contents();
  ASSERT_NE(after_, before_);
  // The operations a whole run makes, from the seam's report.
  restore(before_);
  ASSERT_EQ(run(command_, "1000000000:SIGKILL", errors).exitCode, 0) << errors;
  const std::size_t counted = errors.find("fault injection: ");
  ASSERT_NE(counted, std::string::npos) << errors;
  const int operations = std::stoi(errors.substr(counted + 17));
  std::mt19937_64 random(20240601);

  int seamKills = 0;
  for (int k = 1; k <= operations; ++k) {
    restore(before_);
    const sft::ProgramResult killed = run(command_, std::to_string(k) + ":SIGKILL", errors);
    ASSERT_EQ(killed.signal, SIGKILL) << "operation " << k << ": " << errors;
    ++seamKills;
    checkAfterKill("killed at operation " + std::to_string(k), random);
    if (HasFailure()) return;
  }

  // Killed from outside, at moments spread over a whole run.
  int randomKills = 0;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took).count() + 1;
  for (int attempt = 0; randomKills < kRandomKillsPerJob && attempt < 20 * kRandomKillsPerJob; ++attempt) {
    restore(before_);
    const auto delay = std::chrono::microseconds(static_cast<long>(random() % static_cast<std::uint64_t>(span)));
    const pid_t pid = sft::startProgram(runOf(command_, ""));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    const sft::ProgramResult result = sft::waitForProgram(pid);
    if (result.signal != SIGKILL) {
      // It finished first: the new files.
      ASSERT_EQ(result.exitCode, 0) << slurp(dir_ / "stderr");
      continue;
    }
    ++randomKills;
    checkAfterKill("killed after " + std::to_string(delay.count()) + " us", random);
    if (HasFailure()) return;
  }
  std::cout << GetParam().name << ": " << seamKills << " kills at each operation, " << randomKills
            << " at random moments\n";
  EXPECT_EQ(randomKills, kRandomKillsPerJob);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CrashLoop, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& param) { return std::string(param.param.name); });

}  // namespace
