// Programs run as a user runs them, for the tests of the command-line
// program: arguments in, standard output and error into files, and how the
// program ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sft {

struct Finished {
  // The exit status; 128 + the signal when a signal ended the program, as a
  // shell reports it; -1 when it never started.
  int exitCode;
  std::string out;
  std::string err;
};

// The bytes of a file; empty when it cannot be read.
std::string fileContents(const std::filesystem::path& path);

class ProgramRunner {
 public:
  // The streams go to stdout.txt and stderr.txt in `folder`.
  explicit ProgramRunner(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Starts `program` (a path, or a name looked up in PATH) with `args`.
  // Returns its process id, or -1 (and fails the test) when it cannot start.
  pid_t start(const std::string& program, const std::vector<std::string>& args) const;
  // Waits for a started program and reads what it wrote.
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
