// Runs a program as a user would, with its standard streams going to files
// (or coming from one), extra environment variables, and a deadline after
// which it is killed, so that a hang fails the test instead of stalling it.
// The one harness of the suites that run the command-line program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sft {

struct ProgramRun {
  // args[0]: a path, or a name looked up in PATH. In a cross build, the
  // build's own programs run through its emulator, the others as they are.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> input;     // standard input from this file
  std::filesystem::path output;                   // standard output to this file
  std::filesystem::path errors;                   // standard error to this file
  std::vector<std::string> environment;           // "NAME=value", added to ours
};

struct ProgramResult {
  int exitCode = -1;     // the exit status; 128 + the signal when one ended it, as a shell says
  int signal = 0;        // the signal that ended it, if any
  bool timedOut = false;
};

pid_t startProgram(const ProgramRun& run);
// Waits for `pid`; past `deadline`, kills it with SIGKILL and says so.
ProgramResult waitForProgram(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60));

std::string slurp(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// A finished run and what it wrote.
struct Finished {
  int exitCode;  // as ProgramResult's
  std::string out;
  std::string err;
};

// Runs programs with their standard output and error in stdout.txt and
// stderr.txt of one folder; a run killed at the deadline fails the test.
class ProgramRunner {
 public:
  explicit ProgramRunner(std::filesystem::path folder) : folder_(std::move(folder)) {}

  pid_t start(const std::string& program, const std::vector<std::string>& args) const;
  Finished finish(pid_t pid) const;
  Finished run(const std::string& program, const std::vector<std::string>& args) const {
    return finish(start(program, args));
  }

  std::filesystem::path outPath() const { return folder_ / "stdout.txt"; }
  std::filesystem::path errPath() const { return folder_ / "stderr.txt"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace sft
