// Runs a program as a user would, with its standard streams going to files
// (or coming from one), extra environment variables, and a deadline after
// which it is killed, so that a hang fails the test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sft {

struct ProgramRun {
  std::vector<std::string> args;                  // args[0] is the program's path
  std::optional<std::filesystem::path> input;     // standard input from this file
  std::filesystem::path output;                   // standard output to this file
  std::filesystem::path errors;                   // standard error to this file
  std::vector<std::string> environment;           // "NAME=value", added to ours
};

struct ProgramResult {
  int exitCode = -1;     // -1 when it died of a signal or was killed at the deadline
  int signal = 0;        // the signal that ended it, if any
  bool timedOut = false;
};

pid_t startProgram(const ProgramRun& run);
// Waits for `pid`; past `deadline`, kills it with SIGKILL and says so.
ProgramResult waitForProgram(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60));

std::string slurp(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace sft
